#!/usr/bin/env python3
"""A tiny loopback HTTP server for benchmarks: every request gets the same answer body.

Usage: answer-server.py BODY_FILE PORT_FILE [IDLE_SECONDS]

Binds 127.0.0.1 on a free port and writes the port number to PORT_FILE. Any request body is read
and dropped; the answer is 200 with the file's bytes (sent with sendfile) and a Content-Length.
One connection at a time, closed after the answer. Stops by itself after IDLE_SECONDS (default
30) without a request.
"""
import os
import socket
import sys


def serve(body_path, port_file, idle):
    size = os.path.getsize(body_path)
    head = ("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % size).encode()
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listener.settimeout(idle)
        with open(port_file + ".tmp", "w") as f:
            f.write(str(listener.getsockname()[1]))
        os.replace(port_file + ".tmp", port_file)
        with open(body_path, "rb") as body:
            while True:
                try:
                    conn, _ = listener.accept()
                except socket.timeout:
                    return
                with conn:
                    conn.settimeout(idle)
                    try:
                        answer(conn, body, head)
                    except OSError:
                        pass


def answer(conn, body, head):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    headers, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in headers.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return
        rest += chunk
    conn.sendall(head)
    body.seek(0)
    conn.sendfile(body)
    conn.shutdown(socket.SHUT_WR)


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 30.0)
