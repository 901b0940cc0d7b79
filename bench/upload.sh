#!/usr/bin/env bash
# Uploads one large file to a discarding loopback server with vantor (silent and with the bar)
# and with curl (a multipart form with the file, and a chunked body from standard input), and
# prints throughput and peak resident memory side by side. Not a test: run it by hand.
#
#   bench/upload.sh [build-dir] [size-in-MiB] [runs]      (defaults: build 1024 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mib=${2:-1024}
runs=${3:-3}
vantor=$build/vantor
[[ -x $vantor ]] || { echo "no vantor binary in $build" >&2; exit 1; }
for tool in curl hyperfine python3 /usr/bin/time; do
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
printf '%-14s %12s %12s %14s\n' case "mean s" "MiB/s" "peak RSS KiB"
for name in "${order[@]}"; do
  cmd=${commands[$name]}
  hyperfine --runs "$runs" --warmup 1 --style none --export-json "$work/$name.json" \
    "$cmd > /dev/null 2>&1" > /dev/null 2>> "$work/hyperfine.log"
  mean=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][0]['mean'])" \
    "$work/$name.json")
  rss=$( { /usr/bin/time -v bash -c "$cmd > /dev/null 2>/dev/null" ; } 2>&1 |
    awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  python3 -c "import sys; m=float(sys.argv[2]); print('%-14s %12.3f %12.1f %14s' % (sys.argv[1], m, int(sys.argv[3]) / m / 1048576, sys.argv[4]))" \
    "$name" "$mean" "$bytes" "$rss"
done
