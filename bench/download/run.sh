#!/usr/bin/env bash
# Whole-process `ork entries download` of one large entry from a local
# ork-devserver, next to the shell pipeline that does the same job:
# `curl URL | tee FILE | md5sum` (receive, write the file, hash; the hash
# runs in its own process, on the second core). Rounds are interleaved (the
# machine's speed drifts, only side-by-side numbers belong together); each
# round writes a fresh file on both sides.
#
#   bench/download/run.sh [BUILD_DIR] [ROUNDS]      (default build/release, 5)
#   SIZES="64 1024" (MiB) chooses the sizes. All data lives in a fresh folder
#   under $BENCH_TMP (default /dev/shm, a tmpfs; the source file, the
#   server's copy and the two downloads: about 4x the largest size).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
rounds=${2:-5}
sizes=${SIZES:-"64 1024"}
ork=$(realpath "$build/ork")
devserver=$(realpath "$build/devserver/ork-devserver")

work=$(mktemp -d "${BENCH_TMP:-/dev/shm}/ork-download-bench.XXXXXX")
# shellcheck source=../lib/bucket_server.sh
source bench/lib/bucket_server.sh "$devserver" "$work"

now() { echo "$EPOCHREALTIME"; }
printf '%-8s %-6s %10s %10s %8s %14s\n' size round "ork s" "pipe s" ratio "ork peak KiB"
for mib in $sizes; do
  src=$work/src-$mib.bin
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$src"
  want=$(md5sum "$src" | cut -d' ' -f1)
  "$ork" entries copy "$src" "blob-$mib" -q
  rm -f "$src"
  id=$(curl -s -u ":$ORK_APIKEY" "$api/environments/$ORK_ENVIRONMENT/buckets/$bucket/entry_by_path/?path=blob-$mib" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["entryid"])')
  content=$api/environments/$ORK_ENVIRONMENT/buckets/$bucket/entries/$id/content/
  ratios=() peaks=()
  for r in $(seq "$rounds"); do
    out=$work/ork-$mib.bin pipe_out=$work/pipe-$mib.bin
    rm -f "$out" "$pipe_out"
    t0=$(now)
    rss=$(/usr/bin/time -f %M "$ork" entries download "blob-$mib" -o "$out" -q 2>&1 >/dev/null | tail -1)
    t1=$(now)
    got=$(curl -s -S -f -u ":$ORK_APIKEY" "$content" | tee "$pipe_out" | md5sum | cut -d' ' -f1)
    t2=$(now)
    [[ $got == "$want" ]] || { echo "pipeline hash differs" >&2; exit 1; }
    [[ $(md5sum "$out" | cut -d' ' -f1) == "$want" ]] || { echo "ork's file differs" >&2; exit 1; }
    rm -f "$out" "$pipe_out"
    read -r o p ratio < <(python3 -c "a,b=$t1-$t0,$t2-$t1; print(f'{a:.3f} {b:.3f} {a/b:.2f}')")
    ratios+=("$ratio") peaks+=("$rss")
    printf '%-8s %-6s %10s %10s %8s %14s\n' "${mib}MiB" "$r" "$o" "$p" "$ratio" "$rss"
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  printf '%-8s median ratio %s, highest peak %s KiB\n' "${mib}MiB" "$(median "${ratios[@]}")" \
    "$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)"
done
