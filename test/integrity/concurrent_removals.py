#!/usr/bin/env python3
"""Two removals at once on the same known_hosts, many times over.

Each pair starts `khprune alpha --strict --force` and `khprune gamma
--strict --force` together, with and without backups, on a file that is
replaced and on one with a second hard link, which is rewritten in place. Every pair must end in
one of the outcomes a careful tool may give: both removed, or one removed
and the other refused with status 1 and nothing changed by it. A run may
also say that it waits for the other's lock, which a loaded machine can
hold up past the second after which that is said. The file must
then be exactly that outcome's bytes (no spliced line, no NUL), and each
backup a whole copy of the file as it stood before that run's change.
"""

import argparse
import collections
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness import environment, suite  # noqa: E402
from harness.home import new_case_home  # noqa: E402

REFUSED = (b"Error: Error { kind: Other, message: \"known_hosts changed since it was read; "
           b"nothing was removed\" }\n")
# A run that waits more than a second for the other's lock (a loaded machine
# holds it up that long) says so; that is right, and no part of the verdict.
WAIT_NOTICE = re.compile(rb"^.* is locked by another program; waiting for it "
                         rb"\(at most 30 seconds\)\.\n$")


def without_wait_notices(err):
    return b"".join(line for line in err.splitlines(keepends=True)
                    if not WAIT_NOTICE.match(line))
NAMED = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta"]


def known_hosts(filler):
    lines = [f"{name} ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI{name.upper()}KEY\n" for name in NAMED]
    # Filler between the named lines makes the load and the rewrite take
    # long enough for the two runs to overlap.
    body = "".join(f"filler{i}.example ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAB{i:08d}\n"
                   for i in range(filler))
    return (lines[0] + lines[1] + body + lines[2] + lines[3] + body + lines[4] + lines[5]).encode()


def without(text, *names):
    return b"".join(line for line in text.splitlines(keepends=True)
                    if line.split(b" ")[0].decode() not in names)


def run_pair(env, root, text, backup, hardlink):
    # A second hard link keeps the file from being replaced: it is then
    # rewritten in place, under the same locks.
    place = new_case_home(env, root, {"known_hosts": text,
                                      "setup": "hardlink" if hardlink else None})
    case_root, home, kh, run_env = place.root, place.home, place.known_hosts, place.run_env
    extra = [] if backup else ["--nobackup"]
    procs = {name: subprocess.Popen(env.command([name, "--strict", "--force"] + extra),
                                    env=run_env, cwd=case_root, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
             for name in ("alpha", "gamma")}
    results = {name: (p.returncode, out, err)
               for name, p in procs.items()
               for out, err in [p.communicate(timeout=300)]}
    problems = check(env, home, kh, text, results, backup)
    shutil.rmtree(case_root, ignore_errors=True)
    outcome = "+".join(sorted(n for n, r in results.items() if r[0] == 0)) or "none"
    return outcome, problems


def check(env, home, kh, text, results, backup):
    problems = []
    removed = [n for n, (status, _, _) in results.items() if status == 0]
    for name, (status, out, err) in results.items():
        err = without_wait_notices(err)
        if status == 0:
            if not out.endswith(b"Removed 1 entries from known_hosts.\n") or err:
                problems.append(f"{name}: status 0 but stdout {out[-80:]!r} stderr {err!r}")
        elif status != 1 or err != REFUSED or b"Backup created at" in out:
            problems.append(f"{name}: status {status}, stdout {out[-120:]!r}, stderr {err!r}")
    if not removed:
        problems.append("neither run removed its line")
    got = kh.read_bytes()
    if got != without(text, *removed):
        problems.append(f"file is not the outcome of {removed}: {len(got)} bytes, "
                        f"NUL bytes: {got.count(0)}")
    ssh = kh.parent
    backups = sorted(p.name for p in ssh.iterdir() if p.name != "known_hosts")
    if not backup:
        if backups:
            problems.append(f"backups made with --nobackup: {backups}")
        return problems
    shown = env.shown_home(home)
    allowed = {text} | {without(text, n) for n in removed}
    for name in removed:
        out = results[name][1]
        line = next((l for l in out.splitlines() if l.startswith(b"Backup created at: ")), None)
        if line is None:
            problems.append(f"{name}: no backup line")
            continue
        rel = line.decode()[len("Backup created at: "):].replace(shown, "", 1).lstrip("\\/")
        path = home / rel.replace("\\", "/")
        if not path.is_file() or path.read_bytes() not in allowed:
            problems.append(f"{name}: backup {rel} is not a whole earlier file")
    if len(backups) != len(removed):
        problems.append(f"{len(backups)} backups for {len(removed)} removals: {backups}")
    return problems


class ConcurrentRemovals(unittest.TestCase):
    opts = None

    def test_two_removals_at_once_each_leave_a_whole_file_and_say_what_they_did(self):
        opts = self.opts
        text = known_hosts(opts.filler)
        outcomes = collections.Counter()
        with environment.started(opts.platform, opts.program, "khprune-pairs-") as (root, env):
            for i in range(opts.pairs):
                backup = i % 2 == 0
                hardlink = i % 4 >= 2
                kind = ("backup" if backup else "nobackup") + (", in place" if hardlink else "")
                with self.subTest(f"pair {i} ({kind})"):
                    outcome, problems = run_pair(env, root, text, backup, hardlink)
                    outcomes[(outcome, kind)] += 1
                    self.assertEqual(problems, [])
        for (outcome, kind), count in sorted(outcomes.items()):
            print(f"{kind:19} removed by {outcome:12} {count}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--pairs", type=int, default=200)
    parser.add_argument("--filler", type=int, default=5000)
    opts = parser.parse_args()
    ConcurrentRemovals.opts = opts
    name = f"concurrent-{opts.platform}"
    if not pathlib.Path(opts.program).exists():
        return suite.run(name, ConcurrentRemovals, skip=f"{opts.program} was not built")
    environment.reexec_in_private_netns()
    return suite.run(name, ConcurrentRemovals)


if __name__ == "__main__":
    sys.exit(main())
