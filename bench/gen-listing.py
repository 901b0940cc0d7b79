#!/usr/bin/env python3
"""Writes a listing answer body with N realistic upload records to standard output.

Every field is present; creation times mix RFC 3339 text (UTC, offsets, fractions) with Unix
seconds (whole and fractional); descriptions carry UTF-8, escapes and the odd line break. The
records come in a scrambled creation order, so the sort has work to do. Deterministic for a given
N, so repeated runs compare the same bytes.
"""
import json
import random
import sys

WORDS = ["holiday", "report", "Quartalsbericht", "données", "写真", "ミーティング", "backup",
         "invoice", "café", "naïve", "résumé", "☃ snow", "emoji 🎉", "draft", "final", "v2"]
EXPIRES = ["asap", "1d", "12h", "1d12h", "30m", "7d", "2h30m", "90s"]
CONTEXTS = ["default", "team-a", "archive", "Straße"]
EXTS = [".tar.gz", ".pdf", ".jpg", ".txt", ".zip", ".mp4"]


def uploaded(rng, second):
    form = rng.randrange(5)
    if form == 0:
        return second
    if form == 1:
        return second + rng.randrange(1, 1000) / 1000
    t = __import__("time").gmtime(second)
    base = "%04d-%02d-%02dT%02d:%02d:%02d" % t[:6]
    if form == 2:
        return base + "Z"
    if form == 3:
        return base + ".%06dZ" % rng.randrange(1000000)
    return base + "+02:00"


def record(rng, i, count):
    second = 1690000000 + (i * 7919) % max(count, 1) * 17
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 6)))
    if i % 11 == 0:
        words += "\nsecond line"
    if i % 13 == 0:
        words += ' with "quotes" & <tags>\t'
    return {
        "type": 0,
        "id": "%016x" % rng.getrandbits(64),
        "expire": rng.choice(EXPIRES),
        "file": "%s-%d%s" % (rng.choice(WORDS[:4]), i, rng.choice(EXTS)),
        "members": None if i % 3 else ["%s/part-%d" % ("dir", k) for k in range(2)],
        "uploaded": uploaded(rng, second),
        "context": rng.choice(CONTEXTS),
        "description": words,
        "url": "https://uploads.example.org/d/%016x" % rng.getrandbits(64),
    }


def main():
    count = int(sys.argv[1])
    rng = random.Random(count)
    out = sys.stdout
    out.write('{"success":true,"message":"","code":200,"uploads":[')
    for i in range(count):
        if i:
            out.write(",")
        # ensure_ascii alternates so that both raw UTF-8 and \u escapes occur.
        out.write(json.dumps(record(rng, i, count), ensure_ascii=(i % 4 == 0),
                             separators=(",", ":")))
    out.write('],"forms":null}')


if __name__ == "__main__":
    main()
