# Sourced by the whole-process benchmarks: a fresh ork-devserver (data in
# WORK/data, a free loopback port). With REQUEST_LOG the server logs each
# request there; without, it runs quiet.
#
#   source bench/lib/devserver.sh DEVSERVER WORK [REQUEST_LOG]
#
# Sets server_pid, url, port and api (the server's /api/v1 address), and
# the variables of `ork-devserver init` (ORK_APIKEY, ORK_PROJECT,
# ORK_ENVIRONMENT, ...). An EXIT trap stops the server and removes WORK.
bench_devserver=$1
bench_work=$2
bench_request_log=${3:-}
server_pid=
bench_cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$bench_work"
}
trap bench_cleanup EXIT

"$bench_devserver" init --data "$bench_work/data" >"$bench_work/vars.sh"
# shellcheck disable=SC1091
source "$bench_work/vars.sh"
if [[ -n $bench_request_log ]]; then
  "$bench_devserver" serve --data "$bench_work/data" >"$bench_work/serve.out" 2>"$bench_request_log" &
else
  "$bench_devserver" serve --data "$bench_work/data" --quiet >"$bench_work/serve.out" 2>&1 &
fi
server_pid=$!
for _ in $(seq 100); do grep -q listening "$bench_work/serve.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$bench_work/serve.out")
port=${url##*:}
[[ -n $port ]] || { echo "server did not start" >&2; exit 1; }
api=$url/api/v1
