#!/usr/bin/env bash
# Downloads a 1 GiB file from a loopback server with vantor (silent, and with the progress bar)
# and with `curl -OJ`, in the same run against the same server, and shows side by side the
# throughput (from the wall-clock time) and the peak resident memory (/usr/bin/time -v) of each.
#
#   bench/download.sh [build-dir] [rounds]      defaults: build 3
#
# Each tool runs `rounds` times in turn; the table shows the median round of each (and the
# largest peak of all its rounds). The files land in $TMPDIR (default /tmp); with TMPDIR=/dev/shm
# the disk's write-back stays out of the figures. Needs curl,
# GNU time and python3 (the server, which hands the file to the kernel with sendfile so that it
# is never the bottleneck).
set -euo pipefail

build=${1:-build}
rounds=${2:-3}
vantor=$(realpath "$build/vantor")
size=$((1 << 30))

work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-bench-download.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The file served: sparse, so making it costs nothing; its bytes still travel in full.
truncate -s "$size" "$work/big.bin"

# A server for GET /api/uploads/<id>/file: the file with a Content-Disposition and its length.
cat >"$work/server.py" <<'EOF'
import os, socket, sys, threading
path = sys.argv[1]
size = os.path.getsize(path)
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)

def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(65536)
            if not chunk:
                return
            request += chunk
        head = ("HTTP/1.1 200 OK\r\n"
                "Content-Type: application/octet-stream\r\n"
                'Content-Disposition: attachment; filename="big.bin"\r\n'
                "Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
        conn.sendall(head.encode())
        with open(path, "rb") as f:
            conn.sendfile(f)

while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
coproc SERVER { exec python3 "$work/server.py" "$work/big.bin"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
url="http://127.0.0.1:$port/api"

# Runs one download in a fresh directory; prints "seconds kib" of that run.
measure() {
  local name=$1
  shift
  local dir="$work/run-$name"
  rm -rf "$dir" && mkdir "$dir"
  (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt") || {
    echo "$name failed:" >&2
    cat "$work/out.txt" "$work/err.txt" "$work/time.txt" >&2
    exit 1
  }
  local got
  got=$(stat -c %s "$dir/big.bin")
  if [ "$got" -ne "$size" ]; then
    echo "$name saved $got bytes instead of $size" >&2
    exit 1
  fi
  rm -rf "$dir"
  local wall kib cpu
  wall=$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$work/time.txt")
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")
  # m:ss.ss or h:mm:ss to seconds
  echo "$wall" | awk -F: -v kib="$kib" -v cpu="$cpu" \
    '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s, kib, cpu }'
}

declare -A results
tools=(curl vantor-silent vantor-bar)
for ((round = 1; round <= rounds; round++)); do
  for tool in "${tools[@]}"; do
    case $tool in
      curl) line=$(measure "$tool" curl -sS -OJ "$url/uploads/b1/file") ;;
      vantor-silent) line=$(measure "$tool" env -i PATH="$PATH" HOME="$work" VANTOR_ENDPOINT="$url" \
        "$vantor" download -s b1) ;;
      vantor-bar) line=$(measure "$tool" env -i PATH="$PATH" HOME="$work" VANTOR_ENDPOINT="$url" \
        "$vantor" download b1) ;;
    esac
    results[$tool]+="$line"$'\n'
  done
done

printf '%-14s %10s %10s %12s %14s   (median of %d rounds of 1 GiB; peak RSS: the largest)\n' \
  tool seconds "CPU s" "MiB/s" "peak RSS MiB" "$rounds"
for tool in "${tools[@]}"; do
  printf '%s' "${results[$tool]}" | sort -n | awk -v tool="$tool" -v n="$rounds" '
    { if ($2 > peak) peak = $2 }
    NR == int((n + 1) / 2) { s = $1; cpu = $3 }
    END { printf "%-14s %10.2f %10.2f %12.0f %14.1f\n", tool, s, cpu, 1024 / s, peak / 1024 }'
done
