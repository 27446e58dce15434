# Driving the launcher's window from outside, for the window tests: the
# window found by its title, waiting for a condition, a window manager, and
# the page's text read the way a user would copy it. Sourced by the test
# scripts, which run under Xvfb with xdotool, xprop and xclip at hand.
title='Orvik P2P Game Launcher'

window_id() { xdotool search --name "^$title\$" 2>/dev/null | head -1; }
window_count() { xdotool search --name "^$title\$" 2>/dev/null | wc -l; }
window_shown() { [ "$(window_count)" -ge 1 ]; }

wait_until() {  # seconds, command...: true once the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# start_openbox <log>: openbox as the window manager, in the background
# (its pid in $wm), once it has taken the screen; false if it did not.
start_openbox() {
  openbox --sm-disable >"$1" 2>&1 &
  wm=$!
  wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

# copy_page_text: the page's text as the window shows it, taken the way a
# user would: select all, copy, and the clipboard read back. The focus must
# be outside any input, or only that input's text is taken.
copy_page_text() {
  xdotool key ctrl+a ctrl+c
  sleep 0.2
  timeout 5 xclip -selection clipboard -o 2>/dev/null
}

# page_text: copy_page_text after a click on the header (out of any input,
# with the page at its top); a second click clears the selection again.
page_text() {
  local wid
  wid=$(window_id)
  [ -n "$wid" ] || return 1
  xdotool mousemove --window "$wid" 500 30 click 1
  copy_page_text
  xdotool mousemove --window "$wid" 500 30 click 1
}

# page_shows <text> <file>: the page's text, read into <file>, holds <text>.
page_shows() {
  page_text >"$2" || return 1
  grep -qF -- "$1" "$2"
}

# page_is_live: the page has found its bridge and set itself up ("Rede:
# Ativa"), so clicks and keys reach a page that is there.
page_is_live() { page_text | grep -qF 'Rede: Ativa'; }
