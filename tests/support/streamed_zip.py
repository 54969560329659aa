#!/usr/bin/env python3
"""Writes a ZIP archive the way a streaming writer does: Python's zipfile
on an output it cannot seek, so that every member carries general purpose
bit 3 and a data descriptor (with its signature) behind its data.

usage: streamed_zip.py OUT STUB COMMENT FILE...
  STUB     a file written in front of the archive, counted by its offsets
           (as a self-extractor's stub), or "" for none
  COMMENT  the archive comment, may be ""
  FILE     members; names ending in .txt are deflated, the others stored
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
    out, stub, comment, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with open(out, "wb") as f:
        if stub:
            with open(stub, "rb") as s:
                f.write(s.read())
        with zipfile.ZipFile(Unseekable(f), "w") as z:
            z.comment = comment.encode()
            for name in files:
                method = zipfile.ZIP_DEFLATED if name.endswith(".txt") else zipfile.ZIP_STORED
                z.write(name, os.path.basename(name), compress_type=method)


if __name__ == "__main__":
    main()
