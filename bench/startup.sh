#!/usr/bin/env bash
# Start-up of vantor: how long a run takes that does nothing but start and answer at once
# (--version, --help, a command's help, a parse error), and one listing of an empty collection from
# the demo server on loopback (start-up plus one request). Times with hyperfine, peak memory with
# /usr/bin/time -v (the parse error exits with status 1; hyperfine -i accepts that). Uses the
# build in build/ (or $VANTOR_BUILD).
#   bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VANTOR_BUILD:-build}
vantor=$PWD/$build/vantor
devserver=$PWD/$build/tools/devserver/vantor-devserver
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
"$devserver" --listen 127.0.0.1:0 >"$work/out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.05; done
endpoint=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/out")

# A clean room: no settings of the caller, an empty home and working directory.
export HOME=$work VANTOR_ENDPOINT=$endpoint VANTOR_RETRIES=0
cd "$work"
hyperfine -N -i --warmup 20 --runs 200 \
  "$vantor --version" \
  "$vantor --help" \
  "$vantor form create --help" \
  "$vantor --no-such-flag" \
  "$vantor list"

echo
for args in "--version" "list"; do
  /usr/bin/time -v -o "$work/time" "$vantor" $args >/dev/null 2>&1
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  echo "peak resident size of vantor $args: ${rss} KiB"
done
