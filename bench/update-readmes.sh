#!/usr/bin/env bash
# Puts the results table of one run (build-bench/bench-results.md unless given) into
# bench/README.md, between its bench-results markers (the README links to it).
set -euo pipefail
cd "$(dirname "$0")/.."
results=${1:-build-bench/bench-results.md}
[[ -s $results ]] || { echo "update-readmes: no results in $results" >&2; exit 1; }
for file in bench/README.md; do
  awk -v results="$results" '
    /<!-- bench-results:begin -->/ { print; while ((getline line < results) > 0) print line; skip = 1; next }
    /<!-- bench-results:end -->/ { skip = 0 }
    !skip { print }
  ' "$file" > "$file.new"
  mv "$file.new" "$file"
done
echo "updated bench/README.md from $results"
