#!/usr/bin/env bash
# Lays out every C++ file of the repository with the root .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; lists the files that differ
#                               and exits non-zero when there is any (CI)
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
command -v "$format" >/dev/null || format=clang-format

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  differ=()
  for file in "${files[@]}"; do
    "$format" --style=file "$file" | cmp -s - "$file" || differ+=("$file")
  done
  if ((${#differ[@]})); then
    printf 'not laid out as .clang-format says (run scripts/format.sh): %s\n' "${differ[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files as .clang-format says"
else
  "$format" --style=file -i "${files[@]}"
fi
