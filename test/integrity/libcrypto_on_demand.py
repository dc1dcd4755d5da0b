#!/usr/bin/env python3
"""libcrypto is loaded only for a file that holds a hashed name: a run over
a plain file (or --version) never opens it, one over a hashed file does and
finds the host. strace shows which files each run opened."""

import argparse
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from harness import environment  # noqa: E402
from harness.home import hashed_by_ssh_keygen, new_case_home  # noqa: E402


def opened_files(env, root, known_hosts, args):
    place = new_case_home(env, root, {"known_hosts": known_hosts})
    trace = place.root / "trace"
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", str(trace)]
                          + env.command(args), env=place.run_env, cwd=place.root,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    opened = trace.read_text()
    shutil.rmtree(place.root, ignore_errors=True)
    return done, opened


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    opts = parser.parse_args()
    for tool in ("strace", "ssh-keygen"):
        if shutil.which(tool) is None:
            environment.die_skip(f"{tool} is not installed")
    program = str(pathlib.Path(opts.program).resolve())
    plain = b"alpha ssh-ed25519 K1\nbeta ssh-rsa K2\n"
    hashed = hashed_by_ssh_keygen(plain, [1])
    problems = []
    with environment.started("linux", program, "khprune-crypto-") as (root, env):
        runs = [
            ("a plain file", plain, ["--strict", "--show", "alpha"], False, b"   1: alpha "),
            ("--version", plain, ["--version"], False, b"khprune"),
            ("a hashed file", hashed, ["--strict", "--show", "alpha"], True, b"   1: |1|"),
        ]
        for what, text, args, loads, shown in runs:
            before = len(problems)
            done, opened = opened_files(env, root, text, args)
            if done.returncode != 0 or shown not in done.stdout:
                problems.append(f"{what}: status {done.returncode}, {done.stdout!r} {done.stderr!r}")
            if ("libcrypto" in opened) != loads:
                problems.append(f"{what}: libcrypto {'not ' if loads else ''}opened")
            print(f"{'FAIL' if len(problems) > before else 'ok  '} {what}: libcrypto"
                  f" {'opened' if 'libcrypto' in opened else 'not opened'}")
    for p in problems:
        print("FAIL " + p)
    print(f"libcrypto on demand: {len(runs) - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
