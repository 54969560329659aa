#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/."""
import io
import os
import struct
import subprocess
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def archive(members, comment=b"", stub=b"", descriptor=False, method=zipfile.ZIP_STORED):
    out = io.BytesIO()
    out.write(stub)
    with zipfile.ZipFile(out, "a" if stub else "w", method) as z:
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


def streamed(members, signature=True, comment=b"", stub=b"", counted=True, local_sizes=False,
             plain=()):
    """Stored members with bit 3 and a data descriptor behind the data (12
    bytes, or 16 with its signature), as a streaming writer leaves them;
    members named in `plain` without. A stub in front is counted by the
    offsets, or not (as put there by cat)."""
    out = bytearray(stub)
    base = 0 if counted else len(stub)
    central = bytearray()
    for name, data in members:
        name = name.encode()
        crc, size = zlib.crc32(data), len(data)
        flags = 0 if name.decode() in plain else 8
        offset = len(out) - base
        zeros = flags and not local_sizes
        out += struct.pack("<4sHHHHHIIIHH", b"PK\3\4", 20, flags, 0, 0, 0x2821,
                           0 if zeros else crc, 0 if zeros else size, 0 if zeros else size,
                           len(name), 0) + name + data
        if flags:
            out += (b"PK\7\x08" if signature else b"") + struct.pack("<III", crc, size, size)
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\1\2", 20, 20, flags, 0, 0, 0x2821,
                               crc, size, size, len(name), 0, 0, 0, 0, 0, offset) + name
    cd = len(out) - base
    out += central
    out += struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(members), len(members), len(central),
                       cd, len(comment)) + comment
    return bytes(out)


def forged(data, crc):
    """`data` with four bytes appended that make its CRC-32 `crc`."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = 0xEDB88320 ^ (c >> 1) if c & 1 else c >> 1
        table.append(c)
    reverse = {t >> 24: ((t << 8) ^ i) & 0xFFFFFFFF for i, t in enumerate(table)}
    forward = zlib.crc32(data) ^ 0xFFFFFFFF
    back = crc ^ 0xFFFFFFFF
    for i in (3, 2, 1, 0):
        back = ((back << 8) & 0xFFFFFFFF) ^ reverse[back >> 24] ^ ((forward >> (8 * i)) & 0xFF)
    return data + struct.pack("<I", back)


class Unseekable(io.RawIOBase):
    """An output zipfile cannot seek in: what it writes, kept."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zipfile_stream(members, comment=b""):
    """Python's zipfile on an output it cannot seek: bit 3, signed descriptors."""
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as z:
        z.comment = comment
        for i, (name, data) in enumerate(members):
            info = zipfile.ZipInfo(name, (1990, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
            z.writestr(info, data)
    return bytes(out.data)


def chopped_stream(members, comment=b"", method=zipfile.ZIP_STORED, plain=None):
    """Marker, local records, directory (disk 0), end record: one segment;
    of `plain` when it is given (an archive without ZIP64 offsets)."""
    plain = plain or archive(members, comment, method=method)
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
        # A fixed time and no extra attributes: the same bytes at every run.
        os.utime(os.path.join(tmp, "a.txt"), (631152000, 631152000))
        subprocess.run(["zip", "-q", "-X", "-0", "-fz", "z.zip", "a.txt"], cwd=tmp, check=True,
                       env=dict(os.environ, TZ="UTC"))
        with open(os.path.join(tmp, "z.zip"), "rb") as f:
            return f.read()


def fat12_image(loop=False):
    """A small FAT12 diskette: 48 sectors of 512 bytes, one per cluster, two
    FATs of one sector, 16 root entries; a label, A.TXT, and SUB holding
    B.TXT. With `loop` the chain of SUB ends in itself."""
    sector, total = 512, 48
    image = bytearray(sector * total)
    struct.pack_into("<3s8sHBHBHHBHHHIIBBBI11s8s", image, 0, b"\xEB\x3C\x90", b"FUZZSEED",
                     sector, 1, 1, 2, 16, total, 0xF0, 1, 8, 1, 0, 0, 0, 0, 0x29, 0x1234,
                     b"FUZZ SEED  ", b"FAT12   ")
    image[510:512] = b"\x55\xAA"
    fat = [0xFF0, 0xFFF, 0xFFF, 3 if loop else 0xFFF, 0xFFF]
    packed = bytearray()
    for i in range(0, len(fat), 2):
        a, b = fat[i], fat[i + 1] if i + 1 < len(fat) else 0
        packed += struct.pack("<I", a | b << 12)[:3]
    for copy in (1, 2):
        image[copy * sector:copy * sector + len(packed)] = packed
    root, data = 3 * sector, 4 * sector

    def entry(name, attr, cluster, size):
        return struct.pack("<11sBBBHHHHHHHI", name, attr, 0, 0, 0, 0x2821, 0x2821, 0, 0, 0x2821,
                           cluster, size)

    a, b = b"alpha alpha alpha\r\n", b"beta\n"
    image[root:root + 96] = (entry(b"FUZZ SEED  ", 0x08, 0, 0) + entry(b"A       TXT", 0x20, 2, len(a))
                             + entry(b"SUB        ", 0x10, 3, 0))
    image[data:data + len(a)] = a
    sub = data + sector
    image[sub:sub + 96] = (entry(b".          ", 0x10, 3, 0) + entry(b"..         ", 0x10, 0, 0)
                           + entry(b"B       TXT", 0x20, 4, len(b)))
    image[sub + sector:sub + sector + len(b)] = b
    return bytes(image)


def checked_image(data):
    """`data`, after fsck.fat has found it sound."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "seed.img")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["fsck.fat", "-n", path], check=True, stdout=subprocess.DEVNULL)
    return data


def force_zip64(members):
    """Python's zipfile with force_zip64: a ZIP64 block in every local
    header, whose sizes hold the mark."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members:
            with z.open(zipfile.ZipInfo(name, (1990, 1, 1, 0, 0, 0)), "w", force_zip64=True) as w:
                w.write(data)
    return out.getvalue()


def zip64_archive(members, central_marks=True, local_block=True, zip64_end=True, usize_in_block=None,
                  descriptor=False):
    """Stored members with ZIP64 fields whose values fit: the central
    headers' sizes and offset marked (0xFFFFFFFF) with their values in a
    ZIP64 block, the local headers' sizes likewise, and the end record's
    fields marked with a ZIP64 end record and locator in front of it.
    `usize_in_block` puts another uncompressed size into the central blocks
    (one that does not fit). With `descriptor` each member has bit 3 and a
    24-byte descriptor behind its data, its sizes in the local block too, as
    the splitter writes them into a chopped file."""
    mark = 0xFFFFFFFF
    out, central = bytearray(), bytearray()
    for name, data in members:
        name = name.encode()
        crc, size, offset = zlib.crc32(data), len(data), len(out)
        extra = struct.pack("<HHQQ", 1, 16, size, size) if local_block else b""
        field = mark if local_block else size
        flags = 8 if descriptor else 0
        out += struct.pack("<4sHHHHHIIIHH", b"PK\3\4", 45, flags, 0, 0, 0x2821, crc, field, field,
                           len(name), len(extra)) + name + extra + data
        if descriptor:
            out += struct.pack("<4sIQQ", b"PK\7\x08", crc, size, size)
        usize = size if usize_in_block is None else usize_in_block
        extra = struct.pack("<HHQQQ", 1, 24, usize, size, offset) if central_marks else b""
        fields = (mark, mark, mark) if central_marks else (size, size, offset)
        central += struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\1\2", 45, 45, flags, 0, 0, 0x2821, crc,
                               fields[1], fields[0], len(name), len(extra), 0, 0, 0, 0,
                               fields[2]) + name + extra
    cd, count = len(out), len(members)
    out += central
    if zip64_end:
        record = len(out)
        out += struct.pack("<4sQHHIIQQQQ", b"PK\6\6", 44, 45, 45, 0, 0, count, count,
                           len(central), cd)
        out += struct.pack("<4sIQI", b"PK\6\7", 0, record, 1)
        out += struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, 0xFFFF, 0xFFFF, mark, mark, 0)
    else:
        out += struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, count, count, len(central), cd, 0)
    return bytes(out)


def zipfile_zip64_stream():
    """Python's zipfile with ZIP64 forced on an output it cannot seek: a ZIP64
    block in each local header, bit 3, zero sizes and 24-byte descriptors."""
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as z:
        for i, (name, data) in enumerate(two):
            info = zipfile.ZipInfo(name, (1990, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    return bytes(out.data)


def readable(data):
    """`data`, after zipfile, unzip and 7-Zip have read every member back."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        if z.testzip() is not None:
            raise SystemExit("zipfile finds a bad member in a seed")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "seed.zip")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["unzip", "-tqq", path], check=True)
        subprocess.run(["7z", "t", path], check=True, stdout=subprocess.DEVNULL)
    return data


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
    "force_zip64": force_zip64(two),
    # A stub that holds a local header's signature itself.
    "stub_holding_signature": archive(two, stub=b"MZPK\3\4" + b"\x90" * 40),
    "one_empty_member": archive([("E.DAT", b"")]),
    "deflated": archive([("T.TXT", b"deflated text, deflated text " * 20)] + two,
                        method=zipfile.ZIP_DEFLATED),
}
signed = streamed(two)
first_descriptor = 30 + 5 + len(two[0][1])
zips.update({
    "zipfile_stream": zipfile_stream(two, b"streamed"),
    "descriptor_signed": signed,
    "descriptor_unsigned": streamed(two, signature=False, comment=b"twelve"),
    "descriptor_crc_is_signature": streamed([("F.DAT", forged(b"forged", 0x08074B50))] + two),
    "descriptor_mixed": streamed(two + [("C.DAT", b"gamma" * 5)], plain=("B.DAT",)),
    "descriptor_cat_stub": streamed(two, stub=b"MZ" + b"\x90" * 40, counted=False),
    "descriptor_cut": signed[:first_descriptor + 9],
    "descriptor_wrong_size": signed[:first_descriptor + 8] + b"\xff" + signed[first_descriptor + 9:],
    "descriptor_signature_only": signed[:first_descriptor + 4] + b"\0\0\0\0" + signed[first_descriptor + 8:],
})
# ZIP64 fields whose values fit, and one whose value does not.
zips.update({
    "zip64_fields_fit": readable(zip64_archive(two)),
    "zip64_central_only": readable(zip64_archive(two, local_block=False, zip64_end=False)),
    "zip64_end_record_only": readable(zip64_archive(two, central_marks=False, local_block=False)),
    "zip64_zipfile_stream": readable(zipfile_zip64_stream()),
    "zip64_size_beyond_32_bits": zip64_archive(two, usize_in_block=1 << 32 | 35),
})
for name, data in zips.items():
    write("scan_fuzz", name, data)
    write("piece_fuzz", name, data)
write("piece_fuzz", "marker", chopped_stream(two))

stream = chopped_stream(two + [("C.DAT", b"")], b"note")[4:]
write("chopped_fuzz", "one_segment", b"\0" + stream)
for cut in (10, 60, 120):
    write("chopped_fuzz", "two_segments_%d" % cut, b"\1" + struct.pack("<H", cut) + stream)
write("chopped_fuzz", "three_segments", b"\2" + struct.pack("<HH", 40, 70) + stream)
# Deflated members, the second cut by the segment end in its data.
text = [("T.TXT", b"deflated text, deflated text " * 20), ("U.TXT", bytes(range(256)) * 3)]
stream = chopped_stream(text, method=zipfile.ZIP_DEFLATED)[4:]
write("chopped_fuzz", "deflated_one_segment", b"\0" + stream)
# A ZIP64 block in each local header and 24-byte descriptors.
stream64 = chopped_stream(None, plain=readable(zip64_archive(two, central_marks=False, zip64_end=False,
                                                             descriptor=True)))[4:]
write("chopped_fuzz", "zip64_descriptors", b"\1" + struct.pack("<H", 70) + stream64)
write("chopped_fuzz", "deflated_two_segments", b"\1" + struct.pack("<H", len(stream) // 2) + stream)
# Members with descriptors (and their sizes in the local headers too).
stream = streamed(two, local_sizes=True)
end = stream.rfind(b"PK\5\6")
cd = struct.unpack_from("<I", stream, end + 16)[0]
body = bytearray(stream)
at = cd
while at < end:
    n, e, c = struct.unpack_from("<HHH", body, at + 28)
    struct.pack_into("<I", body, at + 42, struct.unpack_from("<I", body, at + 42)[0] + 4)
    at += 46 + n + e + c
struct.pack_into("<I", body, end + 16, cd + 4)
for cut in (30 + 5 + 35 + 6, 30 + 5 + 35 + 14):  # inside the first descriptor
    write("chopped_fuzz", "descriptor_cut_%d" % cut, b"\1" + struct.pack("<H", cut) + bytes(body))

inis = {
    "sizes": b"[SIZES]\r\nP = 30 000\r\nX=1457664\r\nT=123456789\r\nJ=12\r\n",
    "params": b"[params]\r\nc = ano\r\nFTYPE = tx\r\nDRIVE = b:\r\nZ = pp100\r\nV = yes # c\r\n",
    "keys": b"[P]\nK = +C:\\ZIPS;D:\\ARCHIV\nZ = p1x\nZ =\nR=n\r[PATH]\nV=1\n[SIZESX]\nL=y\n",
    "comments": b"# head\r\n[PARAMS] \r\nD = y\r\n\r\n[S]\r\nA=1212928#x\r\n",
    "types": b"[PARAMS]\nFTYPE = e\n[SIZES]\nF = 730112\nE=2931712\n",
    # A directory list longer than one path: K's field holds several.
    "k_value_270": b"[P]\nK = " + b";".join([b"C:\\ARCHIVES\\" + b"D" * 40] * 6)[:270] + b"\n",
    # A list of 1039 characters (the most a list takes) of two bytes each.
    "k_value_utf8": b"[PARAMS]\nK = C:\\" + "\u010c".encode() * 1036 + b"\n",
    # A line longer than the reader holds.
    "k_value_line_full": b"[PARAMS]\r\nK=+" + b"E:\\" * 400 + b"\r\nV=a\r\n",
}
for name, data in inis.items():
    write("ini_fuzz", name, data)

write("fat_image_fuzz", "small.img", checked_image(fat12_image()))
write("fat_image_fuzz", "directory_chain_loop.img", fat12_image(loop=True))

# A damaged piece taken member by member: the parts that cannot be read
# (a count, then each as a 16-bit offset and an 8-bit length less one) in
# front of the piece. Members long enough to span several units of 512.
def holes(data, *parts):
    out = bytes([len(parts)])
    for at, length in parts:
        out += struct.pack("<HB", at, length - 1)
    return out + data


def wide(n, size):
    return [("M%d.DAT" % i, bytes((i * 37 + j * 11) % 251 for j in range(size))) for i in range(n)]


pieces = {
    "stored": readable(archive(wide(4, 1500), b"piece")),
    "streamed": streamed(wide(3, 1300)),
    "streamed_unsigned": streamed(wide(3, 1300), signature=False),
    "deflated": readable(archive([("T.TXT", b"deflated text, deflated text " * 120)] + wide(2, 1200),
                                 method=zipfile.ZIP_DEFLATED)),
    "stub_by_cat": streamed(wide(3, 1100), stub=b"MZ" + b"\x90" * 600, counted=False),
}
for name, data in pieces.items():
    end = data.rfind(b"PK\5\6")
    cd = struct.unpack_from("<I", data, end + 16)[0]
    if name == "stub_by_cat":
        cd += 602
    write("salvage_fuzz", name, holes(data))
    write("salvage_fuzz", name + "_data", holes(data, (1700, 1)))
    write("salvage_fuzz", name + "_directory", holes(data, (cd + 2, 1)))
    write("salvage_fuzz", name + "_end_record", holes(data, (len(data) - 4, 2)))
    write("salvage_fuzz", name + "_header_and_directory", holes(data, (40, 1), (cd + 60, 1)))


# A worn diskette: the sectors that cannot be read (a count, then each as a
# 16-bit number) in front of the image.
def bad(image, *sectors):
    return bytes([len(sectors)]) + b"".join(struct.pack("<H", s) for s in sectors) + image


small = checked_image(fat12_image())
for name, sectors in {"sound": (), "first_fat": (1,), "second_fat": (2,), "both_fats": (1, 2),
                      "root": (3,), "data": (4,), "boot": (0,)}.items():
    write("worn_image_fuzz", name, bad(small, *sectors))
