#!/usr/bin/env bash
# Whole-process cost of `ork buckets list PROJECT` (non-interactive: output
# to a pipe) over 100 and over 1,000 buckets served by a local ork-devserver.
#
#   bench/buckets_list/run.sh [path/to/ork] [path/to/ork-devserver]
#       (defaults: build/release/ork, build/release/devserver/ork-devserver)
#
# The two sizes live in the two environments of one server, so both are
# measured in one hyperfine run (the machine's speed drifts; only numbers of
# one run belong together), twice, in both orders. Expected: time grows with
# the page requests (4 vs 40, 25 buckets each), peak memory stays flat.
set -euo pipefail
cd "$(dirname "$0")/../.."
ork=$(realpath "${1:-build/release/ork}")
devserver=$(realpath "${2:-build/release/devserver/ork-devserver}")
runs=${RUNS:-30}

work=$(mktemp -d)
# shellcheck source=../lib/devserver.sh
source bench/lib/devserver.sh "$devserver" "$work" "$work/requests.log"

# Buckets made over HTTP by one curl process (16 connections at a time), not
# one ork run each.
make_buckets() {  # ENV COUNT
  local cfg=$work/curl-$1.cfg
  : >"$cfg"
  for i in $(seq -w 1 "$2"); do
    if ((10#$i > 1)); then echo next >>"$cfg"; fi
    printf 'url = "%s/api/v1/projects/%s/environments/%s/buckets/"\nuser = ":%s"\n' \
      "$url" "$ORK_PROJECT" "$1" "$ORK_APIKEY" >>"$cfg"
    printf 'header = "Content-Type: application/json"\n' >>"$cfg"
    printf 'data = "{\\"name\\":\\"bucket-%s\\"}"\noutput = "/dev/null"\n' "$i" >>"$cfg"
  done
  curl -s -S -Z --parallel-max 16 -K "$cfg"
}
start=$(date +%s.%N)
make_buckets "$ORK_ENVIRONMENT" 1000
make_buckets "$ORK_ENVIRONMENT2" 100
echo "made 1,100 buckets in $(echo "$(date +%s.%N) - $start" | bc) s" >&2

export HOME=$work/home ORK_HOST=api-local.localhost:$port
mkdir -p "$HOME/.config/ork"
printf 'bucket: ""\nenvironment: ""\nlast_update_check: "%s"\nproject: ""\n' "$(date +%s)" \
  >"$HOME/.config/ork/config.yaml"
unset ORK_BUCKET ORK_LAST_UPDATE_CHECK
list1000="$ork buckets list $ORK_PROJECT --environment $ORK_ENVIRONMENT"
list100="$ork buckets list $ORK_PROJECT --environment $ORK_ENVIRONMENT2"

# Sanity: every bucket printed once, and the page requests one run costs.
for item in "1000:$list1000" "100:$list100"; do
  n=${item%%:*}; cmd=${item#*:}
  before=$(grep -c '/buckets' "$work/requests.log" || true)
  lines=$($cmd | grep -c '^ - bucket-')
  after=$(grep -c '/buckets' "$work/requests.log" || true)
  echo "$n buckets: $lines lines printed, $((after - before)) list requests" >&2
  [[ $lines == "$n" ]] || { echo "wrong output for $n buckets" >&2; exit 1; }
done

# The floor the server sets: the same 40 page requests from one curl process
# over one keep-alive connection, output discarded.
pages=$work/pages.cfg
: >"$pages"
for page in $(seq 1 40); do
  if ((page > 1)); then echo next >>"$pages"; fi
  printf 'url = "%s/api/v1/projects/%s/environments/%s/buckets/?page=%d&per_page=25"\nuser = ":%s"\noutput = "/dev/null"\n' \
    "$url" "$ORK_PROJECT" "$ORK_ENVIRONMENT" "$page" "$ORK_APIKEY" >>"$pages"
done
curl40="curl -s -S -K $pages"

json1=$work/a.json json2=$work/b.json
hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$json1" --style basic \
  --output=pipe -n "100 buckets" "$list100" -n "1000 buckets" "$list1000" \
  -n "curl 40 pages" "$curl40" >&2
hyperfine --shell=none --warmup 3 --runs "$runs" --export-json "$json2" --style basic \
  --output=pipe -n "curl 40 pages" "$curl40" -n "1000 buckets" "$list1000" \
  -n "100 buckets" "$list100" >&2

rss() {  # peak RSS in KiB of one run
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}
rss100=() rss1000=()
for _ in 1 2 3; do
  rss100+=("$(rss $list100)")
  rss1000+=("$(rss $list1000)")
done

python3 - "$json1" "$json2" "${rss100[*]}" "${rss1000[*]}" <<'PY'
import json, sys
rounds = [{r["command"]: r for r in json.load(open(p))["results"]} for p in sys.argv[1:3]]
rss = {"100 buckets": sys.argv[3].split(), "1000 buckets": sys.argv[4].split(), "curl 40 pages": ["-"]}
print("case           round  median ms   mean ms   min ms   peak RSS KiB (3 runs)")
for i, rnd in enumerate(rounds, 1):
    for name in ("100 buckets", "1000 buckets", "curl 40 pages"):
        r = rnd[name]
        print(f"{name:<14} {i:5d} {r['median']*1000:10.2f} {r['mean']*1000:9.2f} "
              f"{r['min']*1000:8.2f}   {' '.join(rss[name])}")
    print(f"  round {i}: ratio 1000/100 (median) "
          f"{rnd['1000 buckets']['median'] / rnd['100 buckets']['median']:.2f}; "
          f"ork 1000 / curl 40 pages {rnd['1000 buckets']['median'] / rnd['curl 40 pages']['median']:.2f}")
PY
