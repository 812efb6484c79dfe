#!/usr/bin/env bash
# The layering check itself: a tree that keeps the order passes, and an include that runs up the
# order, or into a folder the list does not know, fails with the file, line and include named.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src/low" "$tmp/src/high"
echo 'set(NORVALE_LAYERS low high)' >"$tmp/src/CMakeLists.txt"
printf '#include "low/A.h"\n#include <vector>\n' >"$tmp/src/high/B.cpp"
printf '#pragma once\n' >"$tmp/src/low/A.h"
bash "$check" "$tmp" >/dev/null || { echo "FAIL: a well-ordered tree was refused"; exit 1; }

printf '#pragma once\n// a comment\n#include "high/B.h"\n' >"$tmp/src/low/A.h"
if out=$(bash "$check" "$tmp" 2>&1); then
  echo "FAIL: an upward include passed"; exit 1
fi
grep -q 'src/low/A.h:3: low/ includes "high/..."' <<<"$out" || { echo "FAIL: wrong report: $out"; exit 1; }

printf '#pragma once\n#include "nowhere/C.h"\n' >"$tmp/src/low/A.h"
if out=$(bash "$check" "$tmp" 2>&1); then
  echo "FAIL: an include of an unknown folder passed"; exit 1
fi
grep -q 'src/low/A.h:2: includes a header of "nowhere/"' <<<"$out" || { echo "FAIL: wrong report: $out"; exit 1; }

printf '#pragma once\n' >"$tmp/src/low/A.h"
mkdir -p "$tmp/src/stray"
if bash "$check" "$tmp" >/dev/null 2>&1; then
  echo "FAIL: a folder missing from the list passed"; exit 1
fi
echo "check_layers self-test passed"
