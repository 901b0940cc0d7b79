#!/usr/bin/env bash
# The figures of HACKING.md in one run: runs bench/list.sh (100,000 and 1,000,000 records),
# bench/transfer.sh and bench/startup.sh against one build and prints one markdown table of what
# they measured, vantor beside curl where the script compares them, headed by the date, the
# commit, the build type and the machine. The scripts' own output goes to standard error as it
# comes; the table alone goes to standard output.
#
#   bench/report.sh [--size SIZE] [build-dir]      defaults: --size 1G, build
#
# SIZE is the file that transfer.sh uploads and downloads (head -c's suffixes: 1G, 256M). With
# 1G the whole run takes about six minutes. Needs what the scripts need: python3, curl,
# hyperfine and GNU time (scripts/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=1G
if [ "${1:-}" = "--size" ]; then
  size=${2:?--size needs a value}
  shift 2
fi
build=$(realpath "${1:-$root/build}")
[ -x "$build/vantor" ] || { echo "no $build/vantor (build first)" >&2; exit 1; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

date=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$root" describe --always --dirty)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# How fast the machine writes memory that a process touches for the first time (dd fills a fresh
# buffer of 256 MiB once): a long listing first touches hundreds of MiB, so this weighs on it.
first_touch=$(dd if=/dev/zero of=/dev/null bs=256M count=1 2>&1 | sed -n 's/.*, \([0-9.]* [kMG]B\/s\)$/\1/p')

# Each script's output is kept for the table and shown on standard error.
run() {
  local name=$1
  shift
  echo "== $*" >&2
  "$@" 2>&1 | sed -u 's/\x1b\[[0-9;]*m//g' | tee "$work/$name" >&2
}
# transfer.sh and startup.sh take the build as a folder under the tree.
relative_build=$(realpath --relative-to="$root" "$build")
run list "$root/bench/list.sh" "$build" 100000 1000000
VANTOR_BUILD=$relative_build run transfer "$root/bench/transfer.sh" "$size"
VANTOR_BUILD=$relative_build run startup "$root/bench/startup.sh"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# hyperfine's "mean ± σ" of each benchmark, in order, one per line.
means() {
  awk '/Time \(mean/ { sub(/ +\[.*/, ""); sub(/.*\): +/, ""); gsub(/ +/, " "); print }' "$1"
}
mapfile -t transfer_times < <(means "$work/transfer")
mapfile -t startup_times < <(means "$work/startup")
# transfer.sh's peaks in its order: vantor -s upload, vantor upload, curl upload, then the same
# three for the download.
mapfile -t peaks < <(sed -n '/^== peak resident size/,$ s/^\([0-9]*\) KiB.*/\1/p' "$work/transfer")
mapfile -t startup_peaks < <(sed -n 's/^peak resident size of vantor .*: \([0-9]*\) KiB/\1/p' \
  "$work/startup")
bytes=$(sed -n 's/^== upload of \([0-9]*\) bytes/\1/p' "$work/transfer")

echo "Figures of \`bench/report.sh\`: $date, commit \`$commit\`, \`$(basename "$build")/\`" \
  "${build_type:-(no build type)}; $(nproc) cores, load average $load_start at the start" \
  "($load_end at the end); memory touched for the first time is written at ${first_touch:-?}" \
  "(\`dd\` of 256 MiB)."
echo
echo "| case | vantor | curl |"
echo "|---|---|---|"
# list.sh: records body_MiB | list_s list_MiB | cmpl_s cmpl_MiB | curl_s curl_MiB | t_ratio m_ratio
awk 'function grouped(n, s) {
  for (s = ""; length(n) > 3; n = substr(n, 1, length(n) - 3)) s = "," substr(n, length(n) - 2) s
  return n s
}
$1 ~ /^[0-9]+$/ && $3 == "|" {
  printf "| `list` of %s records (%.1f MiB of JSON), median of interleaved runs |", grouped($1), $2
  printf " %.3f s, peak RSS %.1f MiB (%.2f × the body); `__complete describe`: %.3f s, %.1f MiB;",
    $4, $5, $14, $7, $8
  printf " %.1f × curl | %.3f s, %.1f MiB (fetch only) |\n", $13, $10, $11
}' "$work/list"
printf '| upload of %s, silent, mean ± σ | %s, peak RSS %s KiB (with the bar: %s KiB) | %s, %s KiB |\n' \
  "$(numfmt --to=iec-i --suffix=B "$bytes")" "${transfer_times[0]}" "${peaks[0]}" "${peaks[1]}" \
  "${transfer_times[1]}" "${peaks[2]}"
printf '| download of the same file, silent | %s, peak RSS %s KiB (with the bar: %s KiB) | %s, %s KiB |\n' \
  "${transfer_times[2]}" "${peaks[3]}" "${peaks[4]}" "${transfer_times[3]}" "${peaks[5]}"
printf '| start-up: `--version` / `--help` / `form create --help` / a parse error, mean ± σ | %s / %s / %s / %s; peak RSS %s KiB (`--version`) | |\n' \
  "${startup_times[0]}" "${startup_times[1]}" "${startup_times[2]}" "${startup_times[3]}" \
  "${startup_peaks[0]}"
printf '| start-up plus one request: `list` of an empty collection from the demo server | %s, peak RSS %s KiB | |\n' \
  "${startup_times[4]}" "${startup_peaks[1]}"
