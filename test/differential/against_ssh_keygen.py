#!/usr/bin/env python3
"""Removes hosts with khprune and with OpenSSH's ssh-keygen -R from the same
generated known_hosts files and compares what remains.

The files hold only literal, lower-case host patterns (no wildcards,
negations or markers), where both tools must agree: ssh-keygen compares
plain names without regard to case, khprune byte for byte (and in lower
case too). Some files hold bytes that are not UTF-8, as an old editor
leaves them: Latin-1 in a comment line and in key comments, which both
tools keep as they are (text here is Latin-1, one character a byte). In part of the
files, a run of lines is hashed by ssh-keygen -H, as ssh writes them with
HashKnownHosts. Lines are compared trimmed, since khprune trims every line
and ssh-keygen keeps them as they were. Afterwards ssh-keygen -F must still
find, in the file khprune rewrote, every host it finds in its own.
"""

import argparse
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from harness import suite  # noqa: E402

NSS_WRAPPER = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so"


def make_keys(work):
    keys = []
    for kind, extra in (("ed25519", []), ("ecdsa", []), ("rsa", ["-b", "2048"])):
        path = work / f"key_{kind}"
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", str(path)] + extra,
                       check=True, stdin=subprocess.DEVNULL)
        kind_name, blob = path.with_suffix(".pub").read_text().split()[:2]
        keys.append(f"{kind_name} {blob}")
    return keys


def host_pool(rng):
    pool = set()
    while len(pool) < rng.randint(3, 12):
        form = rng.randrange(5)
        n = rng.randrange(30)
        if form == 0:
            pool.add(f"h{n}.example")
        elif form == 1:
            pool.add(f"h{n}")
        elif form == 2:
            pool.add(f"10.0.{n // 10}.{n}")
        elif form == 3:
            pool.add(f"2001:db8::{n:x}")
        else:
            pool.add(f"[h{n}.example]:{rng.choice([2222, 8022, 60000])}")
    return sorted(pool)


def make_file(rng, keys, pool):
    crlf = rng.random() < 0.3
    latin1 = rng.random() < 0.5
    lines = []
    for _ in range(rng.randint(1, 40)):
        # ssh-keygen takes a blank line ending in CR for an invalid entry and
        # then refuses to rewrite the file, so blank lines go in LF files only.
        if not crlf and rng.random() < 0.05:
            lines.append(rng.choice(["", "   "]))
            continue
        patterns = [rng.choice(pool) for _ in range(rng.randint(1, 4))]  # repeats allowed
        lead = rng.choice(["", "", "", " ", "\t"])
        tail = rng.choice(["", "", "", " ", "  \t"])
        comment = rng.choice(["", "", "", "", " caf\xe9", " Ren\xe9 \xab\xbb"]) if latin1 else ""
        lines.append(f"{lead}{','.join(patterns)} {rng.choice(keys)}{comment}{tail}")
    if latin1 and rng.random() < 0.5:
        lines.insert(rng.randrange(len(lines) + 1), "# caf\xe9: noted by Ren\xe9")
    end = "\r\n" if crlf else "\n"
    text = end.join(lines)
    if rng.random() < 0.8:
        text += end
    return text


def hash_some_lines(rng, text, work):
    """`text` with a run of its lines hashed by ssh-keygen -H (which writes a
    line of several names as a line for each), and the number of hashed
    lines; `text` itself when the file is left plain."""
    if rng.random() >= 0.4:
        return text, 0
    end = "\r\n" if "\r\n" in text else "\n"
    ended = text.endswith(end)
    lines = text.split(end)[: -1 if ended else None]
    start = rng.randrange(len(lines))
    stop = rng.randint(start + 1, len(lines))
    part = work / "to_hash"
    part.write_bytes(("\n".join(lines[start:stop]) + "\n").encode("latin-1"))
    subprocess.run(["ssh-keygen", "-q", "-H", "-f", str(part)], check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    hashed = part.read_bytes().decode("latin-1").rstrip("\n").split("\n")
    (work / "to_hash.old").unlink(missing_ok=True)
    out = end.join(lines[:start] + hashed + lines[stop:])
    return out + (end if ended else ""), sum(line.startswith("|1|") for line in hashed)


def trimmed_lines(data):
    return [line.strip(" \t\r")
            for line in data.decode("latin-1").split("\n")][: None if not data.endswith(b"\n") else -1]


class AgainstSshKeygen(unittest.TestCase):
    opts = None

    def test_the_same_lines_remain_as_after_ssh_keygen_minus_r(self):
        opts = self.opts
        program = str(pathlib.Path(opts.program).resolve())
        removed = hashed_files = hashed_lines = latin1_files = 0
        with tempfile.TemporaryDirectory(prefix="khprune-diff-") as tmp:
            work = pathlib.Path(tmp)
            keys = make_keys(work)
            home = work / "home"
            (home / ".ssh").mkdir(parents=True)
            (work / "passwd").write_text(f"u:x:{os.getuid()}:{os.getgid()}:U:{home}:/bin/sh\n")
            (work / "group").write_text(f"g:x:{os.getgid()}:\n")
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LD_PRELOAD": NSS_WRAPPER,
                   "NSS_WRAPPER_PASSWD": str(work / "passwd"), "NSS_WRAPPER_GROUP": str(work / "group"),
                   "NSS_WRAPPER_DISABLE_DEEPBIND": "1", "ASAN_OPTIONS": "verify_asan_link_order=0"}
            ours = home / ".ssh" / "known_hosts"
            theirs = work / "copy"
            for i in range(opts.files):
                rng = random.Random(opts.seed + i)
                pool = host_pool(rng)
                text, hashed = hash_some_lines(rng, make_file(rng, keys, pool), work)
                host = rng.choice(pool + ["absent.example"])
                with self.subTest(f"file {i} (seed {opts.seed + i}), removing {host!r}"):
                    hashed_files += hashed > 0
                    latin1_files += "\xe9" in text
                    hashed_lines += hashed
                    ours.write_bytes(text.encode("latin-1"))
                    theirs.write_bytes(text.encode("latin-1"))
                    mine = subprocess.run([program, "--strict", "--force", "--nobackup", host], env=env,
                                          capture_output=True, stdin=subprocess.DEVNULL)
                    keygen = subprocess.run(["ssh-keygen", "-R", host, "-f", str(theirs)],
                                            capture_output=True, stdin=subprocess.DEVNULL)
                    problems = []
                    if mine.returncode != 0 or keygen.returncode != 0:
                        problems.append(f"exit {mine.returncode} / {keygen.returncode}: {mine.stderr!r} {keygen.stderr!r}")
                    left_mine = trimmed_lines(ours.read_bytes())
                    removed += len(trimmed_lines(text.encode("latin-1"))) - len(left_mine)
                    left_theirs = trimmed_lines(theirs.read_bytes())
                    if not left_mine and not left_theirs:
                        pass
                    elif left_mine != left_theirs and not (left_mine == [""] and left_theirs == []):
                        problems.append(f"remaining lines differ:\n  khprune    {left_mine}\n  ssh-keygen {left_theirs}")
                    for remaining in pool:
                        def finds(path):
                            return subprocess.run(["ssh-keygen", "-F", remaining, "-f", str(path)],
                                                  capture_output=True,
                                                  stdin=subprocess.DEVNULL).returncode == 0
                        if finds(theirs) and not finds(ours):
                            problems.append(f"ssh-keygen -F no longer finds {remaining}")
                    self.assertEqual(problems, [], "input " + repr(text)[:2000])
                for leftover in work.glob("copy.old"):
                    leftover.unlink()
        print(f"({removed} lines removed in all, from {opts.files} files;"
              f" {hashed_lines} lines hashed in {hashed_files} of them;"
              f" {latin1_files} with bytes that are not UTF-8)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20261215)
    AgainstSshKeygen.opts = parser.parse_args()
    if shutil.which("ssh-keygen") is None or not os.path.exists(NSS_WRAPPER):
        return suite.run("differential", AgainstSshKeygen,
                         skip="needs ssh-keygen (openssh-client) and nss_wrapper")
    return suite.run("differential", AgainstSshKeygen)


if __name__ == "__main__":
    sys.exit(main())
