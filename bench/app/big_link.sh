#!/usr/bin/env bash
# A big share link in the window, against a link of about the size a text
# input of the web view holds (524,288 characters), measured in the same run.
# Two folders of small files, 20 x 1,000 (the big link, about 5.3 million
# characters) and 2 x 1,000 (the baseline), each shared with the program's own
# share command; then, in the launcher's window under Xvfb (bench_big_link,
# which prints the moments its page and its command table see):
#   paste   ctrl+v in the link field until it holds the whole link, and until
#           the frame after that is drawn
#   start   the synchronise button pressed until the first progress event is
#           on the screen, split at the moments the call reaches the command
#           table and the page writes the progress
#   show    the share button pressed until the link is on the screen, split
#           into the share command (walk and digests), the answer's way back
#           into the page, the page's layout and the drawing
# and, outside the window, the synchronisation's reading of each link
# (bench_share parse). Medians of <runs> (default 3) per figure.
# Usage: bench/app/big_link.sh [runs] [page.html ...]  (pages to show the big
# link with, each measured against the others in the same run; default
# ui/index.html)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
runs=${1:-3}
if [ -z "${ORVIK_BENCH_INNER:-}" ]; then
  cmake --build build --target bench_big_link bench_share >/dev/null
  export ORVIK_BENCH_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@" \
    2> >(grep -v "Failed to set fd limit" >&2)
fi
shift || true
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=("$repo/ui/index.html")
for p in "${pages[@]}"; do [ -f "$p" ] || { echo "no page $p" >&2; exit 2; }; done

host=$repo/build/bench/bench_big_link
share=$repo/build/bench/bench_share
# Paths as long as those of the issue's 20 x 1,000 files (5,280,060 characters):
# /tmp/obl-XXXXXX/big/pasta01/a0001.txt.
scratch=$(mktemp -d /tmp/obl-XXXXXX)
host_pid=
cleanup() {
  [ -z "$host_pid" ] || { kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; } || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/run" "$scratch/home"
chmod 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run HOME=$scratch/home

# folder <name> <subfolders>: <subfolders> x 1,000 files of a few bytes.
folder() {
  local d f
  for d in $(seq -w 1 "$2"); do
    mkdir -p "$scratch/$1/pasta$d"
    for f in $(seq -w 1 1000); do printf '%s\n' "$f" >"$scratch/$1/pasta$d/a$f.txt"; done
  done
}
echo "making the folders under $scratch"
folder base 2
folder big 20
for size in base big; do
  "$share" link "$scratch/$size" "$scratch/$size.link" >/dev/null
  echo "$size: $(find "$scratch/$size" -type f | wc -l) files, a link of $(stat -c %s "$scratch/$size.link") characters"
done

# Window coordinates of the page's controls (1000x700, nothing shown yet).
folder_input=(300 213); share_button=(300 275); link_field=(300 456); dest_input=(300 538); sync_button=(300 600)
title='Orvik P2P Game Launcher'

start_host() {  # page -> $host_pid, window id in $wid, lines in $scratch/host.out
  "$host" "$1" >"$scratch/host.out" 2>"$scratch/host.err" &
  host_pid=$!
  wid=
  for _ in $(seq 1 300); do
    wid=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "no window" >&2; cat "$scratch/host.err" >&2; exit 1; }
  sleep 2  # the page loaded and set up
}
stop_host() {
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=
}
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
wait_line() {  # "<kind> <name>" seconds
  local deadline=$((SECONDS + $2))
  until grep -q "^$1 " "$scratch/host.out"; do
    [ $SECONDS -lt $deadline ] || { echo "no '$1' within $2 s" >&2; cat "$scratch/host.out" >&2; exit 1; }
    sleep 0.05
  done
}
at() { awk -v k="$1" '$1 " " $2 == k {print $3; exit}' "$scratch/host.out"; }
chars() { awk -v k="$1" '$1 " " $2 == k {print $4; exit}' "$scratch/host.out"; }
# record <file> <from> <to>: the milliseconds between two moments, appended.
record() { awk -v a="$(at "$2")" -v b="$(at "$3")" 'BEGIN {printf "%.1f\n", b - a}' >>"$scratch/$1"; }

# paste and start, in a fresh window for each link.
paste_and_start() {  # size run
  start_host "${pages[0]}"
  xclip -selection clipboard -i <"$scratch/$1.link"
  click "${link_field[@]}"
  xdotool key ctrl+v
  wait_line "page paste_painted" 300
  local held
  held=$(chars "page paste_input")
  [ "$held" -eq "$(stat -c %s "$scratch/$1.link")" ] || { echo "the field holds $held characters" >&2; exit 1; }
  record "$1.paste_held" "page paste_key" "page paste_input"
  record "$1.paste_drawn" "page paste_key" "page paste_painted"
  click "${dest_input[@]}"
  xdotool type "$scratch/dest-$1-$2"
  click "${sync_button[@]}"
  wait_line "page progress_painted" 300
  record "$1.start" "page sync_click" "page progress_painted"
  record "$1.start_to_host" "page sync_click" "host sync_received"
  record "$1.start_in_host" "host sync_received" "page progress_set"
  record "$1.start_drawn" "page progress_set" "page progress_painted"
  stop_host
  rm -rf "$scratch/dest-$1-$2"
}

# show: the share button's link on the screen, with page number <index>.
show() {  # size index
  start_host "${pages[$2]}"
  click "${folder_input[@]}"
  xdotool type "$scratch/$1"
  click "${share_button[@]}"
  wait_line "page link_painted" 600
  record "$1.$2.show" "page share_click" "page link_painted"
  record "$1.$2.show_command" "host share_received" "host share_answered"
  record "$1.$2.show_answer" "host share_answered" "page link_set"
  record "$1.$2.show_layout" "page link_set" "page link_laid_out"
  record "$1.$2.show_draw" "page link_laid_out" "page link_painted"
  stop_host
}

for run in $(seq 1 "$runs"); do
  echo "run $run of $runs"
  for size in base big; do
    paste_and_start "$size" "$run"
    "$share" parse "$scratch/$size.link" | sed 's/.*seconds=\([0-9.]*\).*/\1/' |
      awk '{printf "%.1f\n", $1 * 1000}' >>"$scratch/$size.parse"
    for i in "${!pages[@]}"; do show "$size" "$i"; done
  done
done

median() { sort -n "$scratch/$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
row() {  # label figure
  local b g
  b=$(median "base.$2"); g=$(median "big.$2")
  printf '%-58s %10s %10s %7s\n' "$1" "$b" "$g" "$(awk -v a="$b" -v b="$g" 'BEGIN {printf (a > 0 ? "%.1f" : "-"), b / a}')"
}
echo
echo "runs: $runs (medians, ms)"
printf '%-58s %10s %10s %7s\n' "" "baseline" "big link" "ratio"
printf '%-58s %10s %10s %7s\n' "link (characters)" "$(stat -c %s "$scratch/base.link")" "$(stat -c %s "$scratch/big.link")" \
  "$(awk -v a="$(stat -c %s "$scratch/base.link")" -v b="$(stat -c %s "$scratch/big.link")" 'BEGIN {printf "%.1f", b / a}')"
row "paste: ctrl+v until the field holds the link" paste_held
row "paste: ... and the frame after is drawn" paste_drawn
row "start: button until the first progress is on the screen" start
row "  page to command table (arguments as JSON, bridge)" start_to_host
row "  command table to progress in the page (incl. 80 ms pause)" start_in_host
row "    of which reading the link (bench_share parse)" parse
row "  progress written to drawn" start_drawn
for i in "${!pages[@]}"; do
  echo "show the link, page $i: ${pages[$i]}"
  row "  share button until the link is on the screen" "$i.show"
  row "    share command (walk, digests)" "$i.show_command"
  row "    answer back into the page, written into the box" "$i.show_answer"
  row "    layout" "$i.show_layout"
  row "    drawing" "$i.show_draw"
done
