#!/usr/bin/env bash
# Compares the service client with the curl CLI on 2,000 small keep-alive GETs
# against one loopback server, sequentially and from 8 at once. Rounds are
# interleaved because the machine's speed drifts; only the ratios mean much.
# Usage: bench/client/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build/bench}
rounds=${2:-3}
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
if [ ! -x "$build/bench/client/client_bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target client_bench >/dev/null
fi
bin="$build/bench/client/client_bench"
n=2000
tmp=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$tmp"' EXIT

coproc SERVER { "$bin" serve; }
read -r port <&"${SERVER[0]}"
exec 3>&"${SERVER[1]}"
url="http://api-local.localhost:$port/api/v1/buckets/b/"
for ((i = 0; i < n; i++)); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done >"$tmp/urls.cfg"

now() { date +%s.%N; }
# measure NAME CMD...: prints "<seconds> <peak KiB>"
measure() {
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%M" -o "$tmp/mem" "$@" >"$tmp/out" 2>"$tmp/err"
  t1=$(now)
  echo "$(awk "BEGIN{print $t1 - $t0}") $(cat "$tmp/mem")"
}

declare -A sum_rps mem
for name in ork_seq curl_seq ork_par8 curl_par8; do sum_rps[$name]=0; mem[$name]=0; done
for ((r = 1; r <= rounds; r++)); do
  for name in ork_seq curl_seq ork_par8 curl_par8; do
    case $name in
      ork_seq) res=$(measure "$bin" run "$port" $n 1) ;;
      ork_par8) res=$(measure "$bin" run "$port" $n 8) ;;
      curl_seq) res=$(measure curl -s --no-progress-meter -u :bench-key -K "$tmp/urls.cfg") ;;
      curl_par8) res=$(measure curl -s --no-progress-meter -u :bench-key --parallel --parallel-max 8 -K "$tmp/urls.cfg") ;;
    esac
    secs=${res% *}
    kib=${res#* }
    rps=$(awk "BEGIN{print $n / $secs}")
    sum_rps[$name]=$(awk "BEGIN{print ${sum_rps[$name]} + $rps}")
    [ "$kib" -gt "${mem[$name]}" ] && mem[$name]=$kib
    printf 'round %d %-9s %8.0f req/s (whole process)  peak %6d KiB\n' "$r" "$name" "$rps" "$kib"
  done
done
avg() { awk "BEGIN{print ${sum_rps[$1]} / $rounds}"; }
printf '\nmean req/s: ork_seq %.0f  curl_seq %.0f  ork_par8 %.0f  curl_par8 %.0f\n' \
  "$(avg ork_seq)" "$(avg curl_seq)" "$(avg ork_par8)" "$(avg curl_par8)"
printf 'ratio ork/curl: sequential %.2f  8 threads %.2f\n' \
  "$(awk "BEGIN{print $(avg ork_seq) / $(avg curl_seq)}")" "$(awk "BEGIN{print $(avg ork_par8) / $(avg curl_par8)}")"
printf 'peak memory KiB: ork_seq %d  curl_seq %d  ork_par8 %d  curl_par8 %d\n' \
  "${mem[ork_seq]}" "${mem[curl_seq]}" "${mem[ork_par8]}" "${mem[curl_par8]}"
