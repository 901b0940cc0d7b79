#!/usr/bin/env bash
# A listing of many records (100,000 by default): vantor list against a loopback server that
# answers every request with the same body made by gen-listing.py. Wall time with hyperfine, peak
# resident size with /usr/bin/time -v, and curl fetching the same body for comparison.
#
#   bench/list.sh [records]
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-100000}
vantor=$PWD/${VANTOR_BUILD:-build}/vantor
for tool in hyperfine curl python3 /usr/bin/time "$vantor"; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-list-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
python3 bench/gen-listing.py "$records" >"$work/body.json"
python3 bench/answer-server.py "$work/body.json" "$work/port" 120 &
pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/api/v1"
mkdir -p "$work/home"
export HOME=$work/home VANTOR_ENDPOINT=$url VANTOR_RETRIES=0 TZ=UTC
cd "$work"
echo "== list of $records records ($(stat -c %s body.json) bytes of JSON)"
hyperfine -N --warmup 2 --runs 10 \
  -n "vantor list" "$vantor list" \
  -n "curl (fetch only)" "curl -s -o /dev/null -X GET --data {} $url/uploads"
/usr/bin/time -v -o time "$vantor" list >/dev/null
echo "peak resident size of vantor list: $(sed -n 's/.*Maximum resident set size (kbytes): //p' time) KiB"
