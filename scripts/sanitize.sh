#!/usr/bin/env bash
# Builds the whole suite with sanitizers in a directory of its own and runs it.
#   scripts/sanitize.sh address,undefined     (default)
#   scripts/sanitize.sh thread
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-address,undefined}
dir=build-san-${kind//,/-}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVALE_SANITIZE="$kind"
cmake --build "$dir"
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
