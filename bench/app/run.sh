#!/usr/bin/env bash
# Cold start to first paint, and resident memory once idle, of the launcher's
# window against a bare WebKitGTK window measured the same way in the same run
# (Xvfb, a D-Bus session of its own, a fresh HOME and runtime folder per start
# so no web cache is warm). The first paint is the moment a pixel inside the
# page's share button (300,275) turns bright. Usage: bench/app/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
if [ -z "${ORVIK_BENCH_INNER:-}" ]; then
  scripts/build.sh build >/dev/null
  export ORVIK_BENCH_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$runs" \
    2> >(grep -v "Failed to set fd limit" >&2)
fi

probe=build/bench_first_paint
[ -x "$probe" ] || probe=$(find build -name bench_first_paint -type f | head -1)
blank=$(dirname "$probe")/bench_blank_web_view
launcher=build/src/app/orvik_launcher

measure() {  # program -> "paint_ms rss_main rss_children"
  local work
  work=$(mktemp -d)
  mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
  HOME=$work/home XDG_RUNTIME_DIR=$work/run "$probe" 300 275 3 -- "$1" 2>/dev/null |
    sed -E 's/first_paint_ms=([0-9-]+) rss_main_kib=([0-9]+) rss_children_kib=([0-9]+)/\1 \2 \3/'
  rm -rf "$work"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >/tmp/orvik-bench-launcher.$$
: >/tmp/orvik-bench-blank.$$
for _ in $(seq 1 "$runs"); do
  measure "$blank" >>/tmp/orvik-bench-blank.$$
  measure "$launcher" >>/tmp/orvik-bench-launcher.$$
done

col() { awk -v c="$1" '{print $c}' "$2" | median; }
bp=$(col 1 /tmp/orvik-bench-blank.$$);   lp=$(col 1 /tmp/orvik-bench-launcher.$$)
bm=$(col 2 /tmp/orvik-bench-blank.$$);   lm=$(col 2 /tmp/orvik-bench-launcher.$$)
bc=$(col 3 /tmp/orvik-bench-blank.$$);   lc=$(col 3 /tmp/orvik-bench-launcher.$$)
rm -f /tmp/orvik-bench-launcher.$$ /tmp/orvik-bench-blank.$$

echo "runs: $runs (medians)"
printf '%-34s %10s %10s %8s\n' "" "launcher" "bare view" "ratio"
printf '%-34s %10s %10s %8s\n' "cold start to first paint (ms)" "$lp" "$bp" "$(awk -v a="$lp" -v b="$bp" 'BEGIN{printf "%.2f", a/b}')"
printf '%-34s %10s %10s %8s\n' "RSS, main process (MiB)" "$(awk -v k="$lm" 'BEGIN{printf "%.1f", k/1024}')" "$(awk -v k="$bm" 'BEGIN{printf "%.1f", k/1024}')" "$(awk -v a="$lm" -v b="$bm" 'BEGIN{printf "%.2f", a/b}')"
printf '%-34s %10s %10s %8s\n' "RSS, web view processes (MiB)" "$(awk -v k="$lc" 'BEGIN{printf "%.1f", k/1024}')" "$(awk -v k="$bc" 'BEGIN{printf "%.1f", k/1024}')" "$(awk -v a="$lc" -v b="$bc" 'BEGIN{printf "%.2f", a/b}')"
echo "ours = launcher main process minus the bare view's main process: $(awk -v a="$lm" -v b="$bm" 'BEGIN{printf "%.1f", (a-b)/1024}') MiB"
