#!/usr/bin/env python3
"""Real signals at the worst moments of a removal, on a tmpfs.

A removal on a file large enough that its rewrite takes a while gets SIGINT,
SIGTERM, SIGHUP or SIGQUIT while the new file that replaces known_hosts is
written, or, for a hard-linked known_hosts (rewritten in place), once known_hosts is
open for writing or while the backup is being copied. The process is
stopped the moment that is seen, sent the signal and let go again, so the
signal always lands in that phase. The file must then hold its complete old
or complete new content, and every backup must be a whole copy. A SIGKILL
during the copy, which nothing can hold back, must leave no backup at all.
Standard output is a pipe filled to the brim as the signal is sent, so the
run's report after the save cannot be written: a run that took the signal
for nothing, instead of ending once the save is over, never ends.

On Linux it reads /proc to see what the program has open. For the Windows
build under Wine (--platform windows) a SIGINT is the console's Ctrl+C
event: sent once the new file appears beside known_hosts, it must wait for
the end of the save, which leaves the new file in place and nothing else.
The script runs itself in a private mount namespace to put the home on a
tmpfs.
"""

import argparse
import hashlib
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from harness import environment, suite  # noqa: E402
from harness.home import new_case_home  # noqa: E402
from tmpfs_namespace import linux_runs, run_in_tmpfs_namespace  # noqa: E402

LINE = "host{:08d}.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9ok\n"


def open_files(pid):
    """(target, flags) of every descriptor the process has open."""
    found = []
    fd_dir = pathlib.Path(f"/proc/{pid}/fd")
    try:
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(fd_dir / fd)
                flags = next(int(l.split()[1], 8) for l in
                             open(f"/proc/{pid}/fdinfo/{fd}") if l.startswith("flags:"))
            except (OSError, StopIteration):
                continue
            found.append((target, flags))
    except OSError:
        pass
    return found


def writing_known_hosts(kh):
    return lambda files: any(t == str(kh) and f & os.O_ACCMODE == os.O_RDWR for t, f in files)


def writing_beside(kh):
    """A file other than known_hosts being written in its folder: the new
    file that replaces it, or a backup copy."""
    ssh = str(kh.parent) + "/"
    return lambda files: any(t.startswith(ssh) and t != str(kh) and f & os.O_ACCMODE != os.O_RDONLY
                             for t, f in files)


def fill(pipe):
    """Writes into `pipe` until it takes no more."""
    os.set_blocking(pipe, False)
    try:
        while True:
            os.write(pipe, b"x" * 65536)
    except BlockingIOError:
        pass


# phase: (what is caught, known_hosts hard-linked so it is rewritten in place, backup)
PHASES = {
    "replacement": (writing_beside, False, False),
    "in-place rewrite": (writing_known_hosts, True, False),
    "backup copy": (writing_beside, True, True),
}


def new_file_beside(kh):
    """Any file but known_hosts in its folder: under Wine the descriptors
    that /proc shows are not the program's handles, so the folder is watched."""
    return lambda files: any(name != "known_hosts" for name in os.listdir(kh.parent))


# Under Wine a SIGINT is the console's Ctrl+C event; the save holds it back.
WINDOWS_PHASES = {"replacement": (new_file_beside, False, False)}


def trial(env, root, text, old_digest, new_digest, sig, phase):
    watch, in_place, backup = (WINDOWS_PHASES if env.platform == "windows" else PHASES)[phase]
    place = new_case_home(env, root, {"known_hosts": text,
                                      "setup": "hardlink" if in_place else None})
    case_root, kh = place.root, place.known_hosts
    args = ["host00000000.example", "--strict", "--force"]
    if not backup:
        args.append("--nobackup")
    seen = watch(kh)
    # Standard output is a pipe that this script fills once the phase is
    # caught: the run's next line, after the save, cannot be written, so a
    # run that swallowed the event instead of ending would wait for ever.
    out_read, out_write = os.pipe()
    # No core file from SIGQUIT: it would be as large as the file.
    proc = subprocess.Popen(env.command(args), env=place.run_env,
                            cwd=case_root, stdin=subprocess.DEVNULL, stdout=out_write,
                            stderr=subprocess.DEVNULL,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
    caught = False
    while proc.poll() is None:
        if seen(open_files(proc.pid)):
            # Stopped in the act, so the signal lands in this very phase.
            os.kill(proc.pid, signal.SIGSTOP)
            caught = seen(open_files(proc.pid))
            fill(out_write)
            os.kill(proc.pid, sig)
            os.kill(proc.pid, signal.SIGCONT)
            break
    problems = []
    try:
        proc.wait(timeout=300)
    except subprocess.TimeoutExpired:
        problems.append(f"the run did not end after the {phase}: the signal was taken for nothing")
        proc.kill()
        proc.wait()
    os.close(out_write)
    os.close(out_read)
    if not caught:
        problems.append(f"the {phase} was over before it could be caught; make the file larger")
    digest = hashlib.sha256(kh.read_bytes()).hexdigest()
    if digest not in (old_digest, new_digest):
        problems.append("known_hosts holds neither the old nor the new content")
    backups = [p for p in kh.parent.iterdir() if p.name != "known_hosts"]
    for b in backups:
        if hashlib.sha256(b.read_bytes()).hexdigest() != old_digest:
            problems.append(f"{b.name} is left beside known_hosts, {b.stat().st_size} bytes:"
                            " not a whole backup")
    if sig == signal.SIGKILL:
        if backups or digest != old_digest:
            problems.append(f"a SIGKILL during the {phase} left a backup or a changed file")
    elif env.platform == "windows":
        # Held back, the event waits for the end of the rewrite. Wine's exit
        # status does not tell how the run ended, so the files must.
        if digest != new_digest:
            problems.append("known_hosts is not the new content: the event was not held to the end")
    elif digest != new_digest or proc.returncode != -sig:
        # Held back, the signal waits for the end of the rewrite, then ends the run.
        problems.append(f"status {proc.returncode}: the signal was not held to the end")
    shutil.rmtree(case_root, ignore_errors=True)
    return problems


class HeldSignals(unittest.TestCase):
    opts = None
    tmpfs = None

    def test_a_signal_at_each_phase_of_the_save_leaves_the_old_file_or_the_new(self):
        opts = self.opts
        text = "".join(LINE.format(i) for i in range(opts.lines)).encode()
        old_digest = hashlib.sha256(text).hexdigest()
        new_digest = hashlib.sha256(text[len(LINE.format(0)):]).hexdigest()
        if opts.platform == "windows":
            trials = [(signal.SIGINT, phase) for phase in WINDOWS_PHASES]
            runs = environment.started("windows", opts.program, "run-", dir=self.tmpfs)
        else:
            held = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
            trials = [(s, phase) for phase in PHASES for s in held]
            trials.append((signal.SIGKILL, "backup copy"))
            runs = linux_runs(self.tmpfs, opts.program)
        with runs as (root, env):
            for sig, phase in trials:
                with self.subTest(f"{signal.Signals(sig).name} during the {phase}"):
                    self.assertEqual(
                        trial(env, root, text, old_digest, new_digest, sig, phase), [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--platform", choices=["linux", "windows"], default="linux")
    parser.add_argument("--lines", type=int, default=3_000_000)
    opts = parser.parse_args()
    HeldSignals.opts = opts
    if not pathlib.Path(opts.program).exists():
        return suite.run("signals", HeldSignals, skip=f"{opts.program} was not built")
    if not pathlib.Path("/proc/self/fdinfo").exists():
        return suite.run("signals", HeldSignals, skip="no /proc to see what the program has open")
    HeldSignals.tmpfs = run_in_tmpfs_namespace("signals")
    if HeldSignals.tmpfs is None:
        return suite.run("signals", HeldSignals,
                         skip="cannot mount a tmpfs in a private mount namespace (needs root)")
    environment.reexec_in_private_netns()
    return suite.run("signals", HeldSignals)


if __name__ == "__main__":
    sys.exit(main())
