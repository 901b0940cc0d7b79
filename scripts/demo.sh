#!/usr/bin/env bash
# Builds vantor and the demo server, starts the server on a free loopback port, and runs a real
# round trip against it: upload a file and a directory (with the progress bar), list, describe,
# modify, download and compare the bytes, delete, then create and list an upload form. Every step
# prints its command and what vantor shows. The server is stopped at the end, also when a step
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

echo "== building vantor and vantor-devserver"
cmake -S . -B build -G Ninja -DVANTOR_WERROR=ON >/dev/null
cmake --build build -j "${JOBS:-3}" --target vantor vantor-devserver
vantor=$root/build/vantor
devserver=$root/build/tools/devserver/vantor-devserver

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-demo-XXXXXX")
server_pid=""
stop_server() {
  local status=$?
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -s "$work/server.log" ]; then
    echo
    echo "== what the server logged"
    cat "$work/server.log"
  fi
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then echo "demo failed (status $status); the server is stopped" >&2; fi
  exit "$status"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

echo
echo "== starting the demo server"
"$devserver" --listen 127.0.0.1:0 >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q 'listening on' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
  sleep 0.05
done
cat "$work/server.out"
endpoint=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/server.out")
[ -n "$endpoint" ] || { echo "the server did not say where it listens" >&2; exit 1; }

# vantor runs with this endpoint, a home of its own and none of the caller's VANTOR_ settings.
while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep '^VANTOR_' || true)
mkdir -p "$work/home" "$work/files/pictures/2024" "$work/download"
show() { printf '$ vantor'; printf ' %q' "$@"; echo; }
step() {
  echo
  show "$@"
  (cd "$work/files" && HOME="$work/home" VANTOR_ENDPOINT="$endpoint" "$vantor" "$@")
}
id_of() { sed -n 's/^ *Upload-Id: //p' | head -n 1; }

# A file of 8 MiB, large enough for the bar to move, and a small directory tree.
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/files/video.bin"
printf 'sunset\n' >"$work/files/pictures/beach.txt"
printf 'mountains\n' >"$work/files/pictures/2024/alps.txt"

echo
echo "== uploading a file (the progress bar is on standard error)"
step upload -e 1d -D "holiday video" video.bin | tee "$work/answer"
file_id=$(id_of <"$work/answer")
echo
echo "== uploading a directory: its files become one zip archive"
step upload -e 2h -D "holiday pictures" pictures | tee "$work/answer"
dir_id=$(id_of <"$work/answer")
[ -n "$file_id" ] && [ -n "$dir_id" ] || { echo "no upload id in the answers" >&2; exit 1; }

echo
echo "== listing, describing, modifying"
step list
step list -q 'pictures$'
step describe "$file_id"
step modify -e 3d -D "holiday video, cut" "$file_id"

echo
echo "== downloading and comparing the bytes"
show download "$file_id"
(cd "$work/download" && HOME="$work/home" VANTOR_ENDPOINT="$endpoint" "$vantor" download "$file_id")
echo
cmp "$work/files/video.bin" "$work/download/video.bin"
echo "video.bin came back byte for byte ($(stat -c %s "$work/download/video.bin") bytes)"

echo
echo "== deleting"
step delete "$file_id" "$dir_id"
step list

echo
echo "== an upload form"
step form create -e 3d -D "send me your photos" -n me@example.org
step form list
echo
echo "== the round trip worked"
