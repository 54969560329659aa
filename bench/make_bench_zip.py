#!/usr/bin/env python3
"""Writes BENCH.ZIP for the benchmarks: COUNT stored members of skewed
sizes adding up to about SIZE_MB MiB.

    make_bench_zip.py SIZE_MB COUNT
"""
import os
import random
import sys
import zipfile

total = int(sys.argv[1]) << 20
count = int(sys.argv[2])
rng = random.Random(7)
weights = [rng.random() ** 3 + 0.01 for _ in range(count)]
scale = total / sum(weights)
block = os.urandom(1 << 20)
with zipfile.ZipFile("BENCH.ZIP", "w", zipfile.ZIP_STORED) as z:
    for i, w in enumerate(weights):
        size = max(1, int(w * scale))
        data = (block * (size // len(block) + 1))[:size]
        # Vary the content a little so members differ.
        data = i.to_bytes(4, "little") + data[4:]
        z.writestr("DIR%02d/FILE%05d.DAT" % (i % 37, i), data)
