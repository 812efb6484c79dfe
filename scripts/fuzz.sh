#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs each for the given number of seconds (600 unless told), side by side.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVALE_FUZZ=ON -DNORVALE_TESTS=OFF -DNORVALE_SANITIZE=address,undefined
cmake --build build-fuzz
status=0
pids=()
for bin in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$bin")
  mkdir -p "build-fuzz/corpus/$name"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$bin" -max_total_time="$seconds" \
    -artifact_prefix="build-fuzz/$name-" "build-fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1 &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  if wait "$pid"; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "build-fuzz/$name.log" || echo done)"
  else
    echo "$name: FAILED, see build-fuzz/$name.log"
    status=1
  fi
done
exit $status
