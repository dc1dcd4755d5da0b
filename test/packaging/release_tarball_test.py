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
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from harness import suite  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "release-tarball"


def make(folder, **env):
    done = subprocess.run([str(SCRIPT), "HEAD", str(folder)], capture_output=True, text=True,
                          env=dict(os.environ, **env), cwd=folder.parent)
    if done.returncode != 0:
        raise AssertionError(f"release-tarball: {done.stderr}")
    return pathlib.Path(done.stdout.strip())


def git(*args):
    return subprocess.run(["git", "-C", str(ROOT), *args], capture_output=True, text=True,
                          check=True).stdout


class ReleaseTarball(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"],
                          capture_output=True).returncode != 0:
            raise unittest.SkipTest("not a git checkout")
        cls.tmp = tempfile.TemporaryDirectory()
        tmp = pathlib.Path(cls.tmp.name)
        cls.first = make(tmp / "one")
        old_umask = os.umask(0o077)
        try:
            cls.second = make(tmp / "two", TZ="Pacific/Kiritimati")
        finally:
            os.umask(old_umask)
        version = cls.first.name.removeprefix("khprune-").removesuffix(".tar.gz")
        cls.top = f"khprune-{version}"
        with tarfile.open(cls.first) as archive:
            cls.members = [m for m in archive.getmembers() if m.name != "pax_global_header"]
        print(f"{cls.first.name}: {sum(m.isfile() for m in cls.members)} files, sha256 "
              f"{hashlib.sha256(cls.first.read_bytes()).hexdigest()}", flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_tarballs_of_one_commit_are_the_same_bytes(self):
        self.assertEqual(self.first.name, self.second.name)
        self.assertTrue(self.first.read_bytes() == self.second.read_bytes(),
                        "two tarballs of the same commit differ")

    def test_the_checksum_file_names_the_tarball_with_its_sha256(self):
        digest = hashlib.sha256(self.first.read_bytes()).hexdigest()
        checksum = self.first.with_name(self.first.name + ".sha256").read_text()
        self.assertEqual(checksum, f"{digest}  {self.first.name}\n")

    def test_every_member_is_below_one_folder_owned_by_root_and_dated_from_the_commit(self):
        commit_time = int(git("log", "-1", "--format=%ct"))
        problems = []
        for member in self.members:
            if member.name != self.top and not member.name.startswith(self.top + "/"):
                problems.append(f"{member.name} is not below {self.top}/")
            if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
                problems.append(f"{member.name} is owned by {member.uname}:{member.gname}")
            if member.mtime != commit_time:
                problems.append(f"{member.name} is dated {member.mtime}, not {commit_time}")
            if member.isfile() and member.mode not in (0o644, 0o755):
                problems.append(f"{member.name} has mode {member.mode:o}")
        self.assertEqual(problems, [])

    def test_it_holds_exactly_the_files_under_version_control_but_debian(self):
        # The packaging of a distribution is that distribution's to add.
        tracked = {name for name in git("ls-tree", "-r", "--name-only", "HEAD").splitlines()
                   if not name.startswith("debian/")}
        files = {m.name.removeprefix(self.top + "/") for m in self.members if m.isfile()}
        self.assertEqual(sorted(files - tracked), [], "not under version control")
        self.assertEqual(sorted(tracked - files), [], "missing")


if __name__ == "__main__":
    sys.exit(suite.run("release tarball", ReleaseTarball))
