#!/usr/bin/env python3
"""A loopback HTTP server that reads upload bodies and throws them away.

Serves one connection at a time on 127.0.0.1 at the port given (0: any free port, printed on the
first line of standard output), until killed or until an hour passes without a connection. Every request is answered with a small JSON
envelope once its whole body has arrived, by Content-Length or by the end of its chunked framing.
"""
import socket
import sys

ANSWER = b'{"success":true,"uploads":[]}'
REPLY = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
         b"Connection: close\r\n\r\n%s" % (len(ANSWER), ANSWER))
CHUNKED_END = b"\r\n0\r\n\r\n"


def serve(connection):
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    head = b""
    while b"\r\n\r\n" not in head:
        got = connection.recv(65536)
        if not got:
            return
        head += got
    head, _, rest = head.partition(b"\r\n\r\n")
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    if b"content-length" in fields:
        left = int(fields[b"content-length"]) - len(rest)
        while left > 0:
            got = connection.recv_into(view, min(len(buffer), left))
            if not got:
                return
            left -= got
    elif fields.get(b"transfer-encoding", b"").lower() == b"chunked":
        # Only the tail matters: the body ends with the last chunk and the blank line.
        tail = bytes(rest[-len(CHUNKED_END):])
        while not tail.endswith(CHUNKED_END) and not (rest == b"0\r\n\r\n"):
            got = connection.recv_into(view)
            if not got:
                return
            tail = (tail + bytes(view[max(0, got - len(CHUNKED_END)):got]))[-len(CHUNKED_END):]
    connection.sendall(REPLY)


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    listener.settimeout(3600)
    print(listener.getsockname()[1], flush=True)
    while True:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            return
        connection.settimeout(None)
        with connection:
            serve(connection)


if __name__ == "__main__":
    main()
