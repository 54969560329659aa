#!/usr/bin/env python3
"""Writes a demo archive: a 2 MB member that fits no 1.44 MB diskette and
a few hundred KB of small text and binary members."""
import random
import sys
import zipfile

path = sys.argv[1]
rng = random.Random(1987)
with zipfile.ZipFile(path, "w") as z:
    z.writestr(zipfile.ZipInfo("BIGDATA.BIN", (1995, 6, 1, 12, 0, 0)),
               rng.randbytes(2 * 1024 * 1024), compress_type=zipfile.ZIP_STORED)
    for i in range(40):
        info = zipfile.ZipInfo("DOCS/FILE%02d.TXT" % i, (1995, 6, 1, 12, 0, 0))
        text = "".join(rng.choice("abcdefghij klmnop\r\n") for _ in range(rng.randint(2000, 60000)))
        z.writestr(info, text, compress_type=zipfile.ZIP_DEFLATED)
    for i in range(6):
        info = zipfile.ZipInfo("BIN/PART%d.DAT" % i, (1995, 6, 1, 12, 0, 0))
        z.writestr(info, rng.randbytes(rng.randint(50000, 250000)), compress_type=zipfile.ZIP_STORED)
