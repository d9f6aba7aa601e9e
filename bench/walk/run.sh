#!/usr/bin/env bash
# Walks a tree of 100,000 small files (the size CI syncs hourly) and hashes
# it from 8 threads; `find` over the same tree is the floor for the walk.
# Warm cache: the first walk is not counted.
# Usage: bench/walk/run.sh [BUILD_DIR] [FILES]
set -euo pipefail
build=${1:-build/bench}
files=${2:-100000}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [ ! -x "$build/bench/walk/walk_bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target walk_bench >/dev/null
fi
bin="$build/bench/walk/walk_bench"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" make "$tmp/tree" "$files"
"$bin" walk "$tmp/tree" 1 >/dev/null

read -r keys notes ms < <("$bin" walk "$tmp/tree" 5)
printf 'walk: %d keys, %d notes, %.1f ms per walk\n' "$keys" "$notes" "$ms"
read -r keys notes ms < <("$bin" walk "$tmp/tree" 5 'd0/e*/f[0-4]')
printf 'walk with exclusion: %d keys, %d notes, %.1f ms per walk\n' "$keys" "$notes" "$ms"
t0=$(date +%s.%N)
for _ in 1 2 3 4 5; do find "$tmp/tree" -printf '%s %T@\n' >/dev/null; done
t1=$(date +%s.%N)
printf 'find -printf (stat of every item): %.1f ms per walk\n' "$(awk "BEGIN{print ($t1 - $t0) * 200}")"
read -r n ms < <("$bin" hash "$tmp/tree" 8)
printf 'hash: %d files from 8 threads in %.1f ms\n' "$n" "$ms"
