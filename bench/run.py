#!/usr/bin/env python3
"""Side-by-side timings of khprune (with --nobackup, and the default run
with a backup) against grep -vF, ssh-keygen -R and the floor of the job
(reading the file once and copying it: wc -l FILE && cat FILE > OUT) on
generated known_hosts files of 10k, 100k and 1M lines: one with the host about once
per 1,000 lines, one with a single match in the middle, none of them
hashed; a file of 100,000 lines all hashed by ssh-keygen -H, as ssh writes
them under HashKnownHosts yes, against ssh-keygen -R; one with a fifth
of its lines hashed; and one of 100,000 lines with a Latin-1 byte (not
UTF-8) in a key comment every 1,000 lines, against the same file without;
the cost of asking ssh (the expanded run with and without an ssh on
PATH); the hashed file against a bare C loop of nettle's HMAC-SHA1
(bench/hashed_floor.c); and, on an ext4 file system in a loop-mounted image
(as homes are on a disk), the removal against the crash-safe floor (the
read and the copy, then an fsync of the copy).

    python3 bench/run.py --program build/linux/khprune [--sizes 10000,100000,1000000]

It runs itself in private mount and network namespaces (root): the files
live on a tmpfs there, so the disk's flush time does not drown the
program's own cost (the flush is measured on its own, on the real disk), the
user and hosts tables are bind-mounted over the system's own there (no
preload), and the resolver cannot reach the network. Every timed run starts from a fresh
copy (the floor rows too), and each tool's output is checked once, so a fast wrong run cannot look
good. Prints per size and file the medians, the ratios, peak RSS and minor
page faults, then growth, valgrind's instruction count (and per byte of
the file), and checks the targets.
"""

import argparse
import base64
import json
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

HOST = "target-host.example.net"
SHORT = "target-host"
ADDRESS = "10.200.0.1"


def reexec_in_namespaces():
    if os.environ.get("KHPRUNE_BENCH_NS") == "1":
        return
    if os.getuid() != 0 or shutil.which("unshare") is None:
        sys.exit("bench: needs root and unshare (a private tmpfs and network namespace)")
    env = dict(os.environ, KHPRUNE_BENCH_NS="1")
    os.execvpe("unshare", ["unshare", "-m", "-n", sys.executable] + sys.argv, env)


def make_keys(work):
    keys = {"ed25519": [], "ecdsa": [], "rsa": []}
    for kind, extra, count in (("ed25519", [], 3), ("ecdsa", [], 3), ("rsa", ["-b", "3072"], 2)):
        for i in range(count):
            path = work / f"key_{kind}_{i}"
            subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", str(path)] + extra,
                           check=True, stdin=subprocess.DEVNULL)
            keys[kind].append(" ".join(path.with_suffix(".pub").read_text().split()[:2]))
    return keys


def generate(path, lines, every, keys, seed, hashed_share=0.0):
    """A realistic file; HOST planted about once per `every` lines (once, in
    the middle, when `every` is the number of lines). `hashed_share` of the
    other lines are hashed names of other hosts (each costs its HMACs).
    Returns (lines with HOST, lines that only the expanded run also
    matches)."""
    rng = random.Random(seed)
    planted = aliases = 0
    out = []
    for i in range(lines):
        r = rng.random()
        kind = rng.choices(["ed25519", "ecdsa", "rsa"], [60, 25, 15])[0]
        key = rng.choice(keys[kind])
        if i % every == every // 2 and (every < lines or planted == 0):
            if rng.random() < 0.5:
                out.append(f"{HOST},{ADDRESS} {key}")
            else:
                out.append(f"{HOST} {key}")
            planted += 1
            continue
        if i % every == every // 4 and every < lines:
            out.append(f"{rng.choice([SHORT, ADDRESS])} {key}")  # found only by expansion
            aliases += 1
            continue
        if r < 0.03:
            out.append(f"# managed by config management, batch {rng.randrange(1000)}")
        elif r < 0.05:
            out.append("")
        elif r < 0.05 + hashed_share:
            salt = base64.b64encode(rng.randbytes(20)).decode()
            digest = base64.b64encode(rng.randbytes(20)).decode()
            out.append(f"|1|{salt}|{digest} {key}")
        else:
            patterns = []
            for _ in range(rng.choice([1, 1, 2, 2, 3])):
                form = rng.random()
                n = rng.randrange(1, 200000)
                if form < 0.5:
                    patterns.append(f"node-{n}.dc{n % 7}.example.com")
                elif form < 0.75:
                    patterns.append(f"10.{n % 200}.{n // 200 % 250}.{n % 250 + 1}")
                elif form < 0.9:
                    patterns.append(f"2001:db8:{n % 65536:x}::{n // 7 % 65536:x}")
                else:
                    patterns.append(f"[node-{n}.example.com]:{rng.choice([2222, 8022, 22022])}")
            out.append(f"{','.join(patterns)} {key}")
    path.write_text("\n".join(out) + "\n")
    return planted, aliases


def generate_hashed(path, lines, keys, seed, work):
    """A file as ssh writes it under HashKnownHosts yes: one host a line, all
    hashed (by ssh-keygen -H); HOST about once per 1,000 lines, and its short
    name and address about once per 1,000 lines each."""
    rng = random.Random(seed)
    out = []
    for i in range(lines):
        kind = rng.choices(["ed25519", "ecdsa", "rsa"], [60, 25, 15])[0]
        key = rng.choice(keys[kind])
        if i % 1000 == 500:
            host = HOST
        elif i % 1000 == 250:
            host = rng.choice([SHORT, ADDRESS])
        else:
            n = rng.randrange(1, 200000)
            host = rng.choice([f"node-{n}.dc{n % 7}.example.com", f"10.{n % 200}.{n // 200 % 250}.{n % 250 + 1}",
                               f"[node-{n}.example.com]:2222"])
        out.append(f"{host} {key}")
    path.write_text("\n".join(out) + "\n")
    subprocess.run(["ssh-keygen", "-q", "-H", "-f", str(path)], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    pathlib.Path(str(path) + ".old").unlink()
    # What ssh-keygen -R leaves of it for each of the expanded run's targets.
    expected = work / "hashed_expected"
    shutil.copy(path, expected)
    for target in (HOST, SHORT, ADDRESS):
        subprocess.run(["ssh-keygen", "-R", target, "-f", str(expected)], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
    return expected


class Bench:
    def __init__(self, program, work):
        self.program = str(pathlib.Path(program).resolve())
        self.work = work
        self.home = work / "home"
        (self.home / ".ssh").mkdir(parents=True)
        (work / "passwd").write_text(f"u:x:{os.getuid()}:{os.getgid()}:U:{self.home}:/bin/sh\n")
        (work / "group").write_text(f"g:x:{os.getgid()}:\n")
        (work / "hosts").write_text(f"{ADDRESS} {HOST} {SHORT}\n")
        # Every row runs bare: the tables are bind-mounted over the
        # system's own in this private mount namespace, as no preload would
        # leave the programs' start-up, time and memory as they are.
        for table in ("passwd", "group", "hosts"):
            subprocess.run(["mount", "--bind", str(work / table), f"/etc/{table}"], check=True)
        self.env = dict(os.environ)
        self.kh = self.home / ".ssh" / "known_hosts"

    def commands(self, source):
        copy = self.work / "copy"
        out = self.work / "out"
        kh = self.kh
        p = self.program
        return {
            "khprune --strict": (f"cp {source} {kh}", f"{p} --strict --force --nobackup {HOST} > /dev/null"),
            # The default run: the backup is a hard link to the old file.
            "khprune (backup)": (f"rm -f {kh}.old; cp {source} {kh}", f"{p} --strict --force {HOST} > /dev/null"),
            # Its own expansion, with no ssh on PATH to ask: what asking ssh
            # adds is measured on its own (below the table).
            "khprune (expanded)": (f"cp {source} {kh}",
                                   f"env PATH=/nonexistent {p} --force --nobackup {HOST} > /dev/null"),
            "grep -vF": (f"rm -f {out}", f"grep -vF {HOST} {source} > {out}"),
            "ssh-keygen -R": (f"cp {source} {copy}", f"ssh-keygen -R {HOST} -f {copy} > /dev/null 2>&1"),
            # The floor of the job: one read of the file and one copy of it.
            "floor": (f"cp {source} {copy}; rm -f {out}",
                      f"wc -l {copy} > /dev/null && cat {copy} > {out}"),
        }

    def hyperfine(self, commands, runs):
        args = ["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs),
                "--export-json", str(self.work / "h.json")]
        for name, (prepare, command) in commands.items():
            args += ["--prepare", prepare, "--command-name", name, command]
        run = subprocess.run(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
        if run.returncode != 0:
            sys.exit(f"bench: hyperfine failed: {run.stderr}")
        results = json.loads((self.work / "h.json").read_text())["results"]
        return {r["command"]: statistics.median(r["times"]) for r in results}

    def rss_and_faults(self, prepare, command):
        """Peak RSS in KiB and minor page faults of one run."""
        # GNU time forks the command from a small process; a child forked
        # from this Python would report Python's own size as its peak.
        subprocess.run(prepare, shell=True, check=True, env=self.env)
        report = self.work / "rss"
        subprocess.run(["/usr/bin/time", "-f", "%M %R", "-o", str(report), "sh", "-c", "exec " + command],
                       env=self.env, check=True)
        rss, faults = report.read_text().split()[-2:]
        return int(rss), int(faults)

    def check_outputs(self, source, planted, aliases):
        """Each tool removes what it should; khprune's output is grep's, byte for byte."""
        total = sum(1 for _ in open(source, "rb"))
        subprocess.run(f"grep -vF {HOST} {source} > {self.work / 'expected'}", shell=True)
        expected = (self.work / "expected").read_bytes()
        problems = []
        for name, (prepare, command) in self.commands(source).items():
            subprocess.run(prepare, shell=True, check=True, env=self.env)
            subprocess.run(command, shell=True, check=True, env=self.env)
            if name == "khprune --strict":
                if self.kh.read_bytes() != expected:
                    problems.append("khprune --strict left other lines than grep -vF")
            elif name == "khprune (backup)":
                if self.kh.read_bytes() != expected:
                    problems.append("khprune (backup) left other lines than grep -vF")
                backup = self.kh.with_name("known_hosts.old")
                if backup.read_bytes() != pathlib.Path(source).read_bytes():
                    problems.append("the backup is not the old file")
            elif name == "khprune (expanded)":
                left = sum(1 for _ in open(self.kh, "rb"))
                if left != total - planted - aliases:
                    problems.append(f"expanded run left {left}, want {total - planted - aliases}")
            elif name == "grep -vF":
                if sum(1 for _ in open(self.work / "out", "rb")) != total - planted:
                    problems.append("grep -vF removed the wrong lines")
            elif name == "ssh-keygen -R":
                if (self.work / "copy").read_bytes() != expected:
                    problems.append("ssh-keygen -R left other lines than grep -vF")
            elif (self.work / "out").read_bytes() != pathlib.Path(source).read_bytes():
                problems.append("the floor's copy is not the file")
        return problems

    def instructions(self, source):
        subprocess.run(["cp", str(source), str(self.kh)], check=True)
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                              self.program, "--strict", "--force", "--nobackup", HOST],
                             env=self.env, capture_output=True, text=True)
        for line in run.stderr.splitlines():
            if "Collected :" in line:
                return int(line.split(":")[-1])
        return None

    def index_run(self, source, numbers, runs):
        answer = self.work / "answer"
        answer.write_text(",".join(map(str, numbers)) + "\n")
        cmd = {"khprune --index": (f"cp {source} {self.kh}",
                                   f"{self.program} --strict --index --nobackup {HOST} < {answer} > /dev/null")}
        return self.hyperfine(cmd, runs)["khprune --index"]


def on_ext4(bench, work, sizes, runs):
    """khprune --strict against the crash-safe floor (read, copy, fsync of
    the copy) on ext4 in an image on a loop device, each on a copy made just
    before it; {} when there is no loop device to be had."""
    if not sizes or shutil.which("mkfs.ext4") is None or shutil.which("losetup") is None:
        return {}
    if subprocess.run(["losetup", "-f"], capture_output=True).returncode != 0:
        return {}
    image = work / "ext4.img"
    mount = work / "ext4"
    mount.mkdir()
    subprocess.run(["truncate", "-s", "3G", str(image)], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", str(image)], check=True, capture_output=True)
    if subprocess.run(["mount", "-o", "loop", str(image), str(mount)]).returncode != 0:
        return {}
    home = mount / "home"
    (home / ".ssh").mkdir(parents=True)
    passwd = (work / "passwd").read_text()
    (work / "passwd").write_text(f"u:x:{os.getuid()}:{os.getgid()}:U:{home}:/bin/sh\n")
    kh, copy, out = home / ".ssh" / "known_hosts", mount / "copy", mount / "out"
    rows = {}
    try:
        for size in sizes:
            source = work / f"kh_{size}_1000"
            # Each copy is put on disk before the run (syncfs), so that no run
            # flushes what its preparation left behind.
            commands = {
                "khprune --strict": (f"cp {source} {kh}; sync -f {mount}",
                                     f"{bench.program} --strict --force --nobackup {HOST} > /dev/null"),
                "crash-safe floor": (f"cp {source} {copy}; rm -f {out}; sync -f {mount}",
                                     f"wc -l {copy} > /dev/null && cat {copy} > {out} && sync {out}"),
                # What a replacement also does: the old file freed.
                "crash-safe floor, source removed": (
                    f"cp {source} {copy}; rm -f {out}; sync -f {mount}",
                    f"wc -l {copy} > /dev/null && cat {copy} > {out} && sync {out} && rm {copy}"),
            }
            rows[size] = bench.hyperfine(commands, runs * (4 if size <= 100000 else 2))
    finally:
        (work / "passwd").write_text(passwd)
    return rows


def matching_lines(source):
    numbers = []
    with open(source) as f:
        for i, line in enumerate(f, 1):
            fields = line.split()
            if fields and HOST in fields[0].split(","):
                numbers.append(i)
    return numbers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=7)
    opts = parser.parse_args()
    for tool in ("hyperfine", "ssh-keygen", "valgrind", "grep", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"bench: {tool} is missing (apt-get install hyperfine openssh-client valgrind time)")
    reexec_in_namespaces()
    sizes = [int(s) for s in opts.sizes.split(",")]

    real_disk = pathlib.Path(tempfile.mkdtemp(prefix="khprune-bench-disk-", dir=os.getcwd()))
    work = pathlib.Path(tempfile.mkdtemp(prefix="khprune-bench-"))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8g", "tmpfs", str(work)], check=True)
    try:
        keys = make_keys(work)
        bench = Bench(opts.program, work)
        rows = []
        problems = []
        names = list(bench.commands("x"))
        print("| lines | file | " + " | ".join(names)
              + " | strict / grep | strict / floor | backup / grep | backup / strict | expanded / grep"
              + " | ssh-keygen / strict"
              + " | strict RSS / faults | backup RSS / faults | expanded RSS / faults | grep RSS / faults"
              + " | ssh-keygen RSS / faults |")
        print("|---" * (len(names) + 14) + "|")
        for size in sizes:
            for kind, every in (("every 1,000", 1000), ("single match", size)):
                source = work / f"kh_{size}_{every}"
                planted, aliases = generate(source, size, every, keys, seed=size)
                problems += [f"{size} {kind}: {p}"
                             for p in bench.check_outputs(source, planted, aliases)]
                commands = bench.commands(source)
                # Runs of a few milliseconds are the noisiest: they get more.
                runs = opts.runs * (4 if size <= 10000 else 2 if size <= 100000 else 1)
                medians = bench.hyperfine({k: v for k, v in commands.items() if k != "ssh-keygen -R"},
                                          runs)
                medians.update(bench.hyperfine({"ssh-keygen -R": commands["ssh-keygen -R"]},
                                               max(3, runs // 2)))
                usage = {name: bench.rss_and_faults(*commands[name]) for name in commands}
                row = {"size": size, "kind": kind, "bytes": source.stat().st_size,
                       "medians": medians, "usage": usage}
                rows.append(row)
                m = medians
                cells = [f"{size:,}", kind] + [f"{m[n] * 1000:.1f} ms" for n in names]
                cells += [f"{m['khprune --strict'] / m['grep -vF']:.2f}",
                          f"{m['khprune --strict'] / m['floor']:.2f}",
                          f"{m['khprune (backup)'] / m['grep -vF']:.2f}",
                          f"{m['khprune (backup)'] / m['khprune --strict']:.2f}",
                          f"{m['khprune (expanded)'] / m['grep -vF']:.2f}",
                          f"{m['ssh-keygen -R'] / m['khprune --strict']:.1f}"]
                for n in ("khprune --strict", "khprune (backup)", "khprune (expanded)", "grep -vF",
                          "ssh-keygen -R"):
                    rss, faults = usage[n]
                    cells.append(f"{rss / 1024:.1f} MiB / {faults:,}")
                print("| " + " | ".join(cells) + " |", flush=True)
        print()
        # A replacement frees the old file's pages, which the floor never
        # does: the floor again with its source removed shows that share.
        for r in rows:
            if r["kind"] == "every 1,000" and r["size"] >= 100000:
                copy, out, source = work / "copy", work / "out", work / f"kh_{r['size']}_1000"
                freed = bench.hyperfine(
                    {"floor, copy removed": (f"cp {source} {copy}; rm -f {out}",
                                             f"wc -l {copy} > /dev/null && cat {copy} > {out} && rm {copy}")},
                    opts.runs)["floor, copy removed"]
                strict = r["medians"]["khprune --strict"]
                print(f"tmpfs, {r['size']:,} lines: the floor with its source removed {freed * 1000:.1f} ms"
                      f" (khprune --strict / that {strict / freed:.2f})")
        by = {(r["size"], r["kind"]): r for r in rows}
        largest = sizes[-1]
        growth = None
        if 100000 in sizes and largest >= 1000000:
            growth = (by[(largest, "every 1,000")]["medians"]["khprune --strict"]
                      / by[(100000, "every 1,000")]["medians"]["khprune --strict"])
            print(f"khprune --strict time({largest}) / time(100000): {growth:5.2f}")
        # Dense files: a match every 100 lines (1,000 and 10,000 matches).
        dense = {}
        index = {}
        for size in (100000, 1000000):
            if size > largest:
                continue
            dsource = work / f"dense_{size}"
            generate(dsource, size, 100, keys, seed=size + 1)
            dcmd = bench.commands(dsource)
            dense[size] = bench.hyperfine({"khprune --strict": dcmd["khprune --strict"]},
                                          opts.runs)["khprune --strict"]
            index[size] = bench.index_run(dsource, matching_lines(dsource), opts.runs)
            print(f"dense {size:>8} lines ({size // 100} matches): --force {dense[size] * 1000:8.1f} ms,"
                  f" --index with all {size // 100} numbers {index[size] * 1000:8.1f} ms")
        per_byte = None
        if 100000 in sizes:
            count = bench.instructions(work / "kh_100000_1000")
            per_byte = count / (work / "kh_100000_1000").stat().st_size
            print(f"valgrind: khprune --strict at 100000 lines: {count:,} instructions,"
                  f" {per_byte:.2f} a byte of the file")
            if largest >= 1000000:
                # Instructions do not depend on caches, so they show whether
                # the work itself grows linearly where wall time is blurred.
                big = bench.instructions(work / f"kh_{largest}_1000")
                print(f"valgrind: khprune --strict at {largest} lines: {big:,} instructions"
                      f" ({big / count:.2f} x the 100000-line run)")
        # All hashed, as a Debian user's file is.
        hashed = work / "hashed_100000"
        hashed_expected = generate_hashed(hashed, 100000, keys, 7, work)
        hcmd = bench.commands(hashed)
        hashed_names = ["khprune --strict", "khprune (expanded)", "ssh-keygen -R"]
        for name in hashed_names:
            subprocess.run(hcmd[name][0], shell=True, check=True, env=bench.env)
            subprocess.run(hcmd[name][1], shell=True, check=True, env=bench.env)
            left = (bench.work / "copy" if name == "ssh-keygen -R" else bench.kh).read_bytes()
            if name == "khprune (expanded)" and left != hashed_expected.read_bytes():
                problems.append("hashed file: the expanded run left other lines than ssh-keygen -R"
                                " of each target")
            if name == "khprune --strict":
                strict_left = left
        if strict_left != (bench.work / "copy").read_bytes():
            problems.append("hashed file: khprune --strict left other lines than ssh-keygen -R")
        hashed_medians = bench.hyperfine({n: hcmd[n] for n in hashed_names[:2]}, opts.runs * 2)
        hashed_medians.update(bench.hyperfine({"ssh-keygen -R": hcmd["ssh-keygen -R"]},
                                              max(3, opts.runs)))
        hashed_usage = {n: bench.rss_and_faults(*hcmd[n])
                        for n in hashed_names + ["khprune (backup)"]}
        hm = hashed_medians
        # The floor under a hashed file: a bare C loop of nettle's HMAC,
        # one digest per target, then the copy.
        floor_program = work / "hashed_floor"
        subprocess.run(["cc", "-O2", str(pathlib.Path(__file__).resolve().parent / "hashed_floor.c"),
                        "-lnettle", "-o", str(floor_program)], check=True)
        hashed_floors = {}
        for name, targets in (("floor, 1 target", [HOST]), ("floor, 3 targets", [HOST, SHORT, ADDRESS])):
            hashed_floors[name] = (f"cp {hashed} {work / 'copy'}; rm -f {work / 'out'}",
                                   f"{floor_program} {work / 'copy'} {work / 'out'} {' '.join(targets)} > /dev/null")
        found = subprocess.run([str(floor_program), str(hashed), str(work / "out"), HOST],
                               capture_output=True, text=True, check=True).stdout.strip()
        if int(found) != 100:  # HOST once per 1,000 lines
            problems.append(f"hashed floor: the C loop found {found} lines of the target, not 100")
        hashed_floor_medians = bench.hyperfine(hashed_floors, opts.runs * 2)
        hfm = hashed_floor_medians
        mixed = work / "mixed_100000"
        generate(mixed, 100000, 1000, keys, seed=3, hashed_share=0.2)
        mcmd = bench.commands(mixed)
        mixed_medians = bench.hyperfine({n: mcmd[n] for n in ("khprune --strict", "grep -vF")},
                                        opts.runs * 2)
        mixed_usage = {n: bench.rss_and_faults(*mcmd[n])
                       for n in ("khprune --strict", "khprune (backup)", "khprune (expanded)")}
        # Bytes that are not UTF-8 every 1,000 lines: those blocks are
        # scanned line by line.
        valid = work / "kh_100000_1000"
        if not valid.exists():
            generate(valid, 100000, 1000, keys, seed=100000)
        latin1 = work / "latin1_100000"
        lines = valid.read_bytes().split(b"\n")
        latin1.write_bytes(b"\n".join(l + b" caf\xe9" if i % 1000 == 999 and l else l
                                      for i, l in enumerate(lines)))
        lcmd = bench.commands(latin1)
        vcmd = bench.commands(valid)
        subprocess.run(lcmd["khprune --strict"][0], shell=True, check=True, env=bench.env)
        subprocess.run(lcmd["khprune --strict"][1], shell=True, check=True, env=bench.env)
        subprocess.run(f"grep -avF {HOST} {latin1} > {work / 'expected'}", shell=True)
        if bench.kh.read_bytes() != (work / "expected").read_bytes():
            problems.append("Latin-1 file: khprune --strict left other lines than grep -vF")
        latin1_medians = bench.hyperfine({"valid": vcmd["khprune --strict"],
                                          "latin1": lcmd["khprune --strict"]}, opts.runs * 2)
        latin1_ratio = latin1_medians["latin1"] / latin1_medians["valid"]
        print(f"a Latin-1 byte every 1,000 lines, 100,000 lines: khprune --strict"
              f" {latin1_medians['latin1'] * 1000:.1f} ms, the same file all UTF-8"
              f" {latin1_medians['valid'] * 1000:.1f} ms ({latin1_ratio:.2f} x)")
        print(f"a fifth hashed, 100,000 lines: khprune --strict"
              f" {mixed_medians['khprune --strict'] * 1000:.1f} ms,"
              f" grep -vF {mixed_medians['grep -vF'] * 1000:.1f} ms")
        print("hashed 100,000 lines: " + ", ".join(
            f"{n} {hm[n] * 1000:.1f} ms ({hashed_usage[n][0] / 1024:.1f} MiB)" for n in hashed_names)
            + f"; strict / ssh-keygen {hm['khprune --strict'] / hm['ssh-keygen -R']:.2f},"
            f" expanded / ssh-keygen {hm['khprune (expanded)'] / hm['ssh-keygen -R']:.2f}")
        print(f"hashed 100,000 lines against the C loop of nettle's HMAC: floor with 1 target"
              f" {hfm['floor, 1 target'] * 1000:.1f} ms (strict / floor"
              f" {hm['khprune --strict'] / hfm['floor, 1 target']:.2f}), with 3 targets"
              f" {hfm['floor, 3 targets'] * 1000:.1f} ms (expanded / floor"
              f" {hm['khprune (expanded)'] / hfm['floor, 3 targets']:.2f})")
        # What asking ssh costs: the expanded run with the system's ssh on
        # PATH (it answers ssh -G) and with none, on the same 10,000 lines.
        small = work / f"kh_{sizes[0]}_1000"
        if not small.exists():
            generate(small, sizes[0], 1000, keys, seed=sizes[0])
        ssh_path = os.environ.get("PATH", "/usr/bin:/bin")
        asked = {}
        for name, path in (("with ssh", ssh_path), ("without ssh", "/nonexistent")):
            asked[name] = (f"cp {small} {bench.kh}",
                           f"env PATH={path} {bench.program} --force --nobackup {HOST} > /dev/null")
        left = {}
        for name, (prepare, command) in asked.items():
            subprocess.run(prepare, shell=True, check=True, env=bench.env)
            subprocess.run(command, shell=True, check=True, env=bench.env)
            left[name] = bench.kh.read_bytes()
        if left["with ssh"] != left["without ssh"]:
            problems.append("asking ssh: the run with ssh left other lines than the one without")
        asked_medians = bench.hyperfine(asked, opts.runs * 4)
        ssh_alone = bench.hyperfine({"ssh -G": ("true", f"ssh -G {HOST} > /dev/null 2>&1")},
                                    opts.runs * 4)["ssh -G"]
        print(f"asking ssh, {sizes[0]} lines: khprune (expanded) with ssh on PATH"
              f" {asked_medians['with ssh'] * 1000:.1f} ms, without"
              f" {asked_medians['without ssh'] * 1000:.1f} ms"
              f" (+{(asked_medians['with ssh'] - asked_medians['without ssh']) * 1000:.1f} ms;"
              f" ssh -G alone {ssh_alone * 1000:.1f} ms)")
        version = bench.hyperfine({"khprune --version": ("true", f"{bench.program} --version"),
                                   "/bin/true": ("true", "/bin/true")}, 100)
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                              bench.program, "--version"], capture_output=True, text=True)
        version_instructions = next(int(l.split(":")[-1]) for l in run.stderr.splitlines()
                                    if "Collected :" in l)
        print(f"valgrind: khprune --version: {version_instructions:,} instructions")
        print(f"khprune --version {version['khprune --version'] * 1000:.2f} ms,"
              f" /bin/true {version['/bin/true'] * 1000:.2f} ms")
        # On a disk's file system: ext4 in an image on a loop device.
        ext4 = on_ext4(bench, work, [s for s in sizes if s >= 100000], opts.runs)
        for size, row in ext4.items():
            print(f"ext4, {size:,} lines, every 1,000: khprune --strict {row['khprune --strict'] * 1000:.1f} ms,"
                  f" crash-safe floor {row['crash-safe floor'] * 1000:.1f} ms"
                  f" ({row['khprune --strict'] / row['crash-safe floor']:.2f} x); with its source"
                  f" removed {row['crash-safe floor, source removed'] * 1000:.1f} ms"
                  f" ({row['khprune --strict'] / row['crash-safe floor, source removed']:.2f} x)")
        if not ext4:
            print("ext4: skipped (needs root, a free loop device and mkfs.ext4)")
        # The flush on a real disk, measured apart from the program's own cost.
        source = work / f"kh_{largest}_1000"
        disk_kh = real_disk / "known_hosts"
        flush_home = real_disk / "home"
        (flush_home / ".ssh").mkdir(parents=True)
        (work / "passwd").write_text(f"u:x:{os.getuid()}:{os.getgid()}:U:{flush_home}:/bin/sh\n")
        disk_kh.write_bytes(source.read_bytes())
        disk = bench.hyperfine({"on disk": (f"cp {disk_kh} {flush_home}/.ssh/known_hosts",
                                            f"{bench.program} --strict --force --nobackup {HOST} > /dev/null")},
                               max(3, opts.runs // 2))["on disk"]
        tmpfs = by[(largest, "every 1,000")]["medians"]["khprune --strict"]
        print(f"khprune --strict at {largest} lines on the real disk: {disk * 1000:.1f} ms"
              f" (tmpfs {tmpfs * 1000:.1f} ms; flush and disk {1000 * (disk - tmpfs):.1f} ms)")
    finally:
        for table in ("passwd", "group", "hosts"):
            subprocess.run(["umount", f"/etc/{table}"], stderr=subprocess.DEVNULL)
        subprocess.run(["umount", str(work / "ext4")], stderr=subprocess.DEVNULL)
        subprocess.run(["umount", str(work)])
        work.rmdir()
        shutil.rmtree(real_disk, ignore_errors=True)

    print("\ntargets:")
    results = []
    for r in rows:
        m = r["medians"]
        where = f"{r['size']:,} lines, {r['kind']}"
        for name in ("khprune --strict", "khprune (expanded)"):
            ratio = m[name] / m["grep -vF"]
            results.append((f"{name} <= 1.0 x grep -vF ({where})", ratio <= 1.0, f"{ratio:.2f}"))
        if r["size"] >= 100000:
            ratio = m["ssh-keygen -R"] / m["khprune --strict"]
            results.append((f">= 3 x faster than ssh-keygen -R ({where})", ratio >= 3,
                            f"{ratio:.1f} x"))
        for name in ("khprune --strict", "khprune (backup)", "khprune (expanded)"):
            rss = r["usage"][name][0] / 1024
            results.append((f"{name} peak RSS <= 4.5 MiB ({where})", rss <= 4.5, f"{rss:.1f} MiB"))
        # The backup is a link, not a copy: it costs next to nothing.
        ratio = m["khprune (backup)"] / m["khprune --strict"]
        results.append((f"khprune (backup) <= 1.1 x --nobackup ({where})", ratio <= 1.1,
                        f"{ratio:.2f}"))
        if r["size"] >= 1000000:
            for name in ("khprune --strict", "khprune (backup)"):
                ratio = m[name] / m["grep -vF"]
                results.append((f"{name} <= 0.6 x grep -vF ({where})", ratio <= 0.6, f"{ratio:.2f}"))
        # What is left above one read and one copy of the file is the scan.
        if r["kind"] == "every 1,000" and r["size"] >= 100000:
            ratio = m["khprune --strict"] / m["floor"]
            results.append((f"khprune --strict <= 1.05 x the read+copy floor ({where})",
                            ratio <= 1.05, f"{ratio:.2f}"))
    smallest = [r for r in rows if r["size"] == sizes[0]]
    for r in rows:
        if r["size"] == sizes[0]:
            continue
        base = next(s for s in smallest if s["kind"] == r["kind"])
        f_small = base["usage"]["khprune --strict"][1]
        f_big = r["usage"]["khprune --strict"][1]
        # "Do not grow with the file": within a quarter of the smallest run's
        # count, where the file is 100 times larger.
        results.append((f"minor faults do not grow ({r['size']:,} vs {sizes[0]:,} lines, {r['kind']})",
                        f_big <= 1.25 * f_small, f"{f_big:,} vs {f_small:,}"))
    if per_byte is not None:
        results.append(("valgrind: <= 0.8 instructions a byte at 100,000 lines", per_byte <= 0.8,
                        f"{per_byte:.2f}"))
    if growth is not None:
        results.append(("time(1M)/time(100k) <= 11", growth <= 11, f"{growth:.2f}"))
    if len(dense) == 2:
        g = dense[1000000] / dense[100000]
        results.append(("10,000 matches: time(1M)/time(100k) <= 11", g <= 11, f"{g:.2f}"))
        g = index[1000000] / index[100000]
        results.append(("--index with 10,000 numbers: time(1M)/time(100k) <= 11", g <= 11, f"{g:.2f}"))
    ratio = hm["khprune --strict"] / hm["ssh-keygen -R"]
    results.append(("hashed 100,000 lines: khprune --strict <= 0.2 x ssh-keygen -R", ratio <= 0.2,
                    f"{ratio:.2f}"))
    ratio = hm["khprune (expanded)"] / hm["ssh-keygen -R"]
    results.append(("hashed 100,000 lines: the expanded run (3 targets) <= 0.4 x ssh-keygen -R",
                    ratio <= 0.4, f"{ratio:.2f}"))
    for name in ("khprune --strict", "khprune (backup)", "khprune (expanded)"):
        for where, usage in (("hashed", hashed_usage), ("a fifth hashed", mixed_usage)):
            rss = usage[name][0] / 1024
            results.append((f"{where} 100,000 lines: {name} peak RSS <= 4.5 MiB", rss <= 4.5,
                            f"{rss:.1f} MiB"))
    ratio = hm["khprune --strict"] / hfm["floor, 1 target"]
    results.append(("hashed 100,000 lines: khprune --strict <= 1.0 x the C loop of nettle's HMAC",
                    ratio <= 1.0, f"{ratio:.2f}"))
    for size, row in ext4.items():
        ratio = row["khprune --strict"] / row["crash-safe floor"]
        results.append((f"ext4, {size:,} lines: khprune --strict <= 1.1 x the crash-safe floor",
                        ratio <= 1.1, f"{ratio:.2f}"))
    results.append(("valgrind: khprune --version <= 2.3 M instructions",
                    version_instructions <= 2_300_000, f"{version_instructions / 1e6:.2f} M"))
    results.append(("a Latin-1 byte every 1,000 lines: <= 1.5 x the file all UTF-8",
                    latin1_ratio <= 1.5, f"{latin1_ratio:.2f}"))
    v = version["khprune --version"] / version["/bin/true"]
    results.append(("--version within 2 x /bin/true", v <= 2, f"{v:.2f}"))
    for name, ok, figure in results:
        print(f"  {'met ' if ok else 'MISS'} {name}: {figure}")
    for p in problems:
        print(f"  WRONG {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
