#!/usr/bin/env bash
# A share link longer than a text input of the web view holds (524,288
# characters), end to end in the real window under Xvfb: the share card makes
# it from a fixture folder of a few files with long paths; the test copies it
# off the page, pastes it into the link field through the clipboard (xclip,
# ctrl+v), types a destination folder of its own and presses the synchronise
# button. Every file must arrive intact and the page must show the completion
# text. Screenshots go to the artifact folder.
# Usage: long_link_test.sh <orvik_launcher> <artifact folder>
set -euo pipefail
program=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ORVIK_E2E_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session import xdotool xclip; do
    command -v "$tool" >/dev/null || { echo "long link: missing $tool" >&2; exit 1; }
  done
  mkdir -p "$artifacts"
  rm -f "$artifacts"/long-link-*
  export ORVIK_E2E_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$program" "$(realpath "$artifacts")"
fi

source "$here/../support/window_driver.sh"
# A text input of WebKitGTK cuts its value here.
input_cap=524288

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "long link: FAIL: $*" >&2
  import -window root "$artifacts/long-link-failure.png" 2>/dev/null || true
  echo "--- program output:" >&2; cat "$work/program.out" >&2 2>/dev/null || true
  exit 1
}
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"

# The fixture: 72 files of a few bytes each, 15 folders deep under names of
# 250 characters (file paths of about 3,800 bytes, below PATH_MAX), which
# gives a link of about 560,000 characters; each file costs the
# synchronisation's 80 ms pause.
share="$work/share"
deep="$share"
for level in $(seq -w 1 15); do deep="$deep/$(printf 'pasta%s-%0250d' "$level" 0 | head -c 250)"; done
mkdir -p "$deep"
files=()
for i in $(seq -w 1 72); do
  printf 'conteúdo %s\n' "$i" >"$deep/arquivo$i.txt"
  files+=("${deep#"$share"/}/arquivo$i.txt")
done
dest="$work/destino"

"$program" >"$work/program.out" 2>&1 &
pid=$!
wait_until 30 window_shown || fail "no window titled '$title'"
wid=$(window_id)
wait_until 30 page_is_live || fail "the page never set itself up"

# The share card: type the folder, press the share button, and take the link
# off the page as a user copies it.
xdotool mousemove --window "$wid" 300 213 click 1
xdotool type --delay 20 "$share"
xdotool mousemove --window "$wid" 300 275 click 1
wait_until 60 page_shows 'Link de Distribuição Gerado:' "$work/page.txt" ||
  fail "the page shows no link:"$'\n'"$(head -c 2000 "$work/page.txt")"
link=$(grep -o 'orvik-p2p://[0-9a-f]*' "$work/page.txt" | head -1)
echo "long link: the share card made a link of ${#link} characters"
[ "${#link}" -gt "$input_cap" ] || fail "the fixture's link (${#link} characters) is not longer than $input_cap"

# The client card, by keyboard (the link shown above pushed it far down): a
# click into the folder input at the top, Tab past the share button to the
# link field, paste, Tab to the destination, type it, Tab to the synchronise
# button and press it.
printf '%s' "$link" | xclip -selection clipboard -i
xdotool mousemove --window "$wid" 300 213 click 1
xdotool key Tab Tab ctrl+v
sleep 3
xdotool key Tab
xdotool type --delay 20 "$dest"
sleep 1
xdotool key Tab Return

all_copied() {
  for f in "${files[@]}"; do cmp -s "$share/$f" "$dest/$f" || return 1; done
}
# The focus stays on the synchronise button, out of any input, so the page's
# text is copied from there.
shows() {
  copy_page_text >"$work/page.txt"
  grep -qF -- "$1" "$work/page.txt"
}
if ! wait_until 90 all_copied; then
  wait_until 10 shows "Falha: " || true
  fail "not every file arrived; the page says: $(grep -F 'Falha: ' "$work/page.txt" | head -c 400)"
fi
# The client card as the window shows it: the link in its field, the progress
# and the result below.
sleep 1
import -window root "$artifacts/long-link-client-card.png"
completion='Sincronização Completa e Validada! 72/72 arquivos processados com sucesso.'
wait_until 20 shows "$completion" ||
  fail "the page does not show '$completion': $(grep -F -e 'Falha: ' -e 'Sincroniza' "$work/page.txt" | head -c 400)"
echo "long link: screenshots in $artifacts"
echo "long link: PASS"
