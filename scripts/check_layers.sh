#!/usr/bin/env bash
# Fails, naming the file and the include, when a file of src/ includes a header of a folder that
# src/CMakeLists.txt does not let its own folder use: NORVALE_LAYERS lists the folders bottom up,
# NORVALE_MAY_USE says which earlier folders each one may include from. An include of a folder
# the list does not know, or a quoted include without a folder, fails too, and so does a map
# entry that names a later folder (the map must keep the order). Usage: check_layers.sh [root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src=$root/src
cmake_list=$src/CMakeLists.txt

order=$(sed -n 's/^[[:space:]]*set(NORVALE_LAYERS \([^)$]*\)).*/\1/p' "$cmake_list" | head -n 1)
if [[ -z $order ]]; then
  echo "check_layers: no set(NORVALE_LAYERS ...) in $cmake_list" >&2
  exit 2
fi
declare -A rank
i=0
for dir in $order; do
  rank[$dir]=$i
  i=$((i + 1))
done

bad=0
# The map: quoted "folder=used used ..." entries between set(NORVALE_MAY_USE and its ")".
declare -A may
while IFS= read -r entry; do
  dir=${entry%%=*}
  used=${entry#*=}
  if [[ -z ${rank[$dir]+x} ]]; then
    echo "NORVALE_MAY_USE: \"$dir\" is not in the layer list"
    bad=1
    continue
  fi
  for u in $used; do
    if [[ -z ${rank[$u]+x} ]]; then
      echo "NORVALE_MAY_USE: $dir may use \"$u\", a folder not in the layer list"
      bad=1
    elif ((rank[$u] >= rank[$dir])); then
      echo "NORVALE_MAY_USE: $dir may use \"$u\", which is not listed before it"
      bad=1
    fi
  done
  may[$dir]=" $used "
done < <(sed -n '/^[[:space:]]*set(NORVALE_MAY_USE/,/)/p' "$cmake_list" | grep -o '"[^"]*"' | tr -d '"')

for dir_path in "$src"/*/; do
  dir=$(basename "$dir_path")
  if [[ -z ${rank[$dir]+x} ]]; then
    echo "src/$dir/: folder not in the layer list of src/CMakeLists.txt"
    bad=1
    continue
  fi
  allowed=${may[$dir]:- }
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    include=${rest#*:}
    rel=${file#"$root"/}
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$include")
    if [[ $header != */* ]]; then
      echo "$rel:$line: includes \"$header\" without its folder (write \"$dir/$header\" or the folder it is in)"
      bad=1
      continue
    fi
    target=${header%%/*}
    if [[ $target == "$dir" ]]; then
      continue
    elif [[ -z ${rank[$target]+x} ]]; then
      echo "$rel:$line: includes a header of \"$target/\", a folder not in the layer list"
      bad=1
    elif ((rank[$target] > rank[$dir])); then
      echo "$rel:$line: $dir/ includes \"$target/...\" from a layer above it ($include)"
      bad=1
    elif [[ $allowed != *" $target "* ]]; then
      echo "$rel:$line: $dir/ includes \"$target/...\", which NORVALE_MAY_USE does not let it use ($include)"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir_path" --include='*.h' --include='*.cpp' || true)
done

if ((bad)); then
  echo "check_layers: includes break the layer rules: $order" >&2
  exit 1
fi
echo "check_layers: every include of src/ follows the layer order and the may-use map: $order"
