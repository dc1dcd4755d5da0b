#!/usr/bin/env python3
"""Side-by-side timings of khprune against grep -vF, ssh-keygen -R and cat on
generated known_hosts files of 10k, 100k and 1M lines.

    python3 bench/run.py --program build/linux/khprune [--sizes 10000,100000,1000000]

It runs itself in private mount and network namespaces (root): the files
live on a tmpfs there, so the disk's flush time does not drown the
program's own cost (the flush is measured on its own, on the real disk), and
the resolver cannot reach the network. Every timed run starts from a fresh
copy, and each tool's output is checked once, so a fast wrong run cannot look
good. Prints medians, ratios, peak RSS, growth and valgrind's instruction
count, then checks the targets.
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
NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"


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


def generate(path, lines, every, keys, seed):
    """A realistic file; HOST planted about once per `every` lines. Returns
    (lines with HOST, lines that only the expanded run also matches)."""
    rng = random.Random(seed)
    planted = aliases = 0
    out = []
    for i in range(lines):
        r = rng.random()
        kind = rng.choices(["ed25519", "ecdsa", "rsa"], [60, 25, 15])[0]
        key = rng.choice(keys[kind])
        if i % every == every // 2:
            if rng.random() < 0.5:
                out.append(f"{HOST},{ADDRESS} {key}")
            else:
                out.append(f"{HOST} {key}")
            planted += 1
            continue
        if i % every == every // 4:
            out.append(f"{rng.choice([SHORT, ADDRESS])} {key}")  # found only by expansion
            aliases += 1
            continue
        if r < 0.03:
            out.append(f"# managed by config management, batch {rng.randrange(1000)}")
        elif r < 0.05:
            out.append("")
        elif r < 0.25:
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


class Bench:
    def __init__(self, program, work):
        self.program = str(pathlib.Path(program).resolve())
        self.work = work
        self.home = work / "home"
        (self.home / ".ssh").mkdir(parents=True)
        (work / "passwd").write_text(f"u:x:{os.getuid()}:{os.getgid()}:U:{self.home}:/bin/sh\n")
        (work / "group").write_text(f"g:x:{os.getgid()}:\n")
        (work / "hosts").write_text(f"{ADDRESS} {HOST} {SHORT}\n")
        self.env = dict(os.environ, LD_PRELOAD=NSS_WRAPPER,
                        NSS_WRAPPER_PASSWD=str(work / "passwd"),
                        NSS_WRAPPER_GROUP=str(work / "group"),
                        NSS_WRAPPER_HOSTS=str(work / "hosts"))
        self.kh = self.home / ".ssh" / "known_hosts"

    def commands(self, source):
        copy = self.work / "copy"
        out = self.work / "out"
        kh = self.kh
        p = self.program
        return {
            "khprune --strict": (f"cp {source} {kh}", f"{p} --strict --force --nobackup {HOST} > /dev/null"),
            "khprune (expanded)": (f"cp {source} {kh}", f"{p} --force --nobackup {HOST} > /dev/null"),
            "grep -vF": (f"rm -f {out}", f"grep -vF {HOST} {source} > {out}"),
            "ssh-keygen -R": (f"cp {source} {copy}", f"ssh-keygen -R {HOST} -f {copy} > /dev/null 2>&1"),
            "cat": (f"rm -f {out}", f"cat {source} > {out}"),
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

    def peak_rss_kib(self, prepare, command):
        # GNU time forks the command from a small process; a child forked
        # from this Python would report Python's own size as its peak.
        subprocess.run(prepare, shell=True, check=True, env=self.env)
        report = self.work / "rss"
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), "sh", "-c", "exec " + command],
                       env=self.env, check=True)
        return int(report.read_text().split()[-1])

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
                problems.append("cat changed the file")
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
        table = {}
        problems = []
        print(f"{'lines':>9} {'MB':>6} " + " ".join(f"{n:>19}" for n in bench.commands('x')))
        for size in sizes:
            source = work / f"kh_{size}"
            planted, aliases = generate(source, size, 1000, keys, seed=size)
            problems += [f"{size}: {p}" for p in bench.check_outputs(source, planted, aliases)]
            commands = bench.commands(source)
            runs = {name: opts.runs for name in commands}
            medians = bench.hyperfine({k: v for k, v in commands.items() if k != "ssh-keygen -R"},
                                      opts.runs)
            medians.update(bench.hyperfine({"ssh-keygen -R": commands["ssh-keygen -R"]},
                                           max(3, opts.runs // 2)))
            del runs
            table[size] = {"medians": medians, "bytes": source.stat().st_size}
            print(f"{size:>9} {source.stat().st_size / 1e6:>6.1f} "
                  + " ".join(f"{medians[n] * 1000:>16.1f} ms" for n in commands))
        largest = sizes[-1]
        source = work / f"kh_{largest}"
        print()
        m = table[largest]["medians"]
        for name in m:
            print(f"{name:>20} at {largest} lines: {m[name] / m['grep -vF']:5.2f} x grep -vF,"
                  f" {m[name] / m['cat']:6.2f} x cat")
        print()
        rss = {}
        for name, (prepare, command) in bench.commands(source).items():
            rss[name] = bench.peak_rss_kib(prepare, command)
            print(f"{name:>20} peak RSS at {largest} lines: {rss[name] / 1024:8.1f} MiB"
                  f" ({rss[name] * 1024 / table[largest]['bytes']:.2f} x file)")
        growth = {}
        if 100000 in table and largest >= 1000000:
            print()
            for name in m:
                growth[name] = table[largest]["medians"][name] / table[100000]["medians"][name]
                print(f"{name:>20} time({largest}) / time(100000): {growth[name]:5.2f}")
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
        print()
        count = None
        if 100000 in table:
            count = bench.instructions(work / "kh_100000")
            print(f"valgrind: khprune --strict at 100000 lines: {count:,} instructions")
            if largest >= 1000000:
                # Instructions do not depend on caches, so they show whether
                # the work itself grows linearly where wall time is blurred.
                big = bench.instructions(source)
                print(f"valgrind: khprune --strict at {largest} lines: {big:,} instructions"
                      f" ({big / count:.2f} x the 100000-line run)")
        version = bench.hyperfine({"khprune --version": ("true", f"{bench.program} --version"),
                                   "/bin/true": ("true", "/bin/true")}, 30)
        print(f"khprune --version {version['khprune --version'] * 1000:.2f} ms,"
              f" /bin/true {version['/bin/true'] * 1000:.2f} ms")
        # The flush on a real disk, measured apart from the program's own cost.
        disk_kh = real_disk / "known_hosts"
        flush_home = real_disk / "home"
        (flush_home / ".ssh").mkdir(parents=True)
        (work / "passwd").write_text(f"u:x:{os.getuid()}:{os.getgid()}:U:{flush_home}:/bin/sh\n")
        disk_kh.write_bytes(source.read_bytes())
        disk = bench.hyperfine({"on disk": (f"cp {disk_kh} {flush_home}/.ssh/known_hosts",
                                            f"{bench.program} --strict --force --nobackup {HOST} > /dev/null")},
                               max(3, opts.runs // 2))["on disk"]
        print(f"khprune --strict at {largest} lines on the real disk: {disk * 1000:.1f} ms"
              f" (tmpfs {m['khprune --strict'] * 1000:.1f} ms; flush and disk {1000 * (disk - m['khprune --strict']):.1f} ms)")
    finally:
        subprocess.run(["umount", str(work)])
        work.rmdir()
        shutil.rmtree(real_disk, ignore_errors=True)

    print("\ntargets:")
    results = []
    if largest >= 1000000:
        results.append(("--strict <= 1.0 x grep -vF at 1M", m["khprune --strict"] <= m["grep -vF"],
                        f"{m['khprune --strict'] / m['grep -vF']:.2f}"))
        results.append((">= 3 x faster than ssh-keygen -R at 1M",
                        m["ssh-keygen -R"] >= 3 * m["khprune --strict"],
                        f"{m['ssh-keygen -R'] / m['khprune --strict']:.1f} x"))
        ratio = rss["khprune --strict"] * 1024 / table[largest]["bytes"]
        results.append(("peak RSS <= 1.5 x file at 1M", ratio <= 1.5, f"{ratio:.2f}"))
    if growth:
        results.append(("time(1M)/time(100k) <= 11", growth["khprune --strict"] <= 11,
                        f"{growth['khprune --strict']:.2f}"))
    if len(dense) == 2:
        g = dense[1000000] / dense[100000]
        results.append(("10,000 matches: time(1M)/time(100k) <= 11", g <= 11, f"{g:.2f}"))
        g = index[1000000] / index[100000]
        results.append(("--index with 10,000 numbers: time(1M)/time(100k) <= 11", g <= 11, f"{g:.2f}"))
    v = version["khprune --version"] / version["/bin/true"]
    results.append(("--version within 2 x /bin/true", v <= 2, f"{v:.2f}"))
    for name, ok, figure in results:
        print(f"  {'met ' if ok else 'MISS'} {name}: {figure}")
    for p in problems:
        print(f"  WRONG {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
