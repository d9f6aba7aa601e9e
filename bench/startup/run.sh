#!/usr/bin/env bash
# Whole-process start-up cost of the commands that must stay cheap:
# `ork --version`, `ork help` and `ork config show`.
#
#   bench/startup/run.sh [path/to/ork]     (default: build/release/ork)
#
# Runs in a private HOME whose configuration holds a recent update-check
# time, so no run does anything but start, parse and print. The commands are
# measured in interleaved rounds together with /bin/true (the cost of starting
# any process here) and a C++ hello world, so the medians can be compared side
# by side: the machine's speed drifts, only numbers of one run belong together.
set -euo pipefail
cd "$(dirname "$0")/../.."
ork=$(realpath "${1:-build/release/ork}")
runs=${RUNS:-300}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config/ork"
printf 'bucket: ""\nenvironment: ""\nlast_update_check: "%s"\nproject: ""\n' "$(date +%s)" \
  >"$home/.config/ork/config.yaml"
export HOME=$home
unset ORK_APIKEY ORK_BUCKET ORK_ENVIRONMENT ORK_PROJECT ORK_HOST ORK_LAST_UPDATE_CHECK

# The floor for any C++ program here: a dynamically linked hello world.
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' >"$home/hello.cc"
c++ -O2 -o "$home/hello_cxx" "$home/hello.cc"

ROUNDS=$runs python3 bench/startup/interleave.py \
  /bin/true "$home/hello_cxx" "$ork --version" "$ork help" "$ork config show"
