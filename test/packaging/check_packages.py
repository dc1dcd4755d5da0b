#!/usr/bin/env python3
"""Checks the built packages: the .deb's fields and files (dpkg-deb), the
RPM's (rpm -qp), each completion where that distribution's shell looks for
it and the licence where that distribution keeps it; and the Windows zip's
files (unzip -l) with the version resource and manifest of khprune.exe.
(lintian and rpmlint run where the packages are built.)"""

import argparse
import pathlib
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from harness import suite  # noqa: E402

DEB_FILES = {
    "./usr/bin/khprune",
    "./usr/share/man/man1/khprune.1.gz",
    "./usr/share/bash-completion/completions/khprune",
    # Debian's zsh searches vendor-completions, not site-functions.
    "./usr/share/zsh/vendor-completions/_khprune",
    "./usr/share/fish/vendor_completions.d/khprune.fish",
    "./usr/share/doc/khprune/copyright",
    "./usr/share/doc/khprune/changelog.Debian.gz",
    # NEWS.md, the upstream changelog.
    "./usr/share/doc/khprune/changelog.gz",
}
RPM_FILES = {
    "/usr/bin/khprune",
    "/usr/share/man/man1/khprune.1.gz",
    "/usr/share/bash-completion/completions/khprune",
    "/usr/share/zsh/site-functions/_khprune",
    "/usr/share/fish/vendor_completions.d/khprune.fish",
    "/usr/share/licenses/khprune/LICENSE",
    "/usr/share/doc/khprune/NEWS.md",
}
RPM_FIELDS = {"NAME": "khprune", "VERSION": "1.0.0", "ARCH": "x86_64", "LICENSE": "MIT"}
DEB_FIELDS = {"Package": "khprune", "Version": "1.0.0-1", "Architecture": "amd64",
              "Section": "net"}


def check_deb(path, problems):
    listing = subprocess.run(["dpkg-deb", "-c", path], capture_output=True, text=True, check=True)
    print(listing.stdout, end="")
    files = {line.split()[-1] for line in listing.stdout.splitlines() if not line.startswith("d")}
    for missing in sorted(DEB_FILES - files):
        problems.append(f"deb: {missing} is missing")
    for field, want in DEB_FIELDS.items():
        got = subprocess.run(["dpkg-deb", "-f", path, field], capture_output=True, text=True).stdout.strip()
        if got != want:
            problems.append(f"deb: {field} is {got!r}, want {want!r}")
    # The program links nettle, for hashed names: dpkg-shlibdeps names its
    # package, whatever the distribution calls it.
    depends = subprocess.run(["dpkg-deb", "-f", path, "Depends"], capture_output=True,
                             text=True).stdout
    owner = subprocess.run(["dpkg-query", "-S", "*/libnettle.so.*"], capture_output=True,
                           text=True).stdout.split(":")[0]
    named = [d.split()[0].split(":")[0] for d in depends.split(",") if d.strip()]
    if not owner or owner not in named:
        problems.append(f"deb: Depends {depends.strip()!r} does not name nettle's {owner!r}")
    if any("ssl" in n or "crypto" in n for n in named):
        problems.append(f"deb: Depends {depends.strip()!r} names a library it does not link")
    for field in ("Maintainer", "Description"):
        if not subprocess.run(["dpkg-deb", "-f", path, field], capture_output=True, text=True).stdout.strip():
            problems.append(f"deb: no {field}")
    if any("LICENSE" in f for f in files):
        problems.append("deb: the licence belongs in copyright, not in a file of its own")


def check_rpm(path, problems):
    listing = subprocess.run(["rpm", "-qlp", path], capture_output=True, text=True, check=True)
    print(listing.stdout, end="")
    files = set(listing.stdout.split())
    for missing in sorted(RPM_FILES - files):
        problems.append(f"rpm: {missing} is missing")
    for field, want in RPM_FIELDS.items():
        got = subprocess.run(["rpm", "-qp", "--queryformat", f"%{{{field}}}", path],
                             capture_output=True, text=True).stdout.strip()
        if got != want:
            problems.append(f"rpm: {field} is {got!r}, want {want!r}")
    requires = subprocess.run(["rpm", "-qp", "--requires", path], capture_output=True,
                              text=True).stdout.split("\n")
    # RPM's own dependency generator names the library by its soname.
    if not any(r.startswith("libnettle.so.") for r in requires):
        problems.append(f"rpm: it does not require nettle: {requires}")
    if any("crypto" in r for r in requires):
        problems.append(f"rpm: it requires a library it does not link: {requires}")
    licences = subprocess.run(["rpm", "-qp", "--licensefiles", path], capture_output=True,
                              text=True).stdout.split()
    if licences != ["/usr/share/licenses/khprune/LICENSE"]:
        problems.append(f"rpm: the licence files are {licences}, want the one %license file")


def file_version(exe):
    """FILEVERSION from the VS_FIXEDFILEINFO block of the version resource."""
    at = exe.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", exe, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"


def check_zip(path, problems):
    listing = subprocess.run(["unzip", "-l", path], capture_output=True, text=True, check=True)
    print(listing.stdout, end="")
    with zipfile.ZipFile(path) as archive:
        names = {name.split("/", 1)[-1] for name in archive.namelist()}
        for want in ("khprune.exe", "README.md", "NEWS.md", "LICENSE"):
            if want not in names:
                problems.append(f"zip: {want} is missing")
        exe_name = next((n for n in archive.namelist() if n.endswith("khprune.exe")), None)
        if exe_name:
            exe = archive.read(exe_name)
            version = file_version(exe)
            print(f"khprune.exe version resource: {version}")
            if version != "1.0.0" or "1.0.0".encode("utf-16-le") not in exe:
                problems.append(f"zip: khprune.exe carries version {version}, want 1.0.0")
            # The manifest is stored as it is written; its opt-in for long paths.
            if b"<ws2:longPathAware>true</ws2:longPathAware>" not in exe:
                problems.append("zip: khprune.exe has no manifest with longPathAware")
            else:
                print("khprune.exe manifest: longPathAware")
            check_windows_imports(exe, problems)


# What every Windows has: khprune.exe "needs nothing else" may import these only.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
               "shell32.dll", "user32.dll", "ws2_32.dll"}


def check_windows_imports(exe, problems):
    """The DLLs khprune.exe imports, from its import table: none of its own
    runtime (libstdc++, libgcc, winpthread), only the system's."""
    with tempfile.NamedTemporaryFile(suffix=".exe") as f:
        f.write(exe)
        f.flush()
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", f.name],
                              capture_output=True, text=True)
    if dump.returncode != 0:
        problems.append(f"zip: objdump cannot read khprune.exe: {dump.stderr.strip()}")
        return
    dlls = sorted({line.split(":", 1)[1].strip().lower() for line in dump.stdout.splitlines()
                   if line.strip().startswith("DLL Name:")})
    print(f"khprune.exe imports: {' '.join(dlls)}")
    others = [d for d in dlls if d not in SYSTEM_DLLS and not d.startswith("api-ms-win-")]
    if others or not dlls:
        problems.append(f"zip: khprune.exe needs DLLs that Windows does not have: {others or dlls}")


def check_install(prefix, problems):
    """What `cmake --install` put below the prefix."""
    for rel in ("bin/khprune", "share/man/man1/khprune.1",
                "share/bash-completion/completions/khprune", "share/zsh/site-functions/_khprune",
                "share/fish/vendor_completions.d/khprune.fish"):
        if not (pathlib.Path(prefix) / rel).is_file():
            problems.append(f"install: {rel} is missing")
    if list(pathlib.Path(prefix).rglob("LICENSE")):
        problems.append("install: a licence file is installed; each package adds its own")
    man = pathlib.Path(prefix) / "share/man/man1/khprune.1"
    if man.is_file() and '"khprune 1.0.0"' not in man.read_text().splitlines()[0]:
        problems.append("install: the man page does not carry the version 1.0.0")
    print(f"install tree checked: {prefix}")


class Packages(unittest.TestCase):
    """One test per package (and the install tree); each lists what is wrong."""

    opts = None

    def check(self, check, path):
        problems = []
        check(path, problems)
        self.assertEqual(problems, [])

    def test_the_install_tree(self):
        self.check(check_install, self.opts.install_prefix)

    def test_the_deb(self):
        self.check(check_deb, self.opts.deb)

    def test_the_rpm(self):
        self.check(check_rpm, self.opts.rpm)

    def test_the_windows_zip(self):
        self.check(check_zip, self.opts.zip)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--rpm", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--install-prefix", required=True)
    Packages.opts = parser.parse_args()
    return suite.run("packages", Packages)


if __name__ == "__main__":
    sys.exit(main())
