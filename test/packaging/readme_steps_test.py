#!/usr/bin/env python3
"""The README's steps, run as written: each block marked `<!-- steps: NAME -->`
is taken from the README (never copied here) and run with bash -e in a
fresh clone of this tree, in a scratch folder.

- build: the first of the two commands builds the program and shows --help;
- debian: builds the .deb beside the clone and installs it (root; run in a
  throwaway root, scripts/throwaway-root, which the test command does);
- windows: installs the cross compiler (root) and builds the zip;
- fedora: on this Debian system Fedora's own tools are stood in for: dnf
  installs nothing (the test command installed what the build needs) but
  refuses an RPM that is not there, rpmdev-setuptree makes the folders, and
  rpmbuild is the real one with the stand-in for Fedora's CMake macros.

Each block must leave the clone as it was: nothing untracked in it."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from harness import suite  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
MACROS = ROOT / "test" / "packaging" / "fedora-macros"


def steps(name, readme=None):
    """The indented code block that follows the marker of `name`."""
    lines = (readme or (ROOT / "README.md").read_text()).splitlines()
    marker = f"<!-- steps: {name} -->"
    at = next(i for i, line in enumerate(lines) if line.strip() == marker)
    indent = len(lines[at]) - len(lines[at].lstrip()) + 4
    block = []
    for line in lines[at + 1:]:
        if not line.strip():
            if block:
                block.append("")
            continue
        if len(line) - len(line.lstrip()) < indent:
            break
        block.append(line)
    return textwrap.dedent("\n".join(block)).strip() + "\n"


STAND_INS = {
    "dnf": """#!/bin/sh
# Fedora's dnf on Debian: what it would install, the test command has; a
# package file it is given must be a readable RPM.
for word in "$@"; do
  case $word in
    *.rpm) rpm -qp "$word" || exit 1 ;;
  esac
done
""",
    "rpmdev-setuptree": """#!/bin/sh
mkdir -p "$HOME/rpmbuild/BUILD" "$HOME/rpmbuild/RPMS" "$HOME/rpmbuild/SOURCES" \\
         "$HOME/rpmbuild/SPECS" "$HOME/rpmbuild/SRPMS"
""",
    "rpmbuild": f"""#!/bin/sh
# The build dependencies are Fedora's package names.
exec /usr/bin/rpmbuild --nodeps --load "{MACROS}" "$@"
""",
}


class ReadmeSteps(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="khprune-readme-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.clone = self.work / "khprune"
        # (No hard links: in a throwaway root the objects lie on an overlay,
        # whose links git finds to differ from their source.)
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(ROOT), str(self.clone)],
                       check=True)
        self.env = dict(os.environ, HOME=str(self.work / "home"))
        (self.work / "home").mkdir()

    def run_steps(self, name, env=None):
        script = steps(name)
        print(f"--- {name}:\n{script}", flush=True)
        done = subprocess.run(["bash", "-e", "-c", script], cwd=self.clone, env=env or self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, f"{done.stdout[-3000:]}\n{done.stderr[-3000:]}")
        left = subprocess.run(["git", "status", "--porcelain", "--untracked-files=all"],
                              cwd=self.clone, capture_output=True, text=True, check=True).stdout
        if name != "build":  # (its build folder is the one thing it may add, and git ignores it)
            self.assertEqual(left, "", "the steps left files in the clone")
        return done.stdout

    def test_the_first_command_builds_the_program_and_shows_its_help(self):
        out = self.run_steps("build")
        self.assertIn("Usage: khprune <IP or Hostname> [OPTIONS]", out)

    def test_the_debian_steps_build_and_install_the_deb(self):
        if os.getuid() != 0 or shutil.which("apt-get") is None:
            self.skipTest("the Debian steps install a package: root on Debian")
        self.addCleanup(subprocess.run, ["dpkg", "--purge", "khprune"], capture_output=True)
        self.run_steps("debian")
        version = subprocess.run(["/usr/bin/khprune", "--version"], capture_output=True,
                                 text=True)
        self.assertEqual(version.stdout, "khprune 1.0.0\n")
        self.assertTrue((self.work / "khprune-build" / "khprune_1.0.0-1_amd64.deb").is_file())

    def test_the_windows_steps_build_the_zip(self):
        if os.getuid() != 0 or shutil.which("apt-get") is None:
            self.skipTest("the Windows steps install the cross compiler: root on Debian")
        self.run_steps("windows")
        with zipfile.ZipFile(self.clone / "build" / "windows" / "khprune-1.0.0-win64.zip") as z:
            names = {n.split("/", 1)[-1] for n in z.namelist()}
        self.assertIn("khprune.exe", names)

    def test_the_fedora_steps_build_the_rpms_with_fedoras_tools_stood_in_for(self):
        for tool in ("rpm", "rpmbuild"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is not installed")
        shims = self.work / "fedora-tools"
        shims.mkdir()
        for name, text in STAND_INS.items():
            (shims / name).write_text(text)
            (shims / name).chmod(0o755)
        env = dict(self.env, PATH=f"{shims}:{os.environ['PATH']}")
        self.run_steps("fedora", env)
        built = sorted(p.name for p in (self.work / "home" / "rpmbuild").glob("*RPMS/**/*.rpm"))
        self.assertEqual(len(built), 2, built)


class AptWaits(unittest.TestCase):
    """Another apt (an unattended upgrade) holds dpkg's lock: the README's
    apt steps, and the test command's, wait for it instead of failing."""

    def test_every_apt_step_waits_for_the_lock(self):
        texts = [steps(name) for name in ("debian", "windows")]
        texts.append((ROOT / "scripts" / "test-all").read_text())
        for text in texts:
            for line in text.splitlines():
                if re.search(r"\bapt-get\b.*\b(install|update|build-dep)\b", line):
                    with self.subTest(line.strip()):
                        self.assertIn("-o DPkg::Lock::Timeout=", line)

    def test_an_apt_step_run_while_another_holds_the_lock_goes_through_after_it(self):
        if os.getuid() != 0 or shutil.which("apt-get") is None:
            self.skipTest("needs root and apt (the test command runs it in a throwaway root)")
        line = next(l for l in steps("windows").splitlines() if "apt-get" in l)
        # The lock apt takes first, held as apt holds it, for three seconds.
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, sys, time\n"
             "f = open('/var/lib/dpkg/lock-frontend', 'w')\n"
             "fcntl.lockf(f, fcntl.LOCK_EX)\nprint('held', flush=True)\ntime.sleep(3)"],
            stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        started = time.monotonic()
        done = subprocess.run(["bash", "-e", "-c", line], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True,
                              env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        waited = time.monotonic() - started
        holder.wait(timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertGreater(waited, 2.0, "apt did not wait for the lock")


class Extraction(unittest.TestCase):
    def test_a_block_ends_where_the_indentation_does(self):
        readme = ("- item\n\n  <!-- steps: x -->\n\n      one\n        two\n\n      three\n"
                  "\n  After.\n")
        self.assertEqual(steps("x", readme), "one\n  two\n\nthree\n")


if __name__ == "__main__":
    sys.exit(suite.run("README steps", Extraction, AptWaits, ReadmeSteps))
