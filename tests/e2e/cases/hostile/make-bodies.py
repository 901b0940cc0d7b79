#!/usr/bin/env python3
"""Writes the hostile answer bodies beside this script (run it again after changing it).

- deep.json: an ignored member nested 70,000 arrays deep, then success.
- keys.json: 100,000 ignored top-level keys, then success and one upload.
- chains.json: an ignored chain of 20,000 nested two-key objects, then success and one upload.
- bad-utf8.json: one upload whose texts hold a byte that is not UTF-8 and a lone surrogate.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
UPLOAD = ('{"id":"a1","description":"first","expire":"1d","context":"ctx",'
          '"uploaded":"2023-10-01T11:47:23Z","file":"a.txt","url":"http://x/a1"}')


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


depth = 70000
write("deep.json", ('{"x":' + "[" * depth + "]" * depth + ',"success":true}').encode())
write("keys.json", ("{" + "".join('"k%d":%d,' % (i, i % 10) for i in range(100000)) +
                    '"success":true,"uploads":[' + UPLOAD + "]}").encode())
links = 20000
write("chains.json", ('{"x":' + '{"a":' * links + "0" + ',"b":0}' * links +
                      ',"success":true,"uploads":[' + UPLOAD + "]}").encode())
write("bad-utf8.json", b'{"success":true,"uploads":[{"id":"a1","description":"lone \\ud800 half",'
      b'"expire":"1d","context":"ctx","uploaded":"2023-10-01T11:47:23Z",'
      b'"file":"bad\xffname.txt","url":"http://x/a1"}]}')
