#!/usr/bin/env bash
# The layering check itself: a tree that keeps the rules passes; an include that runs up the
# order, into a folder the list does not know, into an earlier folder the may-use map does not
# grant, or without a folder, fails with the file, line and include named; so does a map entry
# that names a later folder, and a folder missing from the list.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src/low" "$tmp/src/side" "$tmp/src/high"
write_list() {
  printf 'set(NORVALE_LAYERS low side high)\nset(NORVALE_MAY_USE\n  "side=low"\n  "high=%s"\n)\n' "$1" \
    >"$tmp/src/CMakeLists.txt"
}
write_list "low"
printf '#include "low/A.h"\n#include "high/C.h"\n#include <vector>\n' >"$tmp/src/high/B.cpp"
printf '#pragma once\n' >"$tmp/src/low/A.h"
printf '#pragma once\n' >"$tmp/src/high/C.h"
printf '#pragma once\n#include "low/A.h"\n' >"$tmp/src/side/S.h"
bash "$check" "$tmp" >/dev/null || { echo "FAIL: a well-ordered tree was refused"; exit 1; }

# Expects the check to fail on the tree as it stands, with a line that holds the given text.
expect_refused() {
  local what=$1 report=$2 out
  if out=$(bash "$check" "$tmp" 2>&1); then
    echo "FAIL: $what passed"; exit 1
  fi
  grep -qF "$report" <<<"$out" || { echo "FAIL: $what: wrong report: $out"; exit 1; }
}

printf '#pragma once\n// a comment\n#include "high/B.h"\n' >"$tmp/src/low/A.h"
expect_refused "an upward include" 'src/low/A.h:3: low/ includes "high/..."'

printf '#pragma once\n#include "nowhere/C.h"\n' >"$tmp/src/low/A.h"
expect_refused "an include of an unknown folder" 'src/low/A.h:2: includes a header of "nowhere/"'

printf '#pragma once\n' >"$tmp/src/low/A.h"
printf '#include "side/S.h"\n' >"$tmp/src/high/D.cpp"
expect_refused "an include the map does not grant" \
  'src/high/D.cpp:1: high/ includes "side/...", which NORVALE_MAY_USE does not let it use'
write_list "low side"
bash "$check" "$tmp" >/dev/null || { echo "FAIL: an include the map grants was refused"; exit 1; }

printf '#include "C.h"\n' >"$tmp/src/high/D.cpp"
expect_refused "an include without a folder" 'src/high/D.cpp:1: includes "C.h" without its folder'
rm "$tmp/src/high/D.cpp"

printf 'set(NORVALE_LAYERS low side high)\nset(NORVALE_MAY_USE\n  "side=low high"\n  "high=low"\n)\n' \
  >"$tmp/src/CMakeLists.txt"
expect_refused "a map entry naming a later folder" 'NORVALE_MAY_USE: side may use "high", which is not listed before it'
write_list "low"

mkdir -p "$tmp/src/stray"
expect_refused "a folder missing from the list" 'src/stray/: folder not in the layer list'
echo "check_layers self-test passed"
