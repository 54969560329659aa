#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/."""
import io
import os
import struct
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def archive(members, comment=b"", stub=b"", descriptor=False):
    out = io.BytesIO()
    out.write(stub)
    with zipfile.ZipFile(out, "a" if stub else "w", zipfile.ZIP_STORED) as z:
        z.comment = comment
        for name, data in members:
            info = zipfile.ZipInfo(name, (1990, 1, 1, 0, 0, 0))
            z.writestr(info, data)
    data = out.getvalue()
    if descriptor:
        # Bit 3 set in every header, sizes left in place.
        data = bytearray(data)
        for sig, off in ((b"PK\3\4", 6), (b"PK\1\2", 8)):
            at = data.find(sig)
            while at >= 0:
                data[at + off] |= 8
                at = data.find(sig, at + 4)
        data = bytes(data)
    return data


def chopped_stream(members, comment=b""):
    """Marker, local records, directory (disk 0), end record: one segment."""
    plain = archive(members, comment)
    end = plain.rfind(b"PK\5\6")
    cd = struct.unpack_from("<I", plain, end + 16)[0]
    body = bytearray(plain)
    at = cd
    while at < end:
        n, e, c = struct.unpack_from("<HHH", body, at + 28)
        off = struct.unpack_from("<I", body, at + 42)[0]
        struct.pack_into("<I", body, at + 42, off + 4)
        at += 46 + n + e + c
    struct.pack_into("<I", body, end + 16, cd + 4)
    return b"PK\7\x08" + bytes(body)


def zip64():
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "a.txt"), "wb") as f:
            f.write(b"zip64 member\n" * 3)
        subprocess.run(["zip", "-q", "-0", "-fz", "z.zip", "a.txt"], cwd=tmp, check=True)
        with open(os.path.join(tmp, "z.zip"), "rb") as f:
            return f.read()


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


two = [("A.DAT", b"alpha" * 7), ("B.DAT", b"beta" * 11)]
zips = {
    "plain": archive(two),
    "comment": archive(two, b"archive comment"),
    "stub": archive(two, stub=b"MZ" + b"\x90" * 30 + b"PK"),
    "empty": b"PK\5\6" + b"\0" * 18,
    "descriptor": archive(two, descriptor=True),
    "zip64": zip64(),
    "one_empty_member": archive([("E.DAT", b"")]),
}
for name, data in zips.items():
    write("scan_fuzz", name, data)
    write("piece_fuzz", name, data)
write("piece_fuzz", "marker", chopped_stream(two))

stream = chopped_stream(two + [("C.DAT", b"")], b"note")[4:]
write("chopped_fuzz", "one_segment", b"\0" + stream)
for cut in (10, 60, 120):
    write("chopped_fuzz", "two_segments_%d" % cut, b"\1" + struct.pack("<H", cut) + stream)
write("chopped_fuzz", "three_segments", b"\2" + struct.pack("<HH", 40, 70) + stream)

inis = {
    "sizes": b"[SIZES]\r\nP = 30 000\r\nX=1457664\r\nT=123456789\r\nJ=12\r\n",
    "params": b"[params]\r\nc = ano\r\nFTYPE = tx\r\nDRIVE = b:\r\nZ = pp100\r\nV = yes # c\r\n",
    "keys": b"[P]\nK = +C:\\ZIPS;D:\\ARCHIV\nZ = p1x\nZ =\nR=n\r[PATH]\nV=1\n[SIZESX]\nL=y\n",
    "comments": b"# head\r\n[PARAMS] \r\nD = y\r\n\r\n[S]\r\nA=1212928#x\r\n",
}
for name, data in inis.items():
    write("ini_fuzz", name, data)
