#!/usr/bin/env python3
"""Writes BENCH.ZIP for the benchmarks: COUNT stored members of skewed
sizes adding up to about SIZE_MB MiB. With "deflated" the members are text
over 16 letters, deflated (level 1) to about SIZE_MB MiB in all. "small"
writes 32,767 stored members of 1 KB (the most a piece set holds) in 37
directories instead.

    make_bench_zip.py SIZE_MB COUNT [deflated]
    make_bench_zip.py small
"""
import os
import random
import sys
import zipfile

if sys.argv[1:] == ["small"]:
    block = os.urandom(1024)
    with zipfile.ZipFile("BENCH.ZIP", "w", zipfile.ZIP_STORED) as z:
        for i in range(32767):
            z.writestr("D%02d/F%05d.DAT" % (i % 37, i), i.to_bytes(4, "little") + block[4:])
    sys.exit(0)

total = int(sys.argv[1]) << 20
count = int(sys.argv[2])
deflated = len(sys.argv) > 3 and sys.argv[3] == "deflated"
rng = random.Random(7)
weights = [rng.random() ** 3 + 0.01 for _ in range(count)]
block = os.urandom(1 << 20)
if deflated:
    # Four bits of entropy a byte, which deflate at level 1 keeps to about
    # 0.62 of the text.
    block = bytes(0x61 + (b & 15) for b in block)
    total = int(total / 0.62)
scale = total / sum(weights)
method = zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED
with zipfile.ZipFile("BENCH.ZIP", "w", method, compresslevel=1 if deflated else None) as z:
    for i, w in enumerate(weights):
        size = max(1, int(w * scale))
        data = (block * (size // len(block) + 1))[:size]
        # Vary the content a little so members differ.
        data = i.to_bytes(4, "little") + data[4:]
        z.writestr("DIR%02d/FILE%05d.DAT" % (i % 37, i), data)
