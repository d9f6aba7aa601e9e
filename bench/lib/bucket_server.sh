# Sourced by the whole-process benchmarks: a fresh ork-devserver (data in
# WORK/data, quiet, a free loopback port) with one bucket, and the
# environment that points ork at that bucket.
#
#   source bench/lib/bucket_server.sh DEVSERVER WORK
#
# Sets server_pid, url, port, api (the server's /api/v1 address), bucket;
# exports HOME (WORK/home, with a recent update-check time), ORK_HOST,
# ORK_BUCKET and the variables of `ork-devserver init` (ORK_APIKEY,
# ORK_PROJECT, ORK_ENVIRONMENT). An EXIT trap stops the server and removes
# WORK.
bench_devserver=$1
bench_work=$2
server_pid=
bench_cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

"$bench_devserver" init --data "$bench_work/data" >"$bench_work/vars.sh"
# shellcheck disable=SC1091
source "$bench_work/vars.sh"
export ORK_APIKEY ORK_PROJECT ORK_ENVIRONMENT
"$bench_devserver" serve --data "$bench_work/data" --quiet >"$bench_work/serve.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$bench_work/serve.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$bench_work/serve.out")
port=${url##*:}
[[ -n $port ]] || { echo "server did not start" >&2; exit 1; }
api=$url/api/v1
bucket=$(curl -s -u ":$ORK_APIKEY" -H 'Content-Type: application/json' -d '{"name":"bench"}' \
  "$api/projects/$ORK_PROJECT/environments/$ORK_ENVIRONMENT/buckets/" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
export HOME=$bench_work/home ORK_HOST=api-local.localhost:$port ORK_BUCKET=$bucket
mkdir -p "$HOME/.config/ork"
printf 'last_update_check: "%s"\n' "$(date +%s)" >"$HOME/.config/ork/config.yaml"
