#!/usr/bin/env bash
# Uploads a sparse file (20 GB by default: holes, so no disk is used) to a loopback server that
# reads and discards every byte, and reports the wall time and the client's peak resident set
# (GNU time). The peak must stay flat whatever the size: run it with 1G and with 20G and compare.
#
#   bench/sparse_upload.sh [build-dir] [size] [-s]
#
# size takes truncate's suffixes (20G, 512M). With -s the upload is silent (a counted body);
# without it the bar is drawn and the body is chunked.
set -euo pipefail

build=${1:-build}
size=${2:-20G}
silent=${3:-}
[ -x "$build/vantor" ] || { echo "no $build/vantor; build first" >&2; exit 1; }
vantor=$(realpath "$build/vantor")
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }

work=$(mktemp -d /tmp/vantor-sparse-XXXXXX)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s "$size" "$work/big.bin"

# A discarding HTTP/1.1 server on a free loopback port; it stops by itself after an hour.
cat >"$work/discard.py" <<'EOF'
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
listener.settimeout(3600)
print(listener.getsockname()[1], flush=True)
answer = b'{"success":true,"code":200,"uploads":[]}'
while True:
    conn, _ = listener.accept()
    conn.settimeout(120)
    data = b""
    while b"\r\n\r\n" not in data:
        data += conn.recv(65536)
    head, rest = data.split(b"\r\n\r\n", 1)
    fields = dict(line.split(b":", 1) for line in head.split(b"\r\n")[1:] if b":" in line)
    fields = {k.strip().lower(): v.strip() for k, v in fields.items()}
    total = len(rest)
    if b"content-length" in fields:
        length = int(fields[b"content-length"])
        while total < length:
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            total += len(chunk)
    else:
        # Chunked: discard until the last chunk's marker arrives.
        tail = rest[-16:]
        while not tail.endswith(b"\r\n0\r\n\r\n") and tail != b"0\r\n\r\n":
            chunk = conn.recv(1 << 20)
            if not chunk:
                break
            total += len(chunk)
            tail = (tail + chunk)[-16:]
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n%s" % (len(answer), answer))
    conn.close()
    print("received", total, "body bytes", file=sys.stderr, flush=True)
EOF
coproc SERVER { exec timeout 3600 python3 "$work/discard.py" 2>"$work/server.log"; }
server=$SERVER_PID
read -r port <&"${SERVER[0]}"

args=(-r 0 -p "http://127.0.0.1:$port/api")
[ "$silent" = "-s" ] && args+=(-s)
(cd "$work" && /usr/bin/time -v "$vantor" "${args[@]}" upload big.bin >"$work/out" 2>"$work/err") || {
  echo "upload failed:" >&2
  tail -c 2000 "$work/err" >&2
  exit 1
}
echo "size: $size"
grep -E 'Elapsed \(wall clock\)|Maximum resident set size' "$work/err" | sed 's/^[[:space:]]*//'
