#!/usr/bin/env bash
# Runs every benchmark; each prints its figure next to the reference measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build-bench/bench
for mode in flood-text flood-hex echo pingpong accept lines-128; do
  "$bin/tcp_page_bench" "$mode"
done
"$bin/tcp_page_bench" close-burst 1000
"$bin/tcp_page_bench" close-burst 3000
for mode in udp-echo udp-flood udp-memory client-tcp-flood client-udp-record; do
  "$bin/udp_client_bench" "$mode"
done
"$bin/web_pane_bench"
for mode in flood flood-record rss stop; do
  "$bin/capture_page_bench" "$mode" || echo "capture_page_bench $mode: needs CAP_NET_RAW (run as root)"
done
"$bin/codec_bench" --benchmark_min_time=0.2
"$bin/hexview_bench" --benchmark_min_time=0.5
