#!/usr/bin/env bash
# Runs every benchmark; each row is the page next to its references measured in the same run,
# alternated round by round (NORVALE_BENCH_ROUNDS, 3 unless set), median with min-max.
# The rows are also collected, with the date, the machine's core count and load, in
# build-bench/bench-results.md; `bench/update-readmes.sh` puts that table into bench/README.md
# and the README.
set -uo pipefail
cd "$(dirname "$0")/.."
bin=build-bench/bench
out=build-bench/bench-results.md
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
started=$(date -u '+%Y-%m-%d %H:%M UTC')

run() {
  "$@" | tee -a "$rows"
}

for mode in flood-text flood-random flood-hex echo pingpong accept lines-128; do
  run "$bin/tcp_page_bench" "$mode"
done
run "$bin/tcp_page_bench" save-table
run "$bin/tcp_page_bench" close-burst 1000
run "$bin/tcp_page_bench" close-burst 3000
for rate in 0 300000 100000; do
  run "$bin/udp_server_bench" flood "$rate"
done
run "$bin/udp_server_bench" burst 20000
run "$bin/udp_server_bench" echo
run "$bin/udp_server_bench" memory
run "$bin/udp_server_bench" long-flood "${NORVALE_BENCH_LONG_FLOOD:-2000000}"
for mode in client-tcp-flood client-udp-record; do
  run "$bin/udp_client_bench" "$mode"
done
run "$bin/serial_page_bench" flood
run "$bin/framing_bench" 1024
NORVALE_BENCH_MB=${NORVALE_BENCH_MB:-16} run "$bin/framing_bench" 128
run "$bin/tls_bench" receive
run "$bin/tls_bench" echo
run "$bin/web_pane_bench"
# On a real X server only (DISPLAY, with a window manager): presses, stalls and start-up.
if [[ -n ${DISPLAY:-} && -x $bin/window_bench ]]; then
  run "$bin/window_bench" click
  run "$bin/window_bench" startup
else
  echo "window_bench: needs an X display (DISPLAY) with a window manager"
fi
run "$bin/cli_bench" "${NORVALE_BENCH_ROUNDS:-3}"
if [[ $(id -u) -eq 0 ]]; then
  run "$bin/capture_page_bench" flood 2000000
  for mode in flood-record rss stop burst; do
    run "$bin/capture_page_bench" "$mode"
  done
else
  echo "capture_page_bench: needs CAP_NET_RAW (run as root)"
fi
"$bin/codec_bench" --benchmark_min_time=0.2
"$bin/hexview_bench" --benchmark_min_time=0.5

{
  echo "Run of $started to $(date -u '+%H:%M UTC') on $(nproc) cores (load average at the end:" \
       "$(cut -d' ' -f1-3 /proc/loadavg)), ${NORVALE_BENCH_ROUNDS:-3} rounds per row, page and references" \
       "alternated; each figure is the median with (min-max) over the rounds, each ratio page/reference per round."
  echo
  echo "| figure | page | reference(s) | ratio | rounds | target |"
  echo "|---|---|---|---|---|---|"
  grep '^| ' "$rows"
  worst=$(grep '^| longest event-loop stall' "$rows" | sed -E 's/^[^|]*\|[^|]*\| ([0-9]+) ms.*/\1/' | sort -n | tail -1)
  # What a thread that only sleeps saw in the same runs: the machine's own share of a stall.
  sleeper=$(grep '^| longest event-loop stall' "$rows" | sed -nE 's/.*same runs: ([0-9]+) ms.*/\1/p' | sort -n | tail -1)
  echo "| longest event-loop stall in any flood | ${worst:-?} ms | a thread sleeping 10 ms at a time, same runs: ${sleeper:-?} ms | | | < 15 ms |"
} > "$out"
echo "results: $out"
