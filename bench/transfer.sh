#!/usr/bin/env bash
# Upload and download of one large file, vantor against curl, on the same loopback demo server.
# Wall times with hyperfine; peak resident size with /usr/bin/time -v.
#
#   bench/transfer.sh [size]      size as head -c takes it (default 1G)
#
# The file is random bytes. vantor runs silent (-s: a counted body, like curl's) and once more with
# the progress bar for the memory figures. Uses build/ (or $VANTOR_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1G}
build=$PWD/${VANTOR_BUILD:-build}
vantor=$build/vantor
devserver=$build/tools/devserver/vantor-devserver
for tool in hyperfine curl /usr/bin/time "$vantor" "$devserver"; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-transfer-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/store" "$work/down" "$work/home"
head -c "$size" /dev/urandom >"$work/big.bin"
# Written back first: the first case would otherwise run beside the writeback of the new file.
sync
"$devserver" --listen 127.0.0.1:0 --dir "$work/store" >"$work/out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do grep -q listening "$work/out" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/out")
export HOME=$work/home VANTOR_ENDPOINT=$url VANTOR_RETRIES=0
cd "$work"

echo "== upload of $(stat -c %s big.bin) bytes"
# The stored copies are dropped before each run, so the disk does not fill up, and what the last
# run stored is written back, so that no run pays for the one before.
hyperfine -N --warmup 1 --runs 5 --prepare "sh -c 'find $work/store -type f -delete && sync'" \
  -n vantor "$vantor -s upload big.bin" \
  -n curl "curl -s -o /dev/null -F expire=1d -F description= -F upload[]=@big.bin $url/uploads"

id=$("$vantor" -s upload big.bin | sed -n 's/^ *Upload-Id: //p')
echo "== download of the same file"
hyperfine -N --warmup 1 --runs 5 \
  -n vantor "sh -c 'cd $work/down && exec $vantor -s download $id'" \
  -n curl "curl -s -o $work/down/curl.bin $url/uploads/$id/file"
cmp big.bin down/big.bin

peak() {
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1
  echo "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time") KiB  $*" |
    sed "s|$work/||g; s|$build/||g"
}
echo "== peak resident size"
peak "$vantor" -s upload big.bin
peak "$vantor" upload big.bin
peak curl -s -o /dev/null -F upload[]=@big.bin "$url/uploads"
(cd down && peak "$vantor" -s download "$id")
(cd down && peak "$vantor" download "$id")
peak curl -s -o down/curl.bin "$url/uploads/$id/file"
