#!/usr/bin/env bash
# Fails, naming the file and the include, when a file of src/ includes a header of a folder that
# src/CMakeLists.txt lists after its own (the folders are layers, bottom up), or of a folder the
# list does not know. Usage: check_layers.sh [source root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src=$root/src

order=$(sed -n 's/^[[:space:]]*set(NORVALE_LAYERS \([^)$]*\)).*/\1/p' "$src/CMakeLists.txt" | head -n 1)
if [[ -z $order ]]; then
  echo "check_layers: no set(NORVALE_LAYERS ...) in $src/CMakeLists.txt" >&2
  exit 2
fi
declare -A rank
i=0
for dir in $order; do
  rank[$dir]=$i
  i=$((i + 1))
done

bad=0
for dir_path in "$src"/*/; do
  dir=$(basename "$dir_path")
  if [[ -z ${rank[$dir]+x} ]]; then
    echo "src/$dir/: folder not in the layer list of src/CMakeLists.txt"
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"${rest#*:}")
    [[ -n $target ]] || continue
    rel=${file#"$root"/}
    if [[ -z ${rank[$target]+x} ]]; then
      echo "$rel:$line: includes a header of \"$target/\", a folder not in the layer list"
      bad=1
    elif ((rank[$target] > rank[$dir])); then
      echo "$rel:$line: $dir/ includes \"$target/...\" from a layer above it (${rest#*:})"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir_path" --include='*.h' --include='*.cpp' || true)
done

if ((bad)); then
  echo "check_layers: includes run up the layer order: $order" >&2
  exit 1
fi
echo "check_layers: every include of src/ follows the layer order: $order"
