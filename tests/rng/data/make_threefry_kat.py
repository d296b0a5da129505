#!/usr/bin/env python3
"""Writes threefry_kat.txt from Random123's published known-answer vectors.

Source: Debian package librandom123-dev, /usr/share/doc/librandom123-dev/tests/kat_vectors.gz.
Each vector becomes: kind (2 = 2x64, 4 = 4x64, 32 = 2x32), counter words, key words, output words,
one decimal number per line. Run: python3 make_threefry_kat.py   (from this folder)
"""
import gzip

KINDS = {"threefry2x64": 2, "threefry4x64": 4, "threefry2x32": 32}

with gzip.open("/usr/share/doc/librandom123-dev/tests/kat_vectors.gz", "rt") as f, \
        open("threefry_kat.txt", "w") as out:
    out.write("# Random123 kat_vectors (librandom123-dev 1.14.0), 20-round Threefry vectors\n")
    for line in f:
        parts = line.split()
        if len(parts) < 3 or parts[0] not in KINDS or parts[1] != "20":
            continue
        out.write("%d\n" % KINDS[parts[0]])
        for word in parts[2:]:
            out.write("%d\n" % int(word, 16))
