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
# shellcheck source=devserver.sh
source "$(dirname "${BASH_SOURCE[0]}")/devserver.sh" "$1" "$2"
export ORK_APIKEY ORK_PROJECT ORK_ENVIRONMENT
bucket=$(curl -s -u ":$ORK_APIKEY" -H 'Content-Type: application/json' -d '{"name":"bench"}' \
  "$api/projects/$ORK_PROJECT/environments/$ORK_ENVIRONMENT/buckets/" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
export HOME=$bench_work/home ORK_HOST=api-local.localhost:$port ORK_BUCKET=$bucket
mkdir -p "$HOME/.config/ork"
printf 'last_update_check: "%s"\n' "$(date +%s)" >"$HOME/.config/ork/config.yaml"
