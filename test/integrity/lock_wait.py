#!/usr/bin/env python3
"""Another program's lock on known_hosts, held with flock(1): a run waits
for it and says so after about a second; a holder that lets go after two
seconds sees the removal go through, one that never does sees the run give
up after 30 seconds with status 1 and nothing changed; a listing that waited
ends within a fraction of a second of the holder's release. Linux."""

import argparse
import fcntl
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness import environment, suite  # noqa: E402
from harness.home import new_case_home  # noqa: E402

TEXT = b"alpha ssh-ed25519 K1\nbeta ssh-rsa K2\n"


def held(kh, seconds):
    """flock -x on the file for `seconds`, once it holds it: one process (the
    shell that takes the lock becomes the sleep that keeps it), ended by its
    id, so nothing of it outlives the test."""
    holder = subprocess.Popen(["sh", "-c", f'exec 9<"$1"; flock -x 9; echo held; exec sleep {seconds}',
                               "sh", str(kh)],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    if holder.stdout.readline().strip() != b"held":
        raise RuntimeError("flock did not take the lock")
    return holder


class LockWait(unittest.TestCase):
    program = None

    def setUp(self):
        if shutil.which("flock") is None:
            self.skipTest("flock (util-linux) is not installed")

    def test_a_run_waits_for_another_programs_lock_and_gives_up_at_30_seconds(self):
        shown = "{kh} is locked by another program; waiting for it (at most 30 seconds).\n"
        runs = [
            ("a holder that lets go after 2 s", 2, ["--strict", "--force", "alpha"], 0),
            ("a holder that never lets go, while the file is read", 300,
             ["--strict", "--show", "alpha"], 1),
            ("a holder that never lets go, at the save", 300, ["--strict", "alpha"], 1),
        ]
        with environment.started("linux", self.program, "khprune-lockwait-") as (root, env):
            for what, seconds, args, status in runs:
                with self.subTest(what):
                    place = new_case_home(env, root, {"known_hosts": TEXT})
                    try:
                        problems, elapsed = one_run(env, place, shown, what, seconds, args,
                                                    status)
                    finally:
                        shutil.rmtree(place.root, ignore_errors=True)
                    print(f"  {what}: {elapsed:.1f} s", flush=True)
                    self.assertEqual(problems, [])


def lag_after_release(env, place, hold_for):
    """How long after another program lets go of its lock a listing that
    waited for it ends: a listing reads, prints and exits, so this is the
    wait's own lag, within its 50 ms pauses, and little more."""
    holder = held(place.known_hosts, hold_for)
    released = []
    watcher = threading.Thread(target=lambda: (holder.wait(), released.append(time.monotonic())))
    watcher.start()
    done = subprocess.run(env.command(["--strict", "--show", "alpha"]), env=place.run_env,
                          cwd=place.root, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)
    ended = time.monotonic()
    watcher.join()
    holder.stdout.close()
    if done.returncode != 0 or b"alpha" not in done.stdout:
        raise AssertionError(f"the listing failed: {done.returncode} {done.stdout!r} {done.stderr!r}")
    return ended - released[0]


def one_run(env, place, shown, what, seconds, args, status):
    """One run beside a holder of the lock; what is wrong with it, and how
    long it took from the moment the lock was held."""
    problems = []
    kh = place.known_hosts
    notice = shown.format(kh=kh).encode()
    if "at the save" in what:
        # Taken once the question is asked: the run then waits at its save.
        holder = None
        proc = subprocess.Popen(env.command(args), env=place.run_env, cwd=place.root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        asked = b""
        while not asked.endswith(b"[y/N]: "):
            byte = proc.stdout.read(1)
            if not byte:
                break
            asked += byte
        with open(kh, "rb") as guard:
            fcntl.flock(guard, fcntl.LOCK_EX)
            started = time.monotonic()
            out, err = proc.communicate(input=b"y\n", timeout=120)
            elapsed = time.monotonic() - started
        out = asked + out
    else:
        holder = held(kh, seconds)
        started = time.monotonic()
        done = subprocess.run(env.command(args), env=place.run_env, cwd=place.root,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        elapsed = time.monotonic() - started
        out, err, proc = done.stdout, done.stderr, done
    if holder is not None:
        holder.send_signal(signal.SIGTERM)
        holder.wait(timeout=30)
        holder.stdout.close()
    if proc.returncode != status:
        problems.append(f"status {proc.returncode}, {out!r} {err!r}")
    if not err.startswith(notice):
        problems.append(f"no word of the wait: {err!r}")
    if status == 0:
        if b"Removed 1 entries" not in out or kh.read_bytes() != b"beta ssh-rsa K2\n":
            problems.append(f"not removed: {out!r}")
        if not 1.5 <= elapsed <= 10:
            problems.append(f"took {elapsed:.1f} s")
    else:
        if b"kind: TimedOut" not in err or b"stayed locked by another program" not in err:
            problems.append(f"{err!r}")
        if kh.read_bytes() != TEXT or sorted(os.listdir(kh.parent)) != ["known_hosts"]:
            problems.append(f"the folder changed: {os.listdir(kh.parent)}")
        if not 29.5 <= elapsed <= 40:
            problems.append(f"gave up after {elapsed:.1f} s, not 30")
    return problems, elapsed


class LockLetGo(unittest.TestCase):
    program = None

    def setUp(self):
        if shutil.which("flock") is None:
            self.skipTest("flock (util-linux) is not installed")

    # A lock let go is seen within 50 ms: over eight waits of 1.5 to 2 s
    # (long past the pauses' growth to their cap), let go at moments spread
    # over half a second so that they fall anywhere between two tries, the
    # listing ends on average well within 150 ms of the release. (Pauses of
    # 500 ms would put the average near 250 ms.)
    def test_a_lock_let_go_is_seen_within_a_fraction_of_a_second(self):
        with environment.started("linux", self.program, "khprune-letgo-") as (root, env):
            place = new_case_home(env, root, {"known_hosts": TEXT})
            lags = [lag_after_release(env, place, 1.5 + k / 16) for k in range(8)]
        print("  lags after the release: " + ", ".join(f"{lag * 1000:.0f} ms" for lag in lags),
              flush=True)
        self.assertLess(sum(lags) / len(lags), 0.15, lags)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    opts = parser.parse_args()
    LockWait.program = LockLetGo.program = str(pathlib.Path(opts.program).resolve())
    return suite.run("lock wait", LockWait, LockLetGo)


if __name__ == "__main__":
    sys.exit(main())
