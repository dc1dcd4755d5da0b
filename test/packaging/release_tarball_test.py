#!/usr/bin/env python3
"""The release tarball: made twice from the same commit, in two folders,
under another umask and time zone the second time, it has the same bytes;
it holds exactly the files under version control, below one folder
khprune-<version>/, owned by root and dated from the commit; the checksum
file names it with its SHA-256."""

import hashlib
import os
import pathlib
import subprocess
import sys
import tarfile
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "release-tarball"


def make(folder, **env):
    done = subprocess.run([str(SCRIPT), "HEAD", str(folder)], capture_output=True, text=True,
                          env=dict(os.environ, **env), cwd=folder.parent)
    if done.returncode != 0:
        sys.exit(f"FAIL release-tarball: {done.stderr}")
    return pathlib.Path(done.stdout.strip())


def main():
    if subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"],
                      capture_output=True).returncode != 0:
        print("SKIP not a git checkout")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        first = make(tmp / "one")
        os.umask(0o077)
        second = make(tmp / "two", TZ="Pacific/Kiritimati")
        if first.name != second.name or first.read_bytes() != second.read_bytes():
            problems.append("two tarballs of the same commit differ")
        version = first.name.removeprefix("khprune-").removesuffix(".tar.gz")
        top = f"khprune-{version}"
        digest = hashlib.sha256(first.read_bytes()).hexdigest()
        checksum = first.with_name(first.name + ".sha256").read_text()
        if checksum != f"{digest}  {first.name}\n":
            problems.append(f"the checksum file says {checksum!r}")
        commit_time = int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                                         capture_output=True, text=True, check=True).stdout)
        # The packaging of a distribution is that distribution's to add.
        tracked = {name for name in subprocess.run(
            ["git", "-C", str(ROOT), "ls-tree", "-r", "--name-only", "HEAD"],
            capture_output=True, text=True, check=True).stdout.splitlines()
            if not name.startswith("debian/")}
        files = set()
        with tarfile.open(first) as archive:
            for member in archive.getmembers():
                if member.name == "pax_global_header":
                    continue
                if member.name != top and not member.name.startswith(top + "/"):
                    problems.append(f"{member.name} is not below {top}/")
                if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
                    problems.append(f"{member.name} is owned by {member.uname}:{member.gname}")
                if member.mtime != commit_time:
                    problems.append(f"{member.name} is dated {member.mtime}, not {commit_time}")
                if member.isfile():
                    files.add(member.name.removeprefix(top + "/"))
                    if member.mode not in (0o644, 0o755):
                        problems.append(f"{member.name} has mode {member.mode:o}")
        if files != tracked:
            problems.append(f"not under version control: {sorted(files - tracked)[:5]}; "
                            f"missing: {sorted(tracked - files)[:5]}")
        print(f"{first.name}: {len(files)} files, sha256 {digest}")
    for p in problems:
        print("FAIL " + p)
    print(f"release tarball: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
