#!/usr/bin/env bash
# Two builds of ork side by side: start-up, copy, download, an unchanged
# sync, a first and an unchanged pull of the synced tree, and a verify of
# it, each job run by the old and the new binary in turn, rounds
# interleaved (the machine's speed drifts; only figures of one run belong
# together). Prints the median seconds of each and new / old.
#
#   bench/compare/run.sh OLD_ORK NEW_ORK [ROUNDS]      (default 7 rounds)
#   MIB=256 sets the size of the copied and downloaded file; FILES=5000 the
#   number of small files synced, pulled and verified. Both binaries talk to one dev server (the
#   new build's).
set -euo pipefail
cd "$(dirname "$0")/../.."
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-7}
mib=${MIB:-256}
files=${FILES:-5000}
devserver=$(realpath "$(dirname "$new")/devserver/ork-devserver")

work=$(mktemp -d "${BENCH_TMP:-/dev/shm}/ork-compare.XXXXXX")
# shellcheck source=../lib/bucket_server.sh
source bench/lib/bucket_server.sh "$devserver" "$work"

big=$work/big.bin
head -c $((mib * 1024 * 1024)) /dev/urandom >"$big"
tree=$work/tree
for ((i = 0; i < files; i++)); do
  d=$tree/d$((i / 500))
  [ -d "$d" ] || mkdir -p "$d"
  printf 'file %d %s\n' "$i" "$(head -c 64 /dev/urandom | base64 -w0)" >"$d/f$i.txt"
done
# The tree is in a bucket of its own before the timed rounds, so every sync
# is an unchanged one and a pull brings exactly the tree; the big file is in
# the other bucket, for the downloads (the copies go there too).
trees=$(curl -s -u ":$ORK_APIKEY" -H 'Content-Type: application/json' -d '{"name":"trees"}' \
  "$api/projects/$ORK_PROJECT/environments/$ORK_ENVIRONMENT/buckets/" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
"$new" entries sync "$tree" -q -b "$trees"
"$new" entries copy "$big" big.bin -q

now() { echo "$EPOCHREALTIME"; }
declare -A samples
run() {  # NAME BIN ARGS...
  local name=$1 bin=$2 t0 t1
  shift 2
  t0=$(now)
  "$bin" "$@" >/dev/null
  t1=$(now)
  samples[$name]+="$(echo "$t1 - $t0" | bc -l) "
}
for ((r = 0; r < rounds; r++)); do
  # Who goes first alternates, so neither side always meets what the other
  # left behind (a busier server, fuller memory).
  order="old new"
  ((r % 2)) && order="new old"
  for side in $order; do
    bin=${!side}
    for _ in 1 2 3 4 5 6 7 8 9 10; do run "startup-$side" "$bin" config show; done
    run "copy-$side" "$bin" entries copy "$big" "copy-$side-$r.bin" -q
    rm -f "$work/down-$side"
    run "download-$side" "$bin" entries download big.bin -o "$work/down-$side" -q
    run "sync-$side" "$bin" entries sync "$tree" -q -b "$trees"
    rm -rf "$work/pull-$side"
    run "pull-$side" "$bin" entries pull "$work/pull-$side" -q -b "$trees"
    run "repull-$side" "$bin" entries pull "$work/pull-$side" -q -b "$trees"
    run "verify-$side" "$bin" entries verify "$tree" -q -b "$trees"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}'; }
printf '%-10s %10s %10s %9s\n' job "old s" "new s" "new/old"
for job in startup copy download sync pull repull verify; do
  o=$(echo "${samples[$job-old]}" | median)
  n=$(echo "${samples[$job-new]}" | median)
  printf '%-10s %10.4f %10.4f %9.3f\n' "$job" "$o" "$n" "$(echo "$n / $o" | bc -l)"
done
