#!/usr/bin/env bash
# End to end in the real program: under Xvfb with a D-Bus session of its own,
# starts the launcher with a share link made from a fixture folder as its
# first argument. The page receives the link one second after set-up and
# synchronises it into its fixed folder; the files there must match the
# fixture (a record with a wrong digest absent, reported once on standard
# output, a record that tries to leave the folder writing nothing), and the
# page's text, copied from the window, must show the completion text and the
# last record's progress. A second start with another link must end with
# code 0 while the running window synchronises that link too. Screenshots go
# to the artifact folder.
# Usage: e2e_test.sh <orvik_launcher> <artifact folder>
set -euo pipefail
program=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ORVIK_E2E_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session import xdotool xclip node; do
    command -v "$tool" >/dev/null || { echo "e2e: missing $tool" >&2; exit 1; }
  done
  mkdir -p "$artifacts"
  rm -f "$artifacts"/e2e-*.png "$artifacts"/e2e-*.txt
  export ORVIK_E2E_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$program" "$(realpath "$artifacts")"
fi

source "$here/../support/window_driver.sh"
# The page's fixed destination for links that arrive from outside.
dest=/home/kelvarn/Downloads/TarvelAuto

work=$(mktemp -d)
outside_name="orvik-e2e-outside-$$.txt"
first_pid=
created=()
backup=
cleanup() {
  if [ -n "$first_pid" ]; then kill "$first_pid" 2>/dev/null || true; wait "$first_pid" 2>/dev/null || true; fi
  rm -rf "$dest" "$(dirname "$dest")/$outside_name"
  if [ -n "$backup" ]; then mv "$backup" "$dest"; fi
  # Folders this test made on the way to $dest, innermost first, if empty.
  for ((i = ${#created[@]} - 1; i >= 0; i--)); do rmdir "${created[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "e2e: FAIL: $*" >&2
  import -window root "$artifacts/e2e-failure.png" 2>/dev/null || true
  echo "--- program output:" >&2; cat "$work/first.out" >&2 2>/dev/null || true
  echo "--- destination:" >&2; (cd "$dest" 2>/dev/null && find . -type f | sort) >&2 || true
  exit 1
}

# Keep whatever a user had in the fixed folder; note the folders we create.
if [ -e "$dest" ]; then
  backup="$dest.e2e-backup-$$"
  mv "$dest" "$backup"
fi
for d in /home/kelvarn /home/kelvarn/Downloads; do
  if [ ! -d "$d" ]; then mkdir -p "$d"; created+=("$d"); fi
done
created+=("$dest")

mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"

digest() { sha256sum "$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }

# Fixture A: nested files, a name with spaces and accents, a record whose
# digest is wrong and a record whose path climbs out of the shared folder
# (its source exists, so only the path rule keeps it out). The two bad
# records come first, so a verified last file means all were handled.
shareA="$work/share A"
mkdir -p "$shareA/mods/deep"
printf 'leia-me\n' >"$shareA/readme.txt"
head -c 300000 /dev/urandom >"$shareA/mods/alpha.pak"
printf 'volume=7\n' >"$shareA/mods/deep/beta.cfg"
printf 'acentuação\n' >"$shareA/nome com espaço.txt"
printf 'adulterado\n' >"$shareA/bad.txt"
printf 'fora\n' >"$work/$outside_name"
goodA=("readme.txt" "mods/alpha.pak" "mods/deep/beta.cfg" "nome com espaço.txt")
recordsA=(
  "$shareA/../$outside_name" "$(size "$work/$outside_name")" "$(digest "$work/$outside_name")"
  "$shareA/bad.txt" "$(size "$shareA/bad.txt")" "$(printf '0%.0s' {1..64})"
)
for f in "${goodA[@]}"; do recordsA+=("$shareA/$f" "$(size "$shareA/$f")" "$(digest "$shareA/$f")"); done
linkA=$(node "$here/make_link.mjs" "$shareA" "${recordsA[@]}")

# Fixture B, for the second start.
shareB="$work/shareB"
mkdir -p "$shareB/pack"
printf 'gama\n' >"$shareB/gamma.txt"
head -c 70000 /dev/urandom >"$shareB/pack/delta.bin"
goodB=("gamma.txt" "pack/delta.bin")
recordsB=()
for f in "${goodB[@]}"; do recordsB+=("$shareB/$f" "$(size "$shareB/$f")" "$(digest "$shareB/$f")"); done
linkB=$(node "$here/make_link.mjs" "$shareB" "${recordsB[@]}")

# all_copied <share> <files...>: every file is in $dest with the same bytes.
all_copied() {
  local share=$1; shift
  for f in "$@"; do cmp -s "$share/$f" "$dest/$f" || return 1; done
}
# shoot <name>: the screen as it is, then again with the page wheeled down to
# its end, where the result box sits below the 700-pixel window.
shoot() {
  import -window root "$artifacts/$1.png"
  local wid
  wid=$(window_id)
  [ -n "$wid" ] || return 0
  xdotool mousemove --window "$wid" 300 400 click --repeat 15 --delay 30 5
  sleep 0.5
  import -window root "$artifacts/$1-scrolled.png"
  xdotool mousemove --window "$wid" 300 400 click --repeat 15 --delay 30 4
}

cd "$work"
# The shell runs the set-up step once the window's page is in place, so the
# start-up link, sent one second later, finds the page listening.
started=$SECONDS
"$program" "$linkA" >"$work/first.out" 2>&1 &
first_pid=$!
wait_until 30 window_shown || fail "no window titled '$title'"
wait_until 40 all_copied "$shareA" "${goodA[@]}" || fail "start-up link not synchronised into $dest"
echo "e2e: start-up link synchronised $((SECONDS - started)) s after start"
[ ! -e "$dest/bad.txt" ] || fail "the copy with a wrong digest is still there"
# The page shows the completion text, and the progress box the last record:
# 100% and its file name. The bad copy was reported once on standard output.
completionA='Sincronização Completa e Validada! 4/6 arquivos processados com sucesso.'
wait_until 20 page_shows "$completionA" "$work/page.txt" || fail "the page does not show '$completionA':"$'\n'"$(cat "$work/page.txt")"
cp "$work/page.txt" "$artifacts/e2e-first-link-page.txt"
progress=$(tr -s ' \t\n' ' ' <"$work/page.txt")
case $progress in
  *"Analisando: nome com espaço.txt 100%"*) ;;
  *) fail "the progress box does not show 100% for the last file:"$'\n'"$(cat "$work/page.txt")" ;;
esac
warning="AVISO: Arquivo corrompido ou adulterado detectado e removido: \"$dest/bad.txt\""
[ "$(grep -cFx -- "$warning" "$work/first.out")" -eq 1 ] || fail "no single line: $warning"
[ ! -e "$(dirname "$dest")/$outside_name" ] || fail "a record wrote outside $dest"
kill -0 "$first_pid" 2>/dev/null || fail "the program ended"
sleep 1
shoot e2e-first-link

# A second start hands its link over and ends with code 0, without a window.
rc=0
timeout 20 "$program" "$linkB" >"$work/second.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { cat "$work/second.out" >&2; fail "second start exited $rc"; }
wait_until 40 all_copied "$shareB" "${goodB[@]}" || fail "second link not synchronised into $dest"
[ "$(window_count)" -eq 1 ] || fail "expected one window, found $(window_count)"
kill -0 "$first_pid" 2>/dev/null || fail "the program ended after the hand-over"
sleep 1
shoot e2e-second-link

# The peer engine of the running program answers a js-libp2p peer's block
# requests, and its lines reach the log panel (see e2e-engine-log.png).
port=$(ss -Hltnp | awk -v pid="pid=$first_pid," '$0 ~ pid { n = split($4, a, ":"); print a[n]; exit }')
[ -n "$port" ] || fail "the program listens on no TCP port"
answers=$(cd "$here/../interop" && timeout 30 node --import ./polyfill.mjs block_client.mjs "/ip4/127.0.0.1/tcp/$port" 2) \
  || fail "block requests to the engine failed"
[ "$answers" = $'block 0: 131082 bytes\nblock 1: 131082 bytes' ] || fail "engine answers: $answers"
sleep 1
import -window root "$artifacts/e2e-engine-log.png"

# The share card in the real window, by hand: type the fixture folder, press
# the share button, and keep a screenshot of the link it shows.
wid=$(window_id)
xdotool mousemove --window "$wid" 300 213 click 1
xdotool type --delay 20 "$shareB"
sleep 1
xdotool mousemove --window "$wid" 300 275 click 1
sleep 1.5
import -window root "$artifacts/e2e-share-link.png"

# Exactly the good files of both links, nothing else.
expected=$(printf '%s\n' "${goodA[@]}" "${goodB[@]}" | sort)
found=$(cd "$dest" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] || fail "files in $dest:"$'\n'"$found"
echo "e2e: screenshots in $artifacts"
echo "e2e: PASS"
