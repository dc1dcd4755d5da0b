#!/usr/bin/env python3
"""Faults at chosen system calls of a real removal, on a tmpfs of its own.

- Crashes: a clean run of each case is traced first; then for every call of
  the write family it makes, and every N up to that call's count (sampled
  evenly beyond 40), the run is killed with SIGKILL at the N-th such call
  (strace's fault injection). known_hosts must then hold, byte for byte, the
  old or the new content; every backup must be whole; and nothing may be
  left in the folder but a temporary name "known_hosts.khprune-XXXXXX"
  holding the whole new content (a kill between its naming and the rename).
  In place (a second hard link) a kill may tear known_hosts, but never
  before a whole backup stands beside it, and both names still show the
  same file.
- Order: in a clean run's trace, the new file (and a backup copy) is flushed
  before it gets a name, and the folder is flushed after the rename and
  after the backup link; also where links or unnamed files are refused. In
  place (a second hard link), the backup and its name in the folder are on
  disk before the first write to known_hosts, which is flushed after it.
- Fallbacks made real: a backup link refused (a file system without links),
  unnamed files refused, a backup name that appears after the search, a
  named backup copy that fails (it is removed again).
- Locks: a file system that offers none (every flock fails with ENOLCK)
  is written all the same, replaced and in place; a save's lock that fails
  otherwise stops the run with the file and the folder untouched, while a
  listing's shared lock that fails only goes without.
- Another program at the same moment: a key appended, or a chmod, while the
  new file is written is kept (the run refuses); a listing during an
  in-place rewrite waits for it and never sees it half-done.

Linux, as root (the tmpfs is mounted in a private mount namespace).
"""

import argparse
import collections
import contextlib
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
sys.path.insert(0, str(HERE))
from harness import environment, suite  # noqa: E402
from harness.home import new_case_home  # noqa: E402
from strace_log import (FdTable, creates_a_file, injection_points,  # noqa: E402
                        linked_descriptor, nth_call, traced_calls, unnamed_opens)
from tmpfs_namespace import linux_runs, run_in_tmpfs_namespace  # noqa: E402

LINES = 20_000
TARGET = "host10000.example"
LINE = "host{:05d}.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9ok"
TEMPORARY = re.compile(r"known_hosts\.khprune-[0-9A-Za-z]{6}")
REFUSED = (b"Error: Error { kind: Other, message: \"known_hosts changed since it was read; "
           b"nothing was removed\" }\n")

# The calls that change something on disk. openat counts only where it
# creates a file; its injection index is among all openat calls.
WRITE_FAMILY = ["write", "pwrite64", "ftruncate", "fsync", "fdatasync", "copy_file_range",
                "linkat", "rename", "renameat", "renameat2", "unlink", "unlinkat", "fchmod",
                "fchown", "fsetxattr", "openat"]


def contents(line_end):
    lines = [LINE.format(i) for i in range(LINES)]
    old = "".join(l + line_end for l in lines).encode()
    new = "".join(l + "\n" for l in lines if not l.startswith(TARGET + " ")).encode()
    return old, new


# name: (arguments, standard input)
MODES = {
    "backup": (["--strict", "--force"], b""),
    "nobackup": (["--strict", "--force", "--nobackup"], b""),
    "index": (["--strict", "--index"], b"10001\n"),
}
FILES = {"match in the middle": "\n", "CRLF line ends": "\r\n"}


class Runner:
    """Lays out a fresh home for each run and runs the program in it."""

    def __init__(self, env, root):
        self.env = env
        self.root = root

    def fresh(self, text, setup=None):
        place = new_case_home(self.env, self.root, {"known_hosts": text, "setup": setup})
        return place.root, place.home, place.known_hosts, place.run_env

    def run(self, case_root, run_env, args, stdin, strace=None, wait=True):
        cmd = [self.env.program, TARGET] + args
        if strace is not None:
            cmd = ["strace", "-f", "-qq"] + strace + ["--"] + cmd
        proc = subprocess.Popen(cmd, env=run_env, cwd=case_root, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if not wait:
            return proc
        out, err = proc.communicate(stdin, timeout=300)
        return proc.returncode, out, err


def report(failures, topic, title, problems):
    """Counts one scenario's problems as failures under `topic` and prints
    its line: ok, or FAIL."""
    for p in problems:
        failures.append(f"{topic}: {p}")
    print(("FAIL " if problems else "ok   ") + title)


def check_folder(kh, old, new, killed=True, in_place=False, backup=True):
    """The outcome ("old", "new" or "other") and what is wrong in the folder.
    Only a run that was killed may leave a temporary file behind; after any
    other, known_hosts has one link and nothing but backups stands beside it.
    A rewrite in place may be torn by a kill, but only once a whole backup
    stands beside it (unless none was asked for)."""
    problems = []
    got = kh.read_bytes()
    outcome = "old" if got == old else "new" if got == new else "other"
    if outcome == "other" and not in_place:
        problems.append(f"known_hosts is neither old nor new: {len(got)} bytes")
    if in_place and backup and outcome != "old" and not (kh.parent / "known_hosts.old").exists():
        problems.append(f"known_hosts changed in place ({outcome}) with no backup beside it")
    if not killed and not in_place and kh.stat().st_nlink != 1:
        problems.append(f"known_hosts has {kh.stat().st_nlink} links after a clean run")
    for path in sorted(kh.parent.iterdir()):
        if path.name == "known_hosts":
            continue
        body = path.read_bytes()
        if re.fullmatch(r"known_hosts\.old\d*", path.name):
            if body != old:
                problems.append(f"backup {path.name} is not whole: {len(body)} bytes")
        elif TEMPORARY.fullmatch(path.name) and not killed:
            problems.append(f"a clean run left its temporary {path.name} behind")
        elif TEMPORARY.fullmatch(path.name):
            if body != new:
                problems.append(f"temporary {path.name} is not the whole new content")
        else:
            problems.append(f"left behind: {path.name}")
    return outcome, problems


def crash_table(runner, failures):
    print("crash points (SIGKILL at the N-th call):")
    print(f"  {'case':38} {'points':>6} {'old':>5} {'new':>5} {'other':>5}")
    # In place (a second hard link) the file may be torn, never without a
    # whole backup when one was asked for.
    cases = [(f"{mode}, {file_name}", line_end, mode, None)
             for file_name, line_end in FILES.items() for mode in MODES]
    cases += [(f"{mode}, in place", "\n", mode, "hardlink") for mode in MODES]
    for label, line_end, mode, setup in cases:
        args, stdin = MODES[mode]
        in_place = setup is not None
        old, new = contents(line_end)
        case_root, home, kh, run_env = runner.fresh(old, setup)
        trace = case_root / "trace"
        status, out, err = runner.run(case_root, run_env, args, stdin,
                                      ["-o", str(trace), "-e", "trace=" + ",".join(WRITE_FAMILY)])
        if status != 0 or kh.read_bytes() != new:
            failures.append(f"{label}: the clean run failed: {status} {err!r}")
            continue
        points = injection_points(traced_calls(trace), WRITE_FAMILY)
        shutil.rmtree(case_root)
        tally = collections.Counter()
        for name, numbers in points.items():
            for n in numbers:
                case_root, home, kh, run_env = runner.fresh(old, setup)
                runner.run(case_root, run_env, args, stdin,
                           ["-o", "/dev/null", "-e", f"trace={name}",
                            "-e", f"inject={name}:signal=SIGKILL:when={n}"])
                outcome, problems = check_folder(kh, old, new, in_place=in_place,
                                                 backup=mode != "nobackup")
                if in_place and (home / "kh_link").read_bytes() != kh.read_bytes():
                    problems.append("the second link no longer names known_hosts")
                tally[outcome] += 1
                for p in problems:
                    failures.append(f"{label}, killed at {name} #{n}: {p}")
                shutil.rmtree(case_root)
        print(f"  {label:38} {sum(tally.values()):6} {tally['old']:5} {tally['new']:5} "
              f"{tally['other']:5}")


def order_problems(calls, kh):
    """Flushes in the wrong place in a clean run's trace."""
    problems = []
    fds = FdTable()
    flushed = set()          # descriptors flushed since they were opened
    flushed_dir_after = []   # indexes of folder flushes
    events = []              # (index, what)
    for i, call in enumerate(calls):
        name, arguments, result = call.name, call.arguments, call.result
        if name == "openat":
            fds.opened(arguments, result)
            if result.isdigit():
                flushed.discard(int(result))
        elif name in ("fsync", "fdatasync"):
            fd = int(arguments.split(",")[0])
            flushed.add(fd)
            path, flags = fds.paths.get(fd, ("?", ""))
            if "O_DIRECTORY" in flags:
                flushed_dir_after.append((i, path))
        elif name == "linkat" and result == "0":
            fd = linked_descriptor(arguments)
            target = re.findall(r'"([^"]*)"', arguments)[-1]
            if fd is not None:
                # The locked old file needs no flush; every new file does.
                path, flags = fds.paths.get(fd, ("?", ""))
                if creates_a_file(flags) and fd not in flushed:
                    problems.append(f"{target} got its name before its content was flushed")
            events.append((i, "link", target))
        elif name in ("rename", "renameat", "renameat2") and result == "0":
            names = re.findall(r'"([^"]*)"', arguments)
            source = names[0]
            opened = [fd for fd, (p, _) in fds.paths.items() if p == source]
            if opened and not any(fd in flushed for fd in opened):
                problems.append(f"{source} was renamed before its content was flushed")
            events.append((i, "rename", names[-1]))
    for i, what, target in events:
        folder = str(pathlib.Path(target).parent)
        if not any(j > i and p == folder for j, p in flushed_dir_after):
            problems.append(f"the folder was not flushed after the {what} to {target}")
    if not any(what == "rename" and target == str(kh) for _, what, target in events):
        problems.append("known_hosts was never replaced by a rename")
    return problems


def in_place_order_problems(calls, kh):
    """Flushes in the wrong place in a clean trace of a rewrite in place with
    a backup: the backup's content and its name in the folder are on disk
    before the first write to known_hosts (nothing flushes that folder
    later), and known_hosts is flushed after its last write."""
    problems = []
    fds = FdTable()
    backup = str(kh.parent / "known_hosts.old")
    backup_fds = set()
    backup_flushed = named_at = None
    folder_flushes = []
    writes = []  # indexes of writes and truncates to known_hosts
    kh_flushes = []
    for i, call in enumerate(calls):
        name, arguments, result = call.name, call.arguments, call.result
        if name == "openat":
            fds.opened(arguments, result)
            if result.isdigit():
                backup_fds.discard(int(result))  # a number used again
            if result.isdigit() and creates_a_file(arguments):
                path = fds.paths[int(result)][0]
                if path == backup:
                    named_at = i  # a named copy: its name comes first
                if path == backup or "O_TMPFILE" in arguments:
                    backup_fds.add(int(result))
        elif name in ("fsync", "fdatasync"):
            fd = int(arguments.split(",")[0])
            path, flags = fds.paths.get(fd, ("?", ""))
            if fd in backup_fds and backup_flushed is None:
                backup_flushed = i
            if "O_DIRECTORY" in flags and path == str(kh.parent):
                folder_flushes.append(i)
            if path == str(kh):
                kh_flushes.append(i)
        elif name == "linkat" and result == "0":
            if re.findall(r'"([^"]*)"', arguments)[-1] == backup:
                named_at = i
        elif name in ("pwrite64", "write", "ftruncate") and arguments.split(",")[0].isdigit():
            if fds.paths.get(int(arguments.split(",")[0]), ("?", ""))[0] == str(kh):
                writes.append(i)
    if not writes:
        return ["known_hosts was never written in place"]
    first, last = writes[0], writes[-1]
    if named_at is None:
        problems.append("the backup never got its name")
    elif not any(named_at < j < first for j in folder_flushes):
        problems.append("the folder was not flushed between the backup's name and the rewrite")
    if backup_flushed is None or backup_flushed > first:
        problems.append("the backup was not flushed before the rewrite")
    if not any(j > last for j in kh_flushes):
        problems.append("known_hosts was not flushed after its rewrite")
    return problems


def order_in_place(runner, failures):
    """The flushes of a rewrite in place (a known_hosts with a second hard
    link), with the backup copied to an unnamed file and, where the file
    system makes none, to a named one."""
    old, new = contents("\n")
    args = ["--strict", "--force"]
    unnamed = unnamed_opens(clean_trace(runner, old, args, setup="hardlink")[2])
    if len(unnamed) != 1:
        failures.append(f"order in place: a clean run made {len(unnamed)} unnamed files")
        return
    variants = {
        "in place": [],
        "in place, no unnamed files": ["-e", f"inject=openat:error=EOPNOTSUPP:when={unnamed[0]}"],
    }
    for label, faults in variants.items():
        case_root, home, kh, run_env = runner.fresh(old, "hardlink")
        trace = case_root / "trace"
        status, out, err = runner.run(case_root, run_env, args, b"",
                                      ["-o", str(trace), "-e", ORDER_TRACE] + faults)
        calls = traced_calls(trace)
        problems = []
        if status != 0 or kh.read_bytes() != new or (home / "kh_link").read_bytes() != new:
            problems.append(f"status {status}, stderr {err!r}")
        if (kh.parent / "known_hosts.old").read_bytes() != old:
            problems.append("the backup is not the old file")
        problems += in_place_order_problems(calls, kh)
        if faults and unnamed_opens(calls) != unnamed:
            problems.append("the unnamed open was not the one refused")
        report(failures, f"order ({label})", f"order and outcome: {label}", problems)
        shutil.rmtree(case_root)


def failed_named_copy(runner, failures):
    """Where the file system makes no unnamed files, the backup is copied to
    its name at once: a copy that fails, at once or after its bytes went in,
    is removed again, and the run fails with nothing but known_hosts left."""
    old, _ = contents("\n")
    args = ["--strict", "--force"]
    unnamed = unnamed_opens(clean_trace(runner, old, args, setup="hardlink")[2])
    for when in ("1", "2"):
        case_root, home, kh, run_env = runner.fresh(old, "hardlink")
        status, out, err = runner.run(case_root, run_env, args, b"", [
            "-o", "/dev/null", "-e", "trace=openat,copy_file_range",
            "-e", f"inject=openat:error=EOPNOTSUPP:when={unnamed[0]}",
            "-e", f"inject=copy_file_range:error=ENOSPC:when={when}"])
        problems = []
        if status != 1 or b"StorageFull" not in err or b"Backup created" in out:
            problems.append(f"status {status}, stdout {out[-120:]!r}, stderr {err!r}")
        if kh.read_bytes() != old:
            problems.append("known_hosts changed")
        names = sorted(p.name for p in kh.parent.iterdir())
        if names != ["known_hosts"]:
            problems.append(f"the folder holds {names}")
        label = "at once" if when == "1" else "after its bytes"
        report(failures, f"failed named copy ({label})",
               f"a named backup copy that fails {label} is removed", problems)
        shutil.rmtree(case_root)


IO_ERROR = b'Error: Os { code: 5, kind: Uncategorized, message: "Input/output error" }\n'


def in_place_faults(runner, failures):
    """A rewrite in place (a second hard link) whose own write, truncate or
    flush fails, on a real disk: the old bytes are put back and the run
    fails with that call's error and no word of damage; when the restore
    fails too, the run says known_hosts may be damaged exactly when it is no
    longer the old file. With a backup and without (then the old bytes come
    from a scratch copy)."""
    old, _ = contents("\n")
    for mode in ("backup", "nobackup"):
        args = MODES[mode][0]
        case_root, _, kh, run_env = runner.fresh(old, "hardlink")
        trace = case_root / "trace"
        runner.run(case_root, run_env, args, b"",
                   ["-o", str(trace), "-e", "trace=openat,pwrite64,ftruncate,fsync"])
        calls = traced_calls(trace)
        fds = FdTable()
        writes, flushes = [], []
        for call in calls:
            if call.name == "openat":
                fds.opened(call.arguments, call.result)
            elif call.name in ("pwrite64", "fsync"):
                mine = fds.paths.get(int(call.arguments.split(",")[0]), ("?", ""))[0] == str(kh)
                counted = writes if call.name == "pwrite64" else flushes
                counted.append(mine)
        shutil.rmtree(case_root)
        if True not in writes or True not in flushes:
            failures.append(f"in place ({mode}): the clean run wrote or flushed no known_hosts")
            continue
        write = writes.index(True) + 1   # the first pwrite64 to known_hosts
        flush = flushes.index(True) + 1  # and its first fsync
        cases = [
            ("the write fails", [f"pwrite64:error=EIO:when={write}"], False),
            ("the truncate fails", ["ftruncate:error=EIO:when=1"], False),
            ("the flush fails", [f"fsync:error=EIO:when={flush}"], False),
            # Its restore writes the old bytes back, and they fail too.
            ("the truncate fails, then the restore's write",
             ["ftruncate:error=EIO:when=1", f"pwrite64:error=EIO:when={write + 1}+"], True),
            # Nothing was written, so the file is still the old one.
            ("the first write fails, and every one after it",
             [f"pwrite64:error=EIO:when={write}+"], False),
        ]
        for label, injections, damaged in cases:
            case_root, home, kh, run_env = runner.fresh(old, "hardlink")
            faults = ["-o", "/dev/null", "-e", "trace=pwrite64,ftruncate,fsync"]
            for injection in injections:
                faults += ["-e", "inject=" + injection]
            status, out, err = runner.run(case_root, run_env, args, b"", faults)
            problems = []
            if status != 1 or not err.startswith(IO_ERROR):
                problems.append(f"status {status}, stderr {err!r}")
            said_damaged = b"may be damaged" in err
            if said_damaged != damaged or (kh.read_bytes() != old) != damaged:
                problems.append(f"said damaged: {said_damaged}, old file:"
                                f" {kh.read_bytes() == old}; stderr {err!r}")
            if kh.stat().st_nlink != 2:
                problems.append("known_hosts lost its second link")
            backup = kh.parent / "known_hosts.old"
            if mode == "backup" and (not backup.exists() or backup.read_bytes() != old):
                problems.append("the backup is not the old file")
            report(failures, f"in place ({mode}, {label})",
                   f"in place, {mode}: {label}", problems)
            shutil.rmtree(case_root)


ORDER_TRACE = ("trace=openat,fsync,fdatasync,linkat,rename,renameat,renameat2,newfstatat,"
               "pwrite64,write,ftruncate")


def clean_trace(runner, text, args, faults=(), setup=None):
    """The calls of a run (with the faults given) and how it ended."""
    case_root, _, kh, run_env = runner.fresh(text, setup)
    trace = case_root / "trace"
    status, _, err = runner.run(case_root, run_env, args, b"",
                                ["-o", str(trace), "-e", ORDER_TRACE] + list(faults))
    calls = traced_calls(trace)
    shutil.rmtree(case_root)
    return status, err, calls


NO_LINKS = ["-e", "inject=linkat:error=EPERM:when=1"]  # the backup link is the first


def order_and_fallbacks(runner, failures):
    old, new = contents("\n")
    args = ["--strict", "--force"]
    status, err, calls = clean_trace(runner, old, args, NO_LINKS)
    unnamed = unnamed_opens(calls)
    if status != 0 or len(unnamed) != 2:
        failures.append(f"order: a run without links failed or made {len(unnamed)} unnamed files: "
                        f"{err!r}")
        return
    # strace takes one injection per call: refuse the first unnamed open and
    # the second, which a named file made after the first pushes one on.
    first, second = unnamed[0], unnamed[1] + 1
    variants = {
        "links and unnamed files": ([], None),
        # The backup link goes to .ssh and the rename to the other folder:
        # each folder is flushed after its own new name.
        "known_hosts a symbolic link to another folder": ([], "symlink"),
        # A file system without links: the backup is a copy.
        "no links": (NO_LINKS, None),
    }
    # Nor unnamed files: the new file and the copy get temporary names at
    # once. Kernels and file systems refuse them with any of three errors.
    for error in ("EOPNOTSUPP", "EISDIR", "EINVAL"):
        variants[f"no links, no unnamed files ({error})"] = (NO_LINKS + [
            "-e", f"inject=openat:error={error}:when={first}..{second}+{second - first}"], None)
    for label, (faults, setup) in variants.items():
        case_root, _, kh, run_env = runner.fresh(old, setup)
        trace = case_root / "trace"
        status, out, err = runner.run(case_root, run_env, args, b"",
                                      ["-o", str(trace), "-e", ORDER_TRACE] + faults)
        calls = traced_calls(trace)
        outcome, problems = check_folder(kh, old, new, killed=False)
        if status != 0 or outcome != "new":
            problems.append(f"status {status}, outcome {outcome}, stderr {err!r}")
        if b"Backup created at: " not in out:
            problems.append("no backup announced")
        problems += order_problems(calls, pathlib.Path(os.path.realpath(kh)))
        if "no unnamed files" in label and unnamed_opens(calls) != [first, second]:
            problems.append("the unnamed opens were not the ones refused")
        report(failures, f"order ({label})", f"order and outcome: {label}", problems)
        shutil.rmtree(case_root)


def backup_name_taken_meanwhile(runner, failures):
    """The search saw .old free, but a file has the name by the time the
    backup is made: with no links and no unnamed files the copy is created
    under that name, and must never replace what is there."""
    old, _ = contents("\n")
    args = ["--strict", "--force"]
    _, _, calls = clean_trace(runner, old, args, NO_LINKS)
    stat_n = nth_call(calls, "newfstatat", lambda a: 'known_hosts.old"' in a)
    unnamed = unnamed_opens(calls)
    problems = []
    if stat_n is None or len(unnamed) != 2:
        problems.append("no search for known_hosts.old, or no unnamed backup copy, in a clean run")
    else:
        case_root, _, kh, run_env = runner.fresh(old)
        planted = kh.parent / "known_hosts.old"
        planted.write_bytes(b"someone else's file\n")
        status, _, err = runner.run(
            case_root, run_env, args, b"",
            ["-o", "/dev/null", "-e", "trace=newfstatat,linkat,openat",
             "-e", f"inject=newfstatat:error=ENOENT:when={stat_n}"] + NO_LINKS +
            ["-e", f"inject=openat:error=EOPNOTSUPP:when={unnamed[1]}"])
        if planted.read_bytes() != b"someone else's file\n":
            problems.append("the file at the backup name was overwritten")
        if status != 1 or b"AlreadyExists" not in err:
            problems.append(f"status {status}, stderr {err!r}")
        if kh.read_bytes() != old:
            problems.append("known_hosts changed")
        shutil.rmtree(case_root)
    report(failures, "backup name taken meanwhile",
           "a backup name taken after the search is kept", problems)


def lock_faults(runner, failures):
    """flock is called twice: the scan's shared lock, then the save's."""
    old, new = contents("\n")
    cases = [
        ("no locks, replaced", None, "error=ENOLCK", True),
        ("no locks, in place", "hardlink", "error=ENOLCK", True),
        ("no locks (EOPNOTSUPP), replaced", None, "error=EOPNOTSUPP", True),
        ("the listing's shared lock fails", None, "error=EIO:when=1", True),
        ("the save's lock fails, replaced", None, "error=EIO:when=2", False),
        ("the save's lock fails, in place", "hardlink", "error=EIO:when=2", False),
    ]
    for label, setup, fault, saved in cases:
        case_root, _, kh, run_env = runner.fresh(old, setup)
        status, out, err = runner.run(case_root, run_env, ["--strict", "--force"], b"",
                                      ["-o", "/dev/null", "-e", "trace=flock",
                                       "-e", f"inject=flock:{fault}"])
        problems = []
        names = sorted(p.name for p in kh.parent.iterdir())
        if saved:
            if (status, err) != (0, b"") or b"Removed 1 entries" not in out:
                problems.append(f"status {status}, stderr {err!r}")
            if kh.read_bytes() != new:
                problems.append("known_hosts is not the new file")
            backup = kh.parent / "known_hosts.old"
            if not backup.exists() or backup.read_bytes() != old:
                problems.append("the backup is not the old file")
        else:
            if status != 1 or b"Input/output error" not in err or b"Backup" in out:
                problems.append(f"status {status}, stdout {out[-200:]!r}, stderr {err!r}")
            if kh.read_bytes() != old:
                problems.append("known_hosts changed")
            if names != ["known_hosts"]:
                problems.append(f"the folder holds {names}")
        report(failures, f"locks ({label})", f"locks: {label}", problems)
        shutil.rmtree(case_root)


def descriptors(pid):
    found = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                found.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass
    except OSError:
        pass
    return found


def change_during_rewrite(runner, failures):
    """Another program changes known_hosts (ssh appends a key, taking no lock;
    a chmod, which leaves size and times but the change time as they were)
    while the new file is finished: the run must notice before the rename,
    refuse, and keep the change."""
    old, _ = contents("\n")
    added = b"newhost ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAPPENDED\n"

    def append(kh):
        with open(kh, "ab") as f:
            f.write(added)

    cases = [
        ("a key appended", append, old + added, 0o644),
        ("a chmod", lambda kh: os.chmod(kh, 0o640), old, 0o640),
    ]
    for label, change, want, mode in cases:
        case_root, _, kh, run_env = runner.fresh(old)
        os.chmod(kh, 0o644)
        # Hold the run back in the middle of finishing the new file.
        proc = runner.run(case_root, run_env, ["--strict", "--force"], None,
                          ["-o", "/dev/null", "-e", "trace=fchmod",
                           "-e", "inject=fchmod:delay_enter=3000000"], wait=False)
        folder = str(kh.parent) + "/"
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            pids = [proc.pid] + [int(p) for p in os.listdir(f"/proc/{proc.pid}/task")]
            children = pathlib.Path(f"/proc/{proc.pid}/task/{proc.pid}/children")
            if children.exists():
                pids += [int(p) for p in children.read_text().split()]
            if any(t.startswith(folder) and "(deleted)" in t for p in pids for t in descriptors(p)):
                break
        change(kh)
        out, err = proc.communicate(timeout=120)
        problems = []
        if proc.returncode != 1 or err != REFUSED:
            problems.append(f"status {proc.returncode}, stderr {err!r}")
        if kh.read_bytes() != want:
            problems.append("the change or an old line is gone")
        if stat.S_IMODE(os.stat(kh).st_mode) != mode:
            problems.append(f"the mode is {oct(stat.S_IMODE(os.stat(kh).st_mode))}")
        report(failures, f"{label} during the rewrite",
               f"{label} during the rewrite is kept", problems)
        shutil.rmtree(case_root)


def listing_during_in_place_rewrite(runner, failures):
    """A listing that starts while a hard-linked known_hosts is rewritten in
    place waits for the rewrite and lists the new file, never a mix."""
    lines = [(f"other.example ssh-ed25519 AAAA{i:05d}" if i % 100 == 0 else
              f"host{i:05d}.example ssh-ed25519 AAAA{i:05d}") for i in range(LINES)]
    old = "".join(l + "\n" for l in ["host10000.example ssh-ed25519 AAAAfirst"] + lines).encode()
    new = "".join(l + "\n" for l in lines).encode()
    args = ["--strict", "--force", "--nobackup"]
    problems = []
    # The second block the rewrite writes to known_hosts waits 3 s, so the
    # file is half new. (The copy of the part that changes, made first, is
    # written with pwrite64 too: which call that is comes from a clean run.)
    trace_root, _, _, trace_env = runner.fresh(old, "hardlink")
    runner.run(trace_root, trace_env, args, None,
               ["-o", str(trace_root / "trace"), "-e", "trace=openat,pwrite64"])
    calls = traced_calls(trace_root / "trace")
    shutil.rmtree(trace_root)
    # The rewrite opens the locked file again through its descriptor's name.
    fds = FdTable().follow(calls)
    rewritten = {str(fd) for fd, (path, arguments) in fds.paths.items()
                 if path.endswith("/known_hosts") and "O_RDWR" in arguments}
    to_file = [n for n, call in enumerate((c for c in calls if c.name == "pwrite64"), start=1)
               if call.arguments.split(",")[0] in rewritten]
    if len(to_file) < 2:
        failures.append("listing during an in-place rewrite: a clean run wrote known_hosts "
                        f"in {len(to_file)} blocks")
        print("FAIL a listing waits for an in-place rewrite")
        return
    case_root, home, kh, run_env = runner.fresh(old, "hardlink")
    writer = runner.run(case_root, run_env, args, None,
                        ["-o", "/dev/null", "-e", "trace=pwrite64",
                         "-e", f"inject=pwrite64:delay_enter=3000000:when={to_file[1]}"],
                        wait=False)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and writer.poll() is None:
        with open(kh, "rb") as f:
            if f.read(len(b"host10000.example ssh-ed25519 AAAAfirst")) != b"host10000.example ssh-ed25519 AAAAfirst":
                break
    if writer.poll() is not None:
        problems.append("the rewrite was over before the listing could start")
    cmd = [runner.env.program, "other.example", "--strict", "--show"]
    listing = subprocess.run(cmd, env=run_env, cwd=case_root, capture_output=True, timeout=120)
    writer.communicate(timeout=120)
    listed = [l.split(b":")[0].strip() for l in listing.stdout.splitlines()[1:]]
    want_new = [str(i + 1).encode() for i in range(0, LINES, 100)]
    want_old = [str(i + 2).encode() for i in range(0, LINES, 100)]
    if listed not in (want_new, want_old):
        problems.append(f"listed lines {listed[:5]}, not those of the old or the new file")
    if kh.read_bytes() != new:
        problems.append("the rewrite did not end with the new file")
    report(failures, "listing during an in-place rewrite",
           "a listing waits for an in-place rewrite", problems)
    shutil.rmtree(case_root)


SCENARIOS = [order_and_fallbacks, order_in_place, failed_named_copy, in_place_faults,
             backup_name_taken_meanwhile, lock_faults, change_during_rewrite,
             listing_during_in_place_rewrite, crash_table]


class SystemCallFaults(unittest.TestCase):
    """One test per scenario; each collects what went wrong in its runs."""

    program = None
    tmpfs = None

    @classmethod
    def setUpClass(cls):
        cls.runs = contextlib.ExitStack()
        root, env = cls.runs.enter_context(linux_runs(cls.tmpfs, cls.program))
        cls.runner = Runner(env, root)

    @classmethod
    def tearDownClass(cls):
        cls.runs.close()


def scenario_test(scenario):
    def test(self):
        failures = []
        scenario(self.runner, failures)
        self.assertEqual(failures, [])
    return test


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--only", action="append", help="run only this scenario (e.g. crash_table)")
    opts = parser.parse_args()
    for scenario in SCENARIOS:
        if not opts.only or scenario.__name__ in opts.only:
            setattr(SystemCallFaults, f"test_{scenario.__name__}", scenario_test(scenario))
    name = "system-call faults"
    SystemCallFaults.program = opts.program
    if not pathlib.Path(opts.program).exists():
        return suite.run(name, SystemCallFaults, skip=f"{opts.program} was not built")
    if shutil.which("strace") is None:
        return suite.run(name, SystemCallFaults, skip="strace is not installed")
    if subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True).returncode:
        return suite.run(name, SystemCallFaults, skip="strace cannot trace here")
    SystemCallFaults.tmpfs = run_in_tmpfs_namespace("faults", "1g")
    if SystemCallFaults.tmpfs is None:
        return suite.run(name, SystemCallFaults,
                         skip="cannot mount a tmpfs in a private mount namespace (needs root)")
    environment.reexec_in_private_netns()
    return suite.run(name, SystemCallFaults)


if __name__ == "__main__":
    sys.exit(main())
