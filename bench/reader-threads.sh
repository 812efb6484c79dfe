#!/usr/bin/env bash
# The rows of the reader-threads table (bench/README.md, "Reader threads"), on a real X window:
# DISPLAY must name an X server with a window manager (for example `Xvfb :330` and `openbox`).
# Each row is the page next to its references in the same run, alternated round by round
# (NORVALE_BENCH_ROUNDS, 3 unless set). The rows go to build-bench/reader-threads.md with the
# date, the core count and the load.
set -uo pipefail
cd "$(dirname "$0")/.."
[[ -n ${DISPLAY:-} ]] || { echo "reader-threads: needs DISPLAY (an X server with a window manager)" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
bin=build-bench/bench
out=build-bench/reader-threads.md
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1-3 /proc/loadavg)

run() {
  "$@" | tee -a "$rows"
}

run "$bin/tcp_page_bench" flood-text
run "$bin/tcp_page_bench" flood-random
NORVALE_BENCH_MB=1024 run "$bin/tcp_page_bench" flood-text
run "$bin/udp_client_bench" client-tcp-flood
NORVALE_BENCH_MB=1024 run "$bin/udp_client_bench" client-tcp-flood
run "$bin/tcp_page_bench" echo
run "$bin/udp_server_bench" senders4
run "$bin/udp_server_bench" echo
run "$bin/udp_server_bench" past-bound "${NORVALE_BENCH_PAST_BOUND:-3000000}"
run "$bin/window_bench" click
run "$bin/window_bench" startup

{
  echo "Run of $started to $(date -u '+%H:%M UTC') on $(nproc) cores, a real X window (DISPLAY $DISPLAY);" \
       "load average at the start $load, at the end $(cut -d' ' -f1-3 /proc/loadavg);" \
       "${NORVALE_BENCH_ROUNDS:-3} rounds per row, page and references alternated; median (min-max)."
  echo
  echo "| figure | page | reference(s) | ratio | rounds | target |"
  echo "|---|---|---|---|---|---|"
  grep '^| ' "$rows"
} > "$out"
echo "results: $out"
