#!/usr/bin/env python3
"""Writes a ZIP archive with Python's zipfile, by default the way a
streaming writer does: on an output it cannot seek, so that every member
carries general purpose bit 3 and a data descriptor (with its signature)
behind its data.

usage: zipfile_writer.py [--file] [--zip64] OUT STUB COMMENT FILE...
  --file   OUT is written as a file that can seek: sizes in the local
           headers, no descriptors
  --zip64  every member through zipfile's force_zip64: a ZIP64 block in its
           local header (on a stream also descriptors with 8-byte sizes)
  STUB     a file written in front of the archive, counted by its offsets
           (as a self-extractor's stub), or "" for none
  COMMENT  the archive comment, may be ""
  FILE     members, named without their directory; names ending in .txt
           are deflated, the others stored
"""
import os
import sys
import zipfile


class Unseekable:
    """An output that tells its position but cannot seek."""

    def __init__(self, f):
        self.f = f

    def write(self, data):
        return self.f.write(data)

    def tell(self):
        return self.f.tell()

    def seek(self, *args):
        raise OSError("not seekable")

    def seekable(self):
        return False

    def flush(self):
        self.f.flush()


def main():
    args = sys.argv[1:]
    seekable = zip64 = False
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--file":
            seekable = True
        elif option == "--zip64":
            zip64 = True
        else:
            sys.exit("unknown option " + option)
    out, stub, comment, files = args[0], args[1], args[2], args[3:]
    with open(out, "wb") as f:
        if stub:
            with open(stub, "rb") as s:
                f.write(s.read())
        with zipfile.ZipFile(f if seekable else Unseekable(f), "w") as z:
            z.comment = comment.encode()
            for name in files:
                method = zipfile.ZIP_DEFLATED if name.endswith(".txt") else zipfile.ZIP_STORED
                if not zip64:
                    z.write(name, os.path.basename(name), compress_type=method)
                    continue
                info = zipfile.ZipInfo.from_file(name, os.path.basename(name))
                info.compress_type = method
                with open(name, "rb") as data, z.open(info, "w", force_zip64=True) as member:
                    member.write(data.read())


if __name__ == "__main__":
    main()
