#!/usr/bin/env bash
# Share-layer benchmark. Makes a 1.2 GiB tree of mixed sizes (16 files of
# 48 MiB, 800 of 512 KiB, 3,000 of 6 KiB) under a scratch folder (default
# /tmp; or the folder given as $1), and prints, measured in this run, as ratios:
#   - manifest generation throughput (the walk, and every digest on the calling
#     thread and one worker per core) vs cat, openssl dgst -sha256 and
#     sha256sum over the same files (page cache warm), vs what one core hashes
#     with no file read at all (openssl speed, 64 KiB blocks, the buffer size
#     of a digest) and vs all usable cores at that rate; the same for a folder
#     of one 1 GiB file, which one core hashes (a file's SHA-256 is
#     sequential); and, as root, the tree read cold (page cache dropped) vs cat;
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
for i in $(seq 1 16); do head -c $((48 << 20)) /dev/urandom >"$tree/big/b$i.bin"; done
# 800 files of 512 KiB in 20 folders, 3000 files of 6 KiB in 30 folders.
for d in $(seq 0 19); do
  mkdir -p "$tree/mid/d$d"
  head -c $((40 * 512 << 10)) /dev/urandom | split -b $((512 << 10)) -d -a 2 - "$tree/mid/d$d/m"
done
for d in $(seq 0 29); do
  mkdir -p "$tree/small/s$d"
  head -c $((100 * 6144)) /dev/urandom | split -b 6144 -d -a 2 - "$tree/small/s$d/f"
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
ours_link() { "$bench" link "${1:-$tree}" "$scratch/link" | sed 's/.*seconds=\([0-9.]*\).*/\1/'; }
cores=$(nproc)

over_files cat >/dev/null  # warm the page cache
t_cat=$(median3 over_files cat)
t_openssl=$(median3 over_files openssl dgst -sha256)
t_sha256sum=$(median3 over_files sha256sum)
t_ours=$(for _ in 1 2 3; do ours_link; done | sort -n | sed -n 2p)
# One core's SHA-256 alone, in bytes a second.
hash_rate=$(openssl speed -evp sha256 -bytes 65536 -seconds 2 2>/dev/null |
  awk '$1 == "sha256" {v = $2; sub(/k$/, "", v); print v * 1000}')
t_hash=$(awk -v b="$bytes" -v r="$hash_rate" 'BEGIN {printf "%.6f", b / r}')

gbps() { awk -v b="${2:-$bytes}" -v t="$1" 'BEGIN {printf "%.2f GB/s", b / t / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }
echo
echo "== manifest generation (generate_manifest_link over the tree, $cores usable cores)"
echo "cat:           $t_cat s  ($(gbps "$t_cat"))"
echo "openssl:       $t_openssl s  ($(gbps "$t_openssl"))"
echo "sha256sum:     $t_sha256sum s  ($(gbps "$t_sha256sum"))"
echo "sha-256 alone: $t_hash s  ($(gbps "$t_hash"), openssl speed on one core)"
echo "ours:          $t_ours s  ($(gbps "$t_ours"))"
echo "ours / cat:           $(ratio "$t_ours" "$t_cat")"
echo "ours / openssl:       $(ratio "$t_ours" "$t_openssl")  (target >= 1)"
echo "ours / sha256sum:     $(ratio "$t_ours" "$t_sha256sum")"
echo "ours / sha-256 alone: $(ratio "$t_ours" "$t_hash")  (target >= 3 with 8 cores)"
echo "ours / ($cores cores x sha-256 alone): $(awk -v a="$t_ours" -v b="$t_hash" -v c="$cores" 'BEGIN {printf "%.2f", b / c / a}')  (at most 1: each read comes on top of its hashing)"
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
  cold() { sync; echo 3 >/proc/sys/vm/drop_caches; "$@"; }
  t_cat_cold=$(median3 cold over_files cat)
  t_ours_cold=$(for _ in 1 2 3; do sync; echo 3 >/proc/sys/vm/drop_caches; ours_link; done | sort -n | sed -n 2p)
  echo "cold (page cache dropped before each run): cat $t_cat_cold s, ours $t_ours_cold s; ours / cat: $(ratio "$t_ours_cold" "$t_cat_cold")"
  over_files cat >/dev/null  # warm again for what follows
fi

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
# 1024 MiB: the sixteen 48 MiB files, then the first five of them again and
# 16 MiB of the sixth.
cat "$tree"/big/b{1..16}.bin "$tree"/big/b{1..5}.bin >"$scratch/one/src/big.bin"
head -c $((16 << 20)) "$tree/big/b6.bin" >>"$scratch/one/src/big.bin"
"$bench" link "$scratch/one/src" "$scratch/one/link" >/dev/null
one_bytes=$(stat -c %s "$scratch/one/src/big.bin")
t_one=$(for _ in 1 2 3; do ours_link "$scratch/one/src"; done | sort -n | sed -n 2p)
t_one_hash=$(awk -v b="$one_bytes" -v r="$hash_rate" 'BEGIN {printf "%.6f", b / r}')
echo "link of a folder holding only that file: $t_one s  ($(gbps "$t_one" "$one_bytes"))"
echo "  / sha-256 alone: $(ratio "$t_one" "$t_one_hash")  (one file's SHA-256 is sequential: one core, at most 1)"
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
