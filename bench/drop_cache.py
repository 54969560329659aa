#!/usr/bin/env python3
"""Drops files from the page cache, so that the next run reads them from
the disk: each file is written back (fsync) and then given up with
posix_fadvise(POSIX_FADV_DONTNEED), which the kernel honours for clean
pages. With --check, prints how much of each file is still cached
afterwards (from fincore, when util-linux has it).

    drop_cache.py [--check] FILE...
"""
import os
import shutil
import subprocess
import sys


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    for name in args:
        fd = os.open(name, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)
    if check and shutil.which("fincore"):
        subprocess.run(["fincore", *args], check=True)


if __name__ == "__main__":
    main()
