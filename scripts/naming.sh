#!/usr/bin/env bash
# Checks the names of members, parameters and locals in every C++ file against
# the root .clang-tidy, each file compiled as one of the builds compiles it:
# the Linux build, then the release build (benchmarks), the Windows build
# (the win32 sources, through mingw-w64's headers) and the fuzz build. Run it
# after those builds (scripts/test.sh does); a file no build compiles fails
# the check, as does any name out of scheme.
set -euo pipefail
cd "$(dirname "$0")/.."

tidy=clang-tidy-14
command -v "$tidy" >/dev/null || tidy=clang-tidy
root=$PWD
jobs=$(nproc)
mingw=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
windows_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
  "--extra-arg=-isystem$mingw/include/c++"
  "--extra-arg=-isystem$mingw/include/c++/x86_64-w64-mingw32"
  "--extra-arg=-isystem$mingw/include/c++/backward")

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
git ls-files '*.cpp' | python3 -c '
import json, os, sys
root, lists = sys.argv[1], sys.argv[2]
left = {root + "/" + name.strip() for name in sys.stdin if name.strip()}
for build in ("linux", "linux-release", "windows", "fuzz"):
    database = f"{root}/build/{build}/compile_commands.json"
    if not os.path.exists(database):
        continue
    files = sorted(left & {entry["file"] for entry in json.load(open(database))})
    left -= set(files)
    with open(f"{lists}/{build}", "w") as out:
        out.write("".join(f + "\n" for f in files))
if left:
    sys.exit("compiled by no build, so not checked: " + " ".join(sorted(left)))
' "$root" "$lists"

failed=0
for list in "$lists"/*; do
  build=$(basename "$list")
  extra=(--extra-arg=-fsized-deallocation)
  [ "$build" = windows ] && extra+=("${windows_args[@]}")
  [ -s "$list" ] || continue
  if ! xargs -a "$list" -n 8 -P "$jobs" "$tidy" --quiet -p "build/$build" "${extra[@]}" \
      "--header-filter=^$root/(src|tests|tools|bench|fuzz)/" >"$lists/$build.out" 2>&1; then
    failed=1
  fi
  grep -E '(warning|error):' "$lists/$build.out" | sort -u >&2 || true
done
if ((failed)); then
  echo "names: out of the scheme in .clang-tidy (see above)" >&2
  exit 1
fi
echo "names: every file as .clang-tidy says"
