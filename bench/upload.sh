#!/usr/bin/env bash
# Uploads one large file to a discarding loopback server with vantor (silent and with the bar)
# and with curl (a multipart form with the file, and a chunked body from standard input), and
# prints throughput (from the mean and from the median run) and peak resident memory side by side.
# Not a test: run it by hand.
#
#   bench/upload.sh [build-dir] [size-in-MiB] [runs]      (defaults: build 1024 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
runs=${3:-3}
vantor=$build/vantor
[[ -x $vantor ]] || { echo "no vantor binary in $build" >&2; exit 1; }
for tool in curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vantor-upload-bench-XXXXXX)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

file=$work/payload.bin
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$file"
# Written back to disk before the first case, which would otherwise run beside the writeback.
sync "$file"
bytes=$(stat -c %s "$file")

python3 "$root/bench/upload_server.py" 0 > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
url=http://127.0.0.1:$port/api/uploads

# A clean environment for vantor: its own HOME, no settings of the machine.
run_env=(env -i "PATH=$PATH" "HOME=$work" "VANTOR_ENDPOINT=http://127.0.0.1:$port/api")
declare -A commands=(
  [vantor-silent]="${run_env[*]} $vantor upload --silent $file"
  [vantor-bar]="${run_env[*]} $vantor upload $file"
  [curl-form]="curl -sS -o /dev/null -H Expect: -F expire= -F description= -F upload[]=@$file $url"
  [curl-chunked]="curl -sS -o /dev/null -H Expect: -X POST -H 'Content-Type: application/octet-stream' -T - $url < $file"
)
order=(vantor-silent vantor-bar curl-form curl-chunked)

printf '%s MiB file, %s runs each, server on port %s\n\n' "$mib" "$runs" "$port"
# The cases take turns, one run each per round (after one round of warm-up), so that a burst of
# load from elsewhere on the machine falls on all of them alike rather than on one case.
for name in "${order[@]}"; do printf '%s\t%s\n' "$name" "${commands[$name]}"; done > "$work/cases"
python3 - "$work/cases" "$runs" "$bytes" "$work/times" <<'PY'
import statistics, subprocess, sys, time
cases = [line.rstrip("\n").split("\t", 1) for line in open(sys.argv[1])]
runs, size = int(sys.argv[2]), int(sys.argv[3])
times = {name: [] for name, _ in cases}
for round in range(runs + 1):
    for name, cmd in cases[round % len(cases):] + cases[:round % len(cases)]:
        start = time.perf_counter()
        subprocess.run(["bash", "-c", cmd + " > /dev/null 2>&1"], check=True)
        if round > 0:
            times[name].append(time.perf_counter() - start)
with open(sys.argv[4], "w") as out:
    for name, _ in cases:
        mean, median = statistics.mean(times[name]), statistics.median(times[name])
        out.write("%s %.3f %.1f %.1f\n" % (name, mean, size / mean / 1048576, size / median / 1048576))
PY
printf '%-14s %12s %12s %14s %14s\n' case "mean s" "MiB/s" "median MiB/s" "peak RSS KiB"
while read -r name mean rate median; do
  rss=$( { /usr/bin/time -v bash -c "${commands[$name]} > /dev/null 2>/dev/null" ; } 2>&1 |
    awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  printf '%-14s %12s %12s %14s %14s\n' "$name" "$mean" "$rate" "$median" "$rss"
done < "$work/times"
