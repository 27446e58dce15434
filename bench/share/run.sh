#!/usr/bin/env bash
# Share-layer benchmark. Makes a ~1 GiB tree (a few 100 MiB files, hundreds of
# 1 MiB files, thousands of 4 KiB files) under a scratch folder (default /tmp;
# or the folder given as $1), and prints, measured in this run, as ratios:
#   - manifest generation throughput (the walk and every digest on the calling
#     thread) vs cat, openssl dgst -sha256 and sha256sum over the same files
#     (page cache warm), and vs what one core hashes with no file read at all
#     (openssl speed, 64 KiB blocks, the buffer size of a digest);
#   - synchronisation overhead per 4 KiB record beyond the 80 ms pause;
#   - copy+verify of a 1 GiB file vs cp followed by openssl dgst -sha256;
#   - peak memory while hashing a 1 GiB file vs a 100 MiB file.
# Needs the tree built (scripts/build.sh); uses build/ or $BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build}
cmake --build "$build" --target bench_share >/dev/null
bench=$build/bench/bench_share

scratch=$(mktemp -d "${1:-/tmp}/orvik-share-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/mods

echo "making the tree under $scratch"
mkdir -p "$tree/big" "$tree/mid" "$tree/small"
for i in 1 2 3 4 5 6; do head -c $((100 << 20)) /dev/urandom >"$tree/big/b$i.bin"; done
# 400 files of 1 MiB in 20 folders, 4000 files of 4 KiB in 40 folders.
for d in $(seq 0 19); do
  mkdir -p "$tree/mid/d$d"
  head -c $((20 << 20)) /dev/urandom | split -b $((1 << 20)) -d -a 2 - "$tree/mid/d$d/m"
done
for d in $(seq 0 39); do
  mkdir -p "$tree/small/s$d"
  head -c $((100 * 4096)) /dev/urandom | split -b 4096 -d -a 2 - "$tree/small/s$d/f"
done
files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "tree: $files files, $bytes bytes"

now() { date +%s%N; }
# Median of three runs of a command, in seconds.
median3() {
  local runs=()
  for _ in 1 2 3; do
    local s e
    s=$(now)
    "$@" >/dev/null
    e=$(now)
    runs+=($(( e - s )))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p | awk '{printf "%.6f", $1 / 1e9}'
}
over_files() { find "$tree" -type f -print0 | xargs -0 "$@"; }
ours_link() { "$bench" link "$tree" "$scratch/link" | sed 's/.*seconds=\([0-9.]*\).*/\1/'; }

over_files cat >/dev/null  # warm the page cache
t_cat=$(median3 over_files cat)
t_openssl=$(median3 over_files openssl dgst -sha256)
t_sha256sum=$(median3 over_files sha256sum)
t_ours=$(for _ in 1 2 3; do ours_link; done | sort -n | sed -n 2p)
# One core's SHA-256 alone, in bytes a second.
hash_rate=$(openssl speed -evp sha256 -bytes 65536 -seconds 2 2>/dev/null |
  awk '$1 == "sha256" {v = $2; sub(/k$/, "", v); print v * 1000}')
t_hash=$(awk -v b="$bytes" -v r="$hash_rate" 'BEGIN {printf "%.6f", b / r}')

gbps() { awk -v b="$bytes" -v t="$1" 'BEGIN {printf "%.2f GB/s", b / t / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }
echo
echo "== manifest generation (generate_manifest_link over the tree, on one thread)"
echo "cat:           $t_cat s  ($(gbps "$t_cat"))"
echo "openssl:       $t_openssl s  ($(gbps "$t_openssl"))"
echo "sha256sum:     $t_sha256sum s  ($(gbps "$t_sha256sum"))"
echo "sha-256 alone: $t_hash s  ($(gbps "$t_hash"), openssl speed on one core)"
echo "ours:          $t_ours s  ($(gbps "$t_ours"))"
echo "ours / cat:           $(ratio "$t_ours" "$t_cat")"
echo "ours / openssl:       $(ratio "$t_ours" "$t_openssl")  (target >= 1)"
echo "ours / sha256sum:     $(ratio "$t_ours" "$t_sha256sum")"
echo "ours / sha-256 alone: $(ratio "$t_ours" "$t_hash")  (below 1: each read comes on top of its hashing)"

echo
echo "== synchronisation of 4 KiB records"
n=100
mkdir -p "$scratch/sync-src"
head -c $((n * 4096)) /dev/urandom | split -b 4096 -d -a 3 - "$scratch/sync-src/r"
"$bench" link "$scratch/sync-src" "$scratch/sync-link" >/dev/null
line=$("$bench" sync "$scratch/sync-link" "$scratch/sync-dest")
t_sync=$(echo "$line" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
echo "$line"
awk -v t="$t_sync" -v n=$n 'BEGIN {printf "per record: %.3f ms, of which beyond the 80 ms pause: %.3f ms  (target < 2 ms)\n", t / n * 1e3, (t / n - 0.080) * 1e3}'
rm -rf "$scratch/sync-src" "$scratch/sync-dest"

echo
echo "== copy+verify of a 1 GiB file"
mkdir -p "$scratch/one/src" "$scratch/one/dest" "$scratch/one/cp"
# 1024 MiB: the six 100 MiB files, four of them again, and 24 MiB of the fifth.
cat "$tree"/big/b{1,2,3,4,5,6,1,2,3,4}.bin >"$scratch/one/src/big.bin"
head -c $((24 << 20)) "$tree/big/b5.bin" >>"$scratch/one/src/big.bin"
"$bench" link "$scratch/one/src" "$scratch/one/link" >/dev/null
cp_then_dgst() { rm -f "$scratch/one/cp/big.bin"; cp "$scratch/one/src/big.bin" "$scratch/one/cp/big.bin" && openssl dgst -sha256 "$scratch/one/cp/big.bin"; }
t_cp=$(median3 cp_then_dgst)
rm -f "$scratch/one/cp/big.bin"
ours_sync() { rm -f "$scratch/one/dest/big.bin"; "$bench" sync "$scratch/one/link" "$scratch/one/dest" | sed 's/.*seconds=\([0-9.]*\).*/\1/'; }
t_copy=$(for _ in 1 2 3; do ours_sync; done | sort -n | sed -n 2p)
t_copy_net=$(awk -v t="$t_copy" 'BEGIN {printf "%.6f", t - 0.080}')
echo "cp + openssl dgst: $t_cp s"
echo "ours (minus the 80 ms pause): $t_copy_net s"
echo "ours / (cp + openssl): $(ratio "$t_copy_net" "$t_cp")  (target >= 0.9)"
rm -rf "$scratch/one/dest" "$scratch/one/cp"

echo
echo "== peak memory while hashing"
rss_big=$("$bench" hash "$scratch/one/src/big.bin" | sed 's/.*peak_rss_kib=\([0-9]*\).*/\1/')
rss_small=$("$bench" hash "$tree/big/b1.bin" | sed 's/.*peak_rss_kib=\([0-9]*\).*/\1/')
echo "1 GiB file: ${rss_big} KiB peak RSS; 100 MiB file: ${rss_small} KiB (target: independent of size)"
