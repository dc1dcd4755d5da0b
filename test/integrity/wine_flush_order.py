#!/usr/bin/env python3
"""The Windows build's crash order, read from what Wine asks of Linux: a
removal that replaces known_hosts flushes the new file (FlushFileBuffers:
an fsync in the program's own process) before the rename that puts it in
place (MoveFileExW: a rename in the Wine server), and an in-place rewrite
(of a hard-linked file) flushes the file it wrote. Both processes are
traced with strace, with times, in a prefix and server of this test's own.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness import environment, suite  # noqa: E402

CALLS = "fsync,fdatasync,rename,renameat,renameat2"
# "PID SECONDS.MICROS name(args) = result", paths after descriptors (-y).
LINE = re.compile(r"^\d+ +(?P<time>\d+\.\d+) (?P<name>\w+)\((?P<args>.*)\) += (?P<result>-?\d+)")


def calls(log):
    out = []
    for line in log.read_text(errors="replace").splitlines():
        m = LINE.match(line)
        if m and m.group("result") == "0":
            out.append((float(m.group("time")), m.group("name"), m.group("args")))
    return out


class WineFlushOrder(unittest.TestCase):
    program = None

    def test_the_new_file_is_flushed_before_it_is_renamed_into_place(self):
        for how in ("replaced", "in place"):
            with self.subTest(how):
                self.assertEqual(self.one_removal(how), [])

    def one_removal(self, how):
        with tempfile.TemporaryDirectory(prefix="khprune-wine-flush-") as tmp:
            work = pathlib.Path(tmp)
            env = dict(os.environ, WINEPREFIX=str(work / "prefix"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES=environment.WINE_DLL_OVERRIDES, USER=environment.WINE_USER)
            env.pop("DISPLAY", None)
            (work / "prefix").mkdir()
            server_log, client_log = work / "server.log", work / "client.log"
            server = subprocess.Popen(["strace", "-f", "-ttt", "-y", "-qq", "-o", str(server_log),
                                       "-e", f"trace={CALLS}", "wineserver", "-f", "-p"],
                                      env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # Wine's own programs find this server by its socket; one
                # started before it is there would start a server of its own.
                # (It lies in a folder named for the prefix's device and
                # inode, below /tmp/.wine-UID or, as Debian builds Wine, a
                # /tmp/wine-XXXXXX of its own.)
                prefix = os.stat(work / "prefix")
                server_dir = f"server-{prefix.st_dev:x}-{prefix.st_ino:x}"
                deadline = time.monotonic() + 60
                while not any(pathlib.Path("/tmp").glob(f"*wine-*/{server_dir}/socket")):
                    if server.poll() is not None or time.monotonic() > deadline:
                        return ["the traced Wine server did not start"]
                    time.sleep(0.05)
                subprocess.run(environment.WINE + ["wineboot", "-i"], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)
                ssh = work / "prefix" / "drive_c" / "users" / environment.WINE_USER / ".ssh"
                ssh.mkdir(parents=True)
                kh = ssh / "known_hosts"
                kh.write_bytes(b"alpha k\nbeta k\n")
                if how == "in place":
                    os.link(kh, work / "another-name")
                done = subprocess.run(
                    ["strace", "-f", "-ttt", "-y", "-qq", "-o", str(client_log), "-e",
                     f"trace={CALLS}"] + environment.WINE +
                    [self.program, "--strict", "--force", "--nobackup", "alpha"],
                    env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
            finally:
                subprocess.run(["wineserver", "-k"], env=env)
                try:
                    server.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()
            problems = []
            if done.returncode != 0 or kh.read_bytes() != b"beta k\n":
                return [f"the removal failed: {done.returncode} {done.stdout!r} {done.stderr!r}"]
            traced = sorted(calls(server_log) + calls(client_log))
            flushes = [(t, args) for t, name, args in traced if name in ("fsync", "fdatasync")]
            if how == "in place":
                if not any(str(kh.name) + ">" in args for _, args in flushes):
                    problems.append(f"the file rewritten in place was never flushed: {flushes}")
                return problems
            renames = [(t, args) for t, name, args in traced if name.startswith("rename")
                       and ".khprune-" in args and args.rstrip('"').endswith("/known_hosts")]
            if len(renames) != 1:
                return [f"want one rename of the new file over known_hosts, saw {renames}"]
            renamed_at, args = renames[0]
            new_file = re.search(r'"([^"]*\.khprune-[^"/]*)"', args).group(1).rsplit("/", 1)[-1]
            flushed = [t for t, f in flushes if new_file + ">" in f]
            if not flushed:
                problems.append(f"the new file {new_file} was never flushed: {flushes}")
            elif min(flushed) > renamed_at:
                problems.append(f"the new file was flushed {min(flushed) - renamed_at:.6f} s"
                                " after it was renamed into place")
            return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    opts = parser.parse_args()
    WineFlushOrder.program = str(pathlib.Path(opts.program).resolve())
    for tool in ("strace", "wine", "wineserver"):
        if shutil.which(tool) is None:
            return suite.run("wine flush order", WineFlushOrder, skip=f"{tool} is not installed")
    return suite.run("wine flush order", WineFlushOrder)


if __name__ == "__main__":
    sys.exit(main())
