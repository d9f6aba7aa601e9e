#!/usr/bin/env bash
# Whole-process `ork entries copy` of one large file to a local ork-devserver,
# next to the floor a shell script would reach: `md5sum` of the file, then
# `curl -T -` of the file (chunked, as ork sends it) to a signed URL of the
# same server. Rounds are
# interleaved (the machine's speed drifts); every round uploads to a new
# path so that each one really sends the bytes.
#
#   bench/copy/run.sh [BUILD_DIR] [ROUNDS]      (default build/release, 5)
#   SIZES="64 1024" (MiB) chooses the file sizes; data lives under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
rounds=${2:-5}
sizes=${SIZES:-"64 1024"}
ork=$(realpath "$build/ork")
devserver=$(realpath "$build/devserver/ork-devserver")

work=$(mktemp -d)
# shellcheck source=../lib/bucket_server.sh
source bench/lib/bucket_server.sh "$devserver" "$work"

# The floor: hash, ask for an entry (one small request), PUT the bytes.
floor() {  # FILE PATH
  local hash size signed
  hash=$(md5sum "$1" | cut -d' ' -f1)
  size=$(stat -c %s "$1")
  signed=$(curl -s -u ":$ORK_APIKEY" -H 'Content-Type: application/json' \
    -d "{\"content_hash\":\"$hash\",\"content_size\":$size,\"signed_url\":true}" \
    "$api/environments/$ORK_ENVIRONMENT/buckets/$bucket/entry_by_path/?path=$2&updateIfExists=true" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["signed_url"])')
  curl -s -S -f -T - -o /dev/null "$signed" <"$1" || { echo "floor PUT failed" >&2; return 1; }
}
export -f floor
export api bucket

secs() { python3 -c 'import time; print(time.time())'; }
printf '%-8s %-6s %10s %10s %8s %14s\n' size round "ork s" "floor s" ratio "ork peak KiB"
for mib in $sizes; do
  file=$work/file-$mib.bin
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
  cat "$file" >/dev/null  # warm the page cache for both sides alike
  ratios=()
  for r in $(seq "$rounds"); do
    t0=$(secs)
    rss=$(/usr/bin/time -f %M "$ork" entries copy "$file" "ork-$mib-$r" -q 2>&1 >/dev/null | tail -1)
    t1=$(secs)
    floor "$file" "floor-$mib-$r"
    t2=$(secs)
    o=$(python3 -c "print(f'{$t1-$t0:.3f}')"); f=$(python3 -c "print(f'{$t2-$t1:.3f}')")
    ratio=$(python3 -c "print(f'{($t1-$t0)/($t2-$t1):.2f}')")
    ratios+=("$ratio")
    printf '%-8s %-6s %10s %10s %8s %14s\n' "${mib}MiB" "$r" "$o" "$f" "$ratio" "$rss"
  done
  printf '%-8s median ratio %s\n' "${mib}MiB" "$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
done
