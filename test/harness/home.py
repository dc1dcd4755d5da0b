"""A fresh home for one case: its .ssh laid out as the case says, and what
the folder holds afterwards."""

import base64
import dataclasses
import hashlib
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile

from harness.environment import NOBODY

def text_arg(value):
    """An argument or file content: a string, or {"hex": ...} for raw bytes."""
    if isinstance(value, dict):
        if "hex" in value:
            return bytes.fromhex(value["hex"])
        if "b64" in value:
            return base64.b64decode(value["b64"])
        if "repeat" in value:
            return (value.get("prefix", "") + value["repeat"] * value["count"]
                    + value.get("suffix", "")).encode()
        raise ValueError(f"unknown content form {value}")
    return value.encode() if isinstance(value, str) else value


def substitute(text, home_shown, sep):
    """The case's text for this home: {home} and {sep} as the program shows
    them, {home_quoted} and {sep_quoted} as an error report quotes them
    (a backslash doubled)."""
    return (text.replace("{home_quoted}", home_shown.replace("\\", "\\\\"))
            .replace("{sep_quoted}", sep.replace("\\", "\\\\"))
            .replace("{home}", home_shown).replace("{sep}", sep))


def hashed_by_ssh_keygen(content, line_numbers):
    """`content` with the given lines (from 1) hashed by ssh-keygen -H, as
    ssh writes them with HashKnownHosts: a line of several names becomes a
    line for each."""
    lines = content.split(b"\n")
    out = []
    with tempfile.TemporaryDirectory() as scratch:
        one = pathlib.Path(scratch) / "known_hosts"
        for number, line in enumerate(lines, 1):
            if number not in line_numbers:
                out.append(line)
                continue
            one.write_bytes(line + b"\n")
            subprocess.run(["ssh-keygen", "-q", "-H", "-f", str(one)], check=True,
                           stdin=subprocess.DEVNULL, capture_output=True)
            hashed = one.read_bytes()
            if not hashed.startswith(b"|1|"):
                raise ValueError(f"ssh-keygen did not hash line {number}: {line!r}")
            out.extend(hashed.rstrip(b"\n").split(b"\n"))
    return b"\n".join(out)


def fill_in_hashed(text, laid_out):
    """{kh:N} in `text` is line N of the file as laid out, {host:N} its host
    field, and {kh} the whole file: a case's expectations name lines whose
    salt ssh-keygen chose."""
    if laid_out is None or not isinstance(text, str) or "{" not in text:
        return text
    file = laid_out.decode()
    lines = file.split("\n")
    for number in range(len(lines), 0, -1):
        line = lines[number - 1]
        text = text.replace(f"{{kh:{number}}}", line)
        text = text.replace(f"{{host:{number}}}", line.split(" ")[0])
    return text.replace("{kh}", file)


LONG_LINK_DECOY = b"alpha decoy\nbeta decoy\n"


def long_link_paths(home, case_root):
    """The long_link set-up's two files: the one known_hosts links to, on
    Z: (the root) in a path longer than Windows' 260 characters, and one of
    the same path on C: (the prefix's drive_c), which is another file."""
    target = case_root / ("l" * 200) / ("m" * 100) / "known_hosts"
    drive_c = home.parents[1]
    return target, drive_c / target.relative_to("/")


def lay_out(case, home, case_root):
    ssh = home / ".ssh"
    # The Wine profile folder is the same for every case: clear what a case
    # may have left there.
    shutil.rmtree(ssh, ignore_errors=True)
    for leftover in ("kh_target", "kh_link"):
        (home / leftover).unlink(missing_ok=True)
    home.mkdir(parents=True, exist_ok=True)
    ssh.mkdir(parents=True, exist_ok=True)
    for d in (case_root, home, ssh):
        os.chmod(d, 0o755)
    kh = ssh / "known_hosts"
    setup = case.get("setup")
    if setup == "no_passwd":
        # No home at all: the program falls back to ./.ssh/known_hosts.
        kh = case_root / "cwd" / ".ssh" / "known_hosts"
        kh.parent.mkdir(parents=True)
    if "known_hosts" in case:
        content = text_arg(case["known_hosts"])
        if "hash_lines" in case:
            content = hashed_by_ssh_keygen(content, case["hash_lines"])
        if setup == "symlink":
            target = home / "kh_target"
            target.write_bytes(content)
            os.symlink("../kh_target", kh)
        elif setup == "long_link":
            target, decoy = long_link_paths(home, case_root)
            for path, text in ((target, content), (decoy, LONG_LINK_DECOY)):
                path.parent.mkdir(parents=True)
                path.write_bytes(text)
            os.symlink(target, kh)
        else:
            kh.write_bytes(content)
            if setup in ("hardlink", "hardlink_scan_held"):
                os.link(kh, home / "kh_link")
    if setup == "known_hosts_is_dir":
        kh.mkdir()
    if setup == "fifo":
        os.mkfifo(kh)
    if setup == "devnull":
        os.symlink("/dev/null", kh)
    if "sparse_size" in case:
        with open(kh, "r+b") as f:
            f.truncate(case["sparse_size"])
    for rel, content in case.get("files", {}).items():
        (home / rel).write_bytes(text_arg(content))
    for rel in case.get("dirs", []):
        (home / rel).mkdir(parents=True)
    if "mode" in case:
        os.chmod(kh, int(case["mode"], 8))
    for name, value in case.get("xattrs", {}).items():
        os.setxattr(kh, name, value.encode())
    if "access_time_ahead" in case:
        # Last read later than its last change: a stamp that took the access
        # time for the change time would see no edit that puts both times back.
        st = os.stat(kh)
        os.utime(kh, ns=(st.st_mtime_ns + int(case["access_time_ahead"] * 1e9), st.st_mtime_ns))
    if case.get("run_as") == "nobody" and setup != "readonly_ssh":
        # The user's own .ssh: only the file's mode may stand in the way.
        for path in (ssh, kh):
            if os.path.lexists(path):
                os.lchown(path, NOBODY, NOBODY)
    if setup == "readonly_ssh":
        os.chmod(kh, 0o666)
        os.chmod(ssh, 0o555)
    if setup == "immutable":
        # Every write to it and every rename over it is refused, root's too.
        subprocess.run(["chattr", "+i", str(kh)], check=True)
    if "owner" in case:
        os.chown(kh, *case["owner"])
        if "mode" in case:
            os.chmod(kh, int(case["mode"], 8))  # a change of owner may clear bits
    return kh


def snapshot(directory):
    """Every file below `directory`: a digest of its bytes and its mode, links not followed."""
    out = {}
    if not directory.exists():
        return out
    for path in sorted(directory.rglob("*")):
        rel = str(path.relative_to(directory))
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            out[rel] = ("link", os.readlink(path))
        elif stat.S_ISDIR(st.st_mode):
            out[rel] = ("dir", None)
        elif not stat.S_ISREG(st.st_mode):
            out[rel] = ("special", stat.S_IFMT(st.st_mode))
        else:
            digest = hashlib.sha256()
            with open(path, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    digest.update(chunk)
            out[rel] = ("file", digest.hexdigest(), stat.S_IMODE(st.st_mode), st.st_ino)
    return out



@dataclasses.dataclass
class CaseHome:
    """One case's folders, its known_hosts and the environment to run in."""
    root: pathlib.Path  # the case's own folder, where the program runs
    home: pathlib.Path
    ssh: pathlib.Path
    known_hosts: pathlib.Path
    run_env: dict
    cwd: pathlib.Path


def new_case_home(env, root, case):
    """The one place where a case's home is made: a folder of its own below
    `root`, the home laid out in it and the user and hosts tables beside it."""
    case_root = pathlib.Path(tempfile.mkdtemp(dir=root))
    home = env.home_for(case_root, case)
    kh = lay_out(case, home, case_root)
    cwd = case_root / "cwd" if case.get("setup") == "no_passwd" else case_root
    return CaseHome(case_root, home, home / ".ssh", kh,
                    env.environment(case_root, home, case), cwd)
