#!/usr/bin/env python3
"""Kill sweep over writes onto diskette images.

Runs a scenario (a split onto a changer of 360 KB images, or one doscmd
command on an image that already holds files) once whole and counts with
strace the write calls of each process: the program itself and every COPY
it starts. Then it runs the scenario again for every process, every write
call and every N, with that process alone killed at its N-th call of that
kind by `strace -e inject=CALL:signal=KILL:when=N`. After each run:

  - every image passes `fsck.fat -n` (clean), or it reports lost clusters
    and nothing else (lost), or only a volume label that boot sector and
    root directory do not agree on and that `fsck.fat -a` repairs without
    loss (label: afterwards the image is clean, both copies hold the label
    the root directory held, or the boot sector's when the root held none,
    and every file is as it was), or anything else (bad; a label that the
    repair loses or changes, and a 0-byte or half-formatted image under
    its real name, are bad too);
  - every file that was complete before the kill is there with its
    content: what the image held at the start (but the file the command
    works on) and what each COPY that ended wrote (else damaged);
  - the file being written is absent, empty, its old content or its new
    one (else partial); a file renamed is under one of its names, or, moved
    to another directory, lost clusters (counted apart);
  - files beside the images (a temporary a kill left) are counted.

--tree kills with `strace -f -e inject=CALL:signal=KILL:when=N` over the
whole process tree instead (strace counts each process on its own, so the
first process to make its N-th such call dies); it checks the images and
the files of the start.

Prints one line per process and call and a total; exits 1 when a run left
a bad image or a damaged or partial file, 77 when a tool is missing.

  tests/faults/kill_sweep.py --bin build/bin                    # every scenario
  tests/faults/kill_sweep.py --bin build/bin --scenario copy-over --calls pwrite64
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

WRITE_CALLS = ["pwrite64", "pwritev", "write", "writev", "fsync", "fdatasync", "ftruncate",
               "rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat",
               "copy_file_range"]


def sh(args, **kw):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def must(args):
    r = sh(args)
    if r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(args), r.returncode, r.stdout.decode(errors="replace")))


# ------------------------------------------------------------------ images

LOST = re.compile(r"^Reclaimed \d+ unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.$")
NOISE = re.compile(r"^(fsck\.fat .*|Leaving filesystem unchanged\.|.*: \d+ files, \d+/\d+ clusters|)$")
LABEL = re.compile(r"label", re.I)


def fsck(image, scratch):
    """('clean'|'lost'|'label'|'bad', the lines that tell why); a label
    finding is 'label' only when label_repaired() holds, else 'bad'."""
    if os.path.getsize(image) == 0:
        return "bad", ["0-byte image"]
    r = sh(["fsck.fat", "-n", image])
    lines = [l.strip() for l in r.stdout.decode(errors="replace").splitlines()]
    if r.returncode not in (0, 1):
        return "bad", ["fsck.fat ended with %d" % r.returncode] + lines
    rest = [l for l in lines if not NOISE.match(l) and not LOST.match(l)]
    if not rest:
        return ("clean", []) if r.returncode == 0 else ("lost", [l for l in lines if LOST.match(l)])
    if all(LABEL.search(l) for l in rest):
        why = label_repaired(image, scratch)
        return ("label", rest) if why is None else ("bad", rest + [why])
    return "bad", rest


def labels(image):
    """(boot sector's label, root directory's label) of a FAT12/16 image,
    each None when there is none."""
    with open(image, "rb") as f:
        boot = f.read(512)
        bps = int.from_bytes(boot[11:13], "little")
        first = (int.from_bytes(boot[14:16], "little") + boot[16] * int.from_bytes(boot[22:24], "little")) * bps
        f.seek(first)
        root = f.read(int.from_bytes(boot[17:19], "little") * 32)
    in_boot = boot[43:54] if boot[38] == 0x29 and boot[43:54] != b"NO NAME    " else None
    in_root = None
    for at in range(0, len(root), 32):
        entry = root[at:at + 32]
        if entry[0] == 0:
            break
        if entry[0] != 0xE5 and entry[11] & 0x08 and (entry[11] & 0x0F) != 0x0F:   # a label, no long name
            in_root = entry[:11]
            break
    return in_boot, in_root


def label_repaired(image, scratch):
    """None when `fsck.fat -a` repairs the image's label finding without
    loss; else what it lost."""
    copy = scratch + ".img"
    shutil.copyfile(image, copy)
    try:
        boot, root = labels(image)
        want = root if root is not None else boot
        sh(["fsck.fat", "-a", copy])
        if sh(["fsck.fat", "-n", copy]).returncode != 0:
            return "not clean after fsck.fat -a"
        after = labels(copy)
        if want is None or after != (want, want):
            return "label %r lost or changed by the repair: %r" % (want, after)
        if files_of(copy, scratch + ".file") != files_of(image, scratch + ".file"):
            return "files changed by the repair"
        return None
    finally:
        os.unlink(copy)


def files_of(image, scratch):
    """{PATH: bytes} of the files on an image (DOS paths in upper case),
    each read on its own so that one broken chain hides no other file."""
    out = {}
    r = sh(["mdir", "-/", "-b", "-a", "-i", image, "::"])
    for line in r.stdout.decode(errors="replace").splitlines():
        if not line.startswith("::/") or line.endswith("/"):
            continue
        if os.path.exists(scratch):
            os.unlink(scratch)
        if sh(["mcopy", "-n", "-i", image, line, scratch]).returncode == 0 and os.path.exists(scratch):
            with open(scratch, "rb") as f:
                out[line[3:].replace("/", "\\").upper()] = f.read()
    return out


# ------------------------------------------------------------------ scenarios

def random_bytes(seed, n):
    return random.Random(seed).randbytes(n)


def random_zip(path, sizes, stem, seed):
    with zipfile.ZipFile(path, "w") as z:
        for i, n in enumerate(sizes):
            z.writestr("%s%d.dat" % (stem, i), random_bytes(seed * 100 + i, n))


class Split:
    """Two archives onto 360 KB images the changer makes: PKUNZIP.EXE on
    every diskette (copied once more onto the diskette the second archive
    continues on), the second archive's first piece beside the first one's
    last piece, a member chopped over two labelled diskettes."""
    name = "split"
    program = "dorvanek"
    args = ["/XA:", "FIRST.ZIP", "SECOND.ZIP"]
    keys = b"pp\rnn\r\r\rr" + b"\r" * 12
    target = None
    renamed = None

    def prepare(self, work):
        os.makedirs(os.path.join(work, "set"))
        os.makedirs(os.path.join(work, "BIN"))
        random_zip(os.path.join(work, "FIRST.ZIP"), [200000, 180000], "f", 7)
        random_zip(os.path.join(work, "SECOND.ZIP"), [150000, 500000, 60000], "s", 8)
        with open(os.path.join(work, "BIN", "PKUNZIP.EXE"), "wb") as f:
            f.write(random_bytes(9, 3000))

    def env(self, work):
        return {"DOS_DRIVE_A": os.path.join(work, "set", "disk##.img"),
                "PATH": os.path.join(work, "BIN") + ":" + os.environ.get("PATH", "")}


class DosCommand:
    """doscmd /C `line` on a 360 KB image made by mkfs.fat and mtools that
    holds files in the root (one with a long name) and a subdirectory whose
    first cluster is full. `target` is the file the command writes,
    `renamed` the old and new name of the file it renames."""
    program = "doscmd"
    keys = b""

    def __init__(self, name, line, target=None, renamed=None):
        self.name = name
        self.args = ["/C", line]
        self.target = target
        self.renamed = renamed

    def prepare(self, work):
        os.makedirs(os.path.join(work, "set"))
        image = os.path.join(work, "set", "disk01.img")
        must(["mkfs.fat", "-C", "-F", "12", image, "360"])
        host = os.path.join(work, "h.bin")

        def put(dos, seed, n):
            with open(host, "wb") as f:
                f.write(random_bytes(seed, n))
            must(["mcopy", "-o", "-i", image, host, "::" + dos])
        put("ROOTA.BIN", 1, 40000)
        put("ROOTB.BIN", 2, 70000)
        put("Long name.txt", 3, 5000)
        must(["mmd", "-i", image, "::SUB"])
        # 30 files and the dot entries fill SUB's first 1024-byte cluster.
        for i in range(30):
            put("SUB/F%02d.BIN" % i, 10 + i, 700 + i)
        os.unlink(host)
        with open(os.path.join(work, "NEW.BIN"), "wb") as f:
            f.write(random_bytes(4, 90000))

    def env(self, work):
        return {"DOS_DRIVE_A": os.path.join(work, "set", "disk01.img")}


SCENARIOS = {s.name: s for s in [
    Split(),
    DosCommand("copy-new", "copy NEW.BIN A:\\NEW.BIN", target="NEW.BIN"),
    DosCommand("copy-over", "copy /Y NEW.BIN A:\\ROOTB.BIN", target="ROOTB.BIN"),
    DosCommand("copy-subdir", "copy NEW.BIN A:\\SUB\\NEW.BIN", target="SUB\\NEW.BIN"),
    DosCommand("ren", "ren A:\\ROOTA.BIN ROOTC.BIN", renamed=("ROOTA.BIN", "ROOTC.BIN")),
    DosCommand("move", "move A:\\ROOTA.BIN A:\\SUB", renamed=("ROOTA.BIN", "SUB\\ROOTA.BIN")),
]}

# ------------------------------------------------------------------ runs

# The interpreter the program under test starts (COMSPEC). Each COPY is
# numbered, its image, destination and exit status logged and its source
# kept; the COPY named by SWEEP_CHILD runs under strace, killed at its
# SWEEP_N-th SWEEP_CALL; with SWEEP_COUNT each COPY's calls are logged.
WRAPPER = r"""#!/bin/sh
set -f
k=0
case "$2" in [Cc][Oo][Pp][Yy]" "*)
  k=$(( $(cat "$SWEEP_DIR/copies" 2>/dev/null || echo 0) + 1 ))
  echo $k > "$SWEEP_DIR/copies"
  src= dest=
  for w in $2; do
    case "$w" in [Cc][Oo][Pp][Yy]|/*) ;; *) if [ -z "$src" ]; then src=$w; else dest=$w; fi ;; esac
  done
  p=$(printf '%s' "$src" | sed -e 's/^[Cc]://' -e 's/\\/\//g')
  cp "$DOS_DRIVE_C/$p" "$SWEEP_DIR/src.$k"
  printf 'start %s %s|%s|%s\n' $k "$DOS_DRIVE_A" "$dest" "${p##*/}" >> "$SWEEP_DIR/log" ;;
esac
if [ -n "$SWEEP_TREE" ]; then
  exec "$SWEEP_DOSCMD" "$@"
elif [ "$k" != 0 ] && [ -n "$SWEEP_COUNT" ]; then
  strace -qq -o "$SWEEP_DIR/count.$k" -e trace="$SWEEP_COUNT" "$SWEEP_DOSCMD" "$@"; rc=$?
elif [ "$k" != 0 ] && [ "$k" = "$SWEEP_CHILD" ]; then
  strace -qq -o /dev/null -e trace="$SWEEP_CALL" -e inject="$SWEEP_CALL":signal=KILL:when="$SWEEP_N" \
    "$SWEEP_DOSCMD" "$@"; rc=$?
  [ $rc = 137 ] && touch "$SWEEP_DIR/killed"
else
  "$SWEEP_DOSCMD" "$@"; rc=$?
fi
[ "$k" != 0 ] && echo "end $k $rc" >> "$SWEEP_DIR/log"
exit $rc
"""


class Copy:
    """One COPY of a run: its number, image, DOS path written, source
    bytes and exit status (None when unknown)."""

    def __init__(self, k, image, dest, src):
        self.k, self.image, self.dest, self.src, self.rc = k, image, dest, src, None


class Runner:
    def __init__(self, bindir, scenario, base):
        self.bin = bindir
        self.s = scenario
        self.work = os.path.join(base, "w")
        self.ctl = os.path.join(base, "ctl")
        self.wrapper = os.path.join(base, "comspec.sh")
        with open(self.wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(self.wrapper, 0o755)

    def fresh(self):
        """The start state again, copied from the one made once."""
        template = self.work + ".start"
        if not os.path.exists(template):
            os.makedirs(template)
            self.s.prepare(template)
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.ctl, ignore_errors=True)
        shutil.copytree(template, self.work)
        os.makedirs(self.ctl)

    def run(self, prefix=(), extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DOS_", "SWEEP_", "COMSPEC"))}
        env.update({"DOS_DRIVE_C": self.work, "DOS_CWD": "C:\\", "SOURCE_DATE_EPOCH": "946684800",
                    "SWEEP_DIR": self.ctl, "SWEEP_DOSCMD": os.path.join(self.bin, "doscmd"),
                    "COMSPEC": self.wrapper, "ASAN_OPTIONS": "detect_leaks=0"})
        env.update(self.s.env(self.work))
        env.update(extra or {})
        cmd = list(prefix) + [os.path.join(self.bin, self.s.program)] + self.s.args
        r = subprocess.run(cmd, cwd=self.work, env=env, input=self.s.keys, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        self.last_out = r.stdout.decode(errors="replace")
        return r.returncode, self.last_out

    def images(self):
        d = os.path.join(self.work, "set")
        return sorted(n for n in os.listdir(d) if n.endswith(".img"))

    def strays(self):
        """Host files beside the images (a temporary left by a kill)."""
        d = os.path.join(self.work, "set")
        return sorted(n for n in os.listdir(d) if not n.endswith(".img"))

    def state(self):
        """{image name: {path: bytes}}."""
        d = os.path.join(self.work, "set")
        return {n: files_of(os.path.join(d, n), os.path.join(self.ctl, "x")) for n in self.images()}

    def copies(self):
        out = {}
        p = os.path.join(self.ctl, "log")
        for line in open(p) if os.path.exists(p) else []:
            word, k, rest = line.rstrip("\n").split(" ", 2)
            k = int(k)
            if word == "start":
                image, dest, name = rest.split("|")
                dest = dest.strip('"').upper().split(":", 1)[-1].lstrip("\\")
                if not dest or dest.endswith("\\"):
                    dest += name.upper()
                with open(os.path.join(self.ctl, "src.%d" % k), "rb") as f:
                    out[k] = Copy(k, os.path.basename(image), dest, f.read())
            else:
                out[k].rc = int(rest)
        return [out[k] for k in sorted(out)]


def count_calls(path):
    counts = {}
    for line in open(path, errors="replace") if os.path.exists(path) else []:
        m = re.match(r"^(\w+)\(", line)
        if m:
            counts[m.group(1)] = counts.get(m.group(1), 0) + 1
    return counts


# ------------------------------------------------------------------ checks

class Tally:
    FIELDS = ["runs", "killed", "images", "clean", "lost", "label", "bad", "damaged", "partial", "strays",
              "moved_lost"]

    def __init__(self):
        self.n = dict.fromkeys(self.FIELDS, 0)
        self.samples = []

    def note(self, text):
        if len(self.samples) < 30:
            self.samples.append(text)

    def add(self, other):
        for f in self.FIELDS:
            self.n[f] += other.n[f]
        for s in other.samples:
            self.note(s)


# The splitter's word for a diskette whose copies did not read back: it
# removes them there ("A:\\X A:\\Y") and writes them onto another one.
FAULTY = re.compile(r"je vadna; znovu zapisu na jinou:(.*)$", re.M)


def check(runner, start, tally, what, out):
    """Checks the images after a killed run against the start state; `out`
    is what the run printed."""
    s = runner.s
    state = runner.state()
    for image in runner.images():
        tally.n["images"] += 1
        verdict, lines = fsck(os.path.join(runner.work, "set", image), os.path.join(runner.ctl, "repair"))
        tally.n[verdict] += 1
        if verdict in ("bad", "label"):
            tally.note("%s: %s %s: %s" % (what, image, verdict, " | ".join(lines[:4])))
    # Which contents each file may have, and which files must be there.
    allowed, needed = {}, {}
    for image, files in start.items():
        for path, data in files.items():
            allowed[(image, path)] = {data}
            needed[(image, path)] = data
    for p in (s.target,) + tuple(s.renamed or ()):
        if p is None:
            continue
        key = ("disk01.img", p)
        needed.pop(key, None)
        allowed.setdefault(key, set()).add(b"")
        if s.target:
            with open(os.path.join(runner.work, "NEW.BIN"), "rb") as f:
                allowed[key].add(f.read())
        else:
            allowed[key] = {start["disk01.img"][s.renamed[0]]}
    copies = runner.copies()
    for c in copies:
        key = (c.image, c.dest)
        allowed.setdefault(key, set()).update({b"", c.src})
        if c.rc == 0:
            needed[key] = c.src
            allowed[key] = {c.src}
        else:
            needed.pop(key, None)
    # The copies the splitter took back from the diskette of a COPY that
    # failed may be gone there.
    for c in copies:
        if c.rc != 0:
            for m in FAULTY.finditer(out):
                for name in m.group(1).split():
                    needed.pop((c.image, name.split(":", 1)[-1].lstrip("\\").upper()), None)
    for (image, path), data in needed.items():
        if state.get(image, {}).get(path) != data:
            tally.n["damaged"] += 1
            tally.note("%s: %s %s %s" % (what, image, path,
                                          "missing" if path not in state.get(image, {}) else "changed"))
    if s.renamed:
        # Moved to another directory, the file may be lost clusters for a
        # moment (counted apart); it is never under both names.
        data = start["disk01.img"][s.renamed[0]]
        names = [p for p in s.renamed if state.get("disk01.img", {}).get(p) == data]
        across = os.path.dirname(s.renamed[0].replace("\\", "/")) != os.path.dirname(s.renamed[1].replace("\\", "/"))
        if not names and across:
            tally.n["moved_lost"] += 1
        elif len(names) != 1:
            tally.n["damaged"] += 1
            tally.note("%s: the renamed file is %s" % (what, "lost" if not names else "there twice"))
    for image, files in state.items():
        for path, data in files.items():
            if data not in allowed.get((image, path), {b""}):
                tally.n["partial"] += 1
                tally.note("%s: %s %s partial (%d bytes)" % (what, image, path, len(data)))
    tally.n["strays"] += len(runner.strays())


def sweep(runner, calls, stride, limit, tree, procs):
    runner.fresh()
    start = runner.state()
    count = os.path.join(runner.ctl, "count.main")
    rc, out = runner.run(prefix=["strace", "-qq", "-o", count, "-e", "trace=" + ",".join(calls)],
                         extra={"SWEEP_COUNT": ",".join(calls)})
    if rc != 0:
        raise SystemExit("%s: the whole run failed (%d):\n%s" % (runner.s.name, rc, out))
    roles = [("main", count_calls(count))]
    roles += [("copy%d" % c.k, count_calls(os.path.join(runner.ctl, "count.%d" % c.k))) for c in runner.copies()]
    if tree:
        most = {}
        for _, counts in roles:
            for call, n in counts.items():
                most[call] = max(most.get(call, 0), n)
        roles = [("tree", most)]
    if procs:
        roles = [r for r in roles if r[0] in procs]
    rows = []
    for role, counts in roles:
        for call in calls:
            total = counts.get(call, 0)
            if not total:
                continue
            t = Tally()
            for n in range(1, min(total, limit) + 1, stride):
                runner.fresh()
                inject = ["-e", "trace=" + call, "-e", "inject=%s:signal=KILL:when=%d" % (call, n)]
                if role == "tree":
                    log = os.path.join(runner.ctl, "tree.log")
                    runner.run(prefix=["strace", "-f", "-q", "-o", log] + inject, extra={"SWEEP_TREE": "1"})
                    landed = "killed by SIGKILL" in open(log, errors="replace").read()
                elif role == "main":
                    rc, _ = runner.run(prefix=["strace", "-qq", "-o", "/dev/null"] + inject)
                    landed = rc in (-9, 137)
                else:
                    runner.run(extra={"SWEEP_CHILD": role[4:], "SWEEP_CALL": call, "SWEEP_N": str(n)})
                    landed = os.path.exists(os.path.join(runner.ctl, "killed"))
                t.n["runs"] += 1
                out = runner.last_out
                if landed:
                    t.n["killed"] += 1
                    check(runner, start, t, "%s %s %s #%d" % (runner.s.name, role, call, n), out)
            rows.append((role, call, total, t))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="directory holding dorvanek and doscmd")
    ap.add_argument("--scenario", action="append", choices=list(SCENARIOS),
                    help="scenario to sweep (repeatable; default: all)")
    ap.add_argument("--calls", default=",".join(WRITE_CALLS), help="write calls to kill at")
    ap.add_argument("--stride", type=int, default=1, help="every STRIDE-th N only")
    ap.add_argument("--limit", type=int, default=1 << 30, help="N up to LIMIT per process and call")
    ap.add_argument("--proc", help="processes to kill, as the table names them (main,copy2,...; default: all)")
    ap.add_argument("--tree", action="store_true", help="strace -f over the whole process tree")
    ap.add_argument("--work", help="scratch directory (default: a temporary one, removed)")
    a = ap.parse_args()
    for tool in ("strace", "fsck.fat", "mkfs.fat", "mcopy", "mdir", "mmd"):
        if not shutil.which(tool):
            print("kill_sweep: %s is not installed" % tool)
            return 77
    calls = [c for c in a.calls.split(",") if c]
    base = a.work or tempfile.mkdtemp(prefix="kill_sweep.")
    total = Tally()
    head = ("scenario", "proc", "call", "calls", "runs", "killed", "images", "clean", "lost", "label", "bad",
            "damaged", "strays")
    row = "%-12s %-6s %-9s %5s %5s %6s %6s %6s %5s %5s %4s %7s %6s"
    print(row % head)
    try:
        for name in a.scenario or list(SCENARIOS):
            d = os.path.join(base, name)
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            runner = Runner(os.path.abspath(a.bin), SCENARIOS[name], d)
            procs = a.proc.split(",") if a.proc else None
            for role, call, calls_made, t in sweep(runner, calls, a.stride, a.limit, a.tree, procs):
                n = t.n
                print(row % (name, role, call, calls_made, n["runs"], n["killed"], n["images"], n["clean"],
                             n["lost"], n["label"], n["bad"], n["damaged"] + n["partial"], n["strays"]),
                      flush=True)
                total.add(t)
    finally:
        if not a.work:
            shutil.rmtree(base, ignore_errors=True)
    n = total.n
    print("total: %d runs, %d killed; %d images: %d clean, %d lost clusters only, "
          "%d label only (repaired by fsck.fat without loss), %d bad; "
          "%d files damaged, %d partial; %d moved files lost as lost clusters; %d temporaries left" %
          (n["runs"], n["killed"], n["images"], n["clean"], n["lost"], n["label"], n["bad"], n["damaged"],
           n["partial"], n["moved_lost"], n["strays"]))
    for line in total.samples:
        print("  " + line)
    return 1 if n["bad"] or n["damaged"] or n["partial"] else 0


if __name__ == "__main__":
    sys.exit(main())
