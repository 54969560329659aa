#!/usr/bin/env python3
"""Paired timing for the benchmarks: runs command A and command B in turn
(A B A B ...), PAIRS times each. Before every timed run its clean-up
command removes what the previous run wrote and a sync (not timed) lets the
write-back of earlier runs finish. Wall time is taken around the command;
peak RSS comes from /usr/bin/time -v. Prints each pair, then the medians
of A, of B and of the ratios B/A, and the highest peak RSS of each.

    pairs.py PAIRS LABEL_A CLEAN_A CMD_A LABEL_B CLEAN_B CMD_B
    pairs.py --table CSV

Commands and clean-ups are shell command lines run in the current
directory; standard input is /dev/null unless STDIN names a file. With
PAIRS_CSV set, one line "label_a,label_b,median_a,median_b,ratio,rss_a,rss_b"
is appended to that file; --table prints the lines of such a file as a
Markdown table, which closes the output of a benchmark.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed(clean, cmd):
    subprocess.run(clean, shell=True, check=True)
    subprocess.run(["sync"], check=True)
    stdin_name = os.environ.get("STDIN", "/dev/null")
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, \
            open(stdin_name, "rb") as stdin, \
            tempfile.TemporaryFile() as log:
        t0 = time.perf_counter()
        rc = subprocess.run(["/usr/bin/time", "-v", "-o", tf.name, "sh", "-c", cmd],
                            stdin=stdin, stdout=log, stderr=subprocess.STDOUT).returncode
        wall = time.perf_counter() - t0
        if rc != 0:
            log.seek(0)
            sys.stderr.write(log.read().decode(errors="replace")[-2000:])
            sys.exit("failed (%d): %s" % (rc, cmd))
        rss = 0
        for line in tf.read().splitlines():
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1])
    return wall, rss


def table(csv):
    print()
    print("| A | B | A median s | B median s | B / A (median of pairs) | A peak RSS KiB | B peak RSS KiB |")
    print("|---|---|---|---|---|---|---|")
    with open(csv) as f:
        for line in f:
            print("| %s |" % " | ".join(line.rstrip("\n").split(",")))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--table":
        table(sys.argv[2])
        return
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    pairs = int(sys.argv[1])
    label_a, clean_a, cmd_a, label_b, clean_b, cmd_b = sys.argv[2:]
    walls_a, walls_b, ratios = [], [], []
    rss_a = rss_b = 0
    for i in range(pairs):
        wa, ra = timed(clean_a, cmd_a)
        wb, rb = timed(clean_b, cmd_b)
        walls_a.append(wa)
        walls_b.append(wb)
        ratios.append(wb / wa if wa > 0 else float("inf"))
        rss_a, rss_b = max(rss_a, ra), max(rss_b, rb)
        print("  pair %d: %-12s %8.4f s   %-12s %8.4f s   ratio %.2f" %
              (i + 1, label_a, wa, label_b, wb, ratios[-1]), flush=True)
    ma, mb, mr = (statistics.median(x) for x in (walls_a, walls_b, ratios))
    print("%-12s median %8.4f s   peak RSS %7d KiB" % (label_a, ma, rss_a))
    print("%-12s median %8.4f s   peak RSS %7d KiB" % (label_b, mb, rss_b))
    print("%s / %s: median of %d ratios %.2f" % (label_b, label_a, pairs, mr))
    csv = os.environ.get("PAIRS_CSV")
    if csv:
        with open(csv, "a") as f:
            f.write("%s,%s,%.4f,%.4f,%.2f,%d,%d\n" % (label_a, label_b, ma, mb, mr, rss_a, rss_b))


if __name__ == "__main__":
    main()
