#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every C++ source of the project, warnings as
# errors. Needs a configured build folder for its compile commands (default: build/).
#   scripts/lint.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json (configure first)" >&2; exit 1; }
# clang 16 knows C++23 as c++2b, and needs to be told that its concepts are enough for the
# <expected> of g++ 12's standard library.
extra=(-extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L
  -extra-arg=-Wno-macro-redefined -extra-arg=-Wno-builtin-macro-redefined)
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp' |
  sed "s|^|$PWD/|")
run-clang-tidy-16 -clang-tidy-binary=clang-tidy-16 -p "$build" -j "$(nproc)" -quiet "${extra[@]}" \
  "${sources[@]}" > "$build/lint.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/lint.log" | grep -E '(warning|error):' | sort -u >&2
  echo "clang-tidy found the problems above" >&2
  exit 1
}
echo "clang-tidy: no findings in ${#sources[@]} files"
