"""The e2e cases: tables of data in test/e2e/cases/*.json, each run in a
fresh home and compared with what it expects."""

import functools
import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import tempfile

from harness.environment import NOBODY, WINE, as_uid, in_private_netns, windows_path
from harness.home import (LONG_LINK_DECOY, fill_in_hashed, long_link_paths,
                          new_case_home, snapshot, substitute, text_arg)
from harness.runs import run_in_terminal, run_interactive, run_plain, tmpfs_wrapper


# What a case may say: every key of a case, of its "expect" (and of a
# platform's own "expect" in it), and every set-up. A key spelled otherwise
# would be passed over and check nothing, so it fails its case.
CASE_KEYS = {
    "name", "args", "expect", "known_hosts", "hash_lines", "hosts", "files", "dirs", "mode",
    "owner", "xattrs", "setup", "run_as", "platforms", "why_not", "stdin", "stdin_from",
    "stdout_to", "interact", "terminal", "raw_console", "wide_args", "wine_user",
    "file_size_limit", "memory_limit", "max_seconds", "sparse_size", "tmpfs_size", "attributes",
    "access_time_ahead", "then_read_line", "ssh", "ssh_answer", "scan_held_for",
}
EXPECT_KEYS = {
    "status", "stdout", "stdout_tail", "stderr", "known_hosts", "files", "only_files", "mode",
    "owner", "xattrs", "symlink", "target_content", "inode_kept", "inode_replaced", "same_inode",
    "attributes", "ssh_args",
}
PLATFORMS = {"linux", "windows"}
SETUPS = {"devnull", "fifo", "hardlink", "held_open", "held_open_shared", "immutable", "known_hosts_is_dir",
          "hardlink_scan_held",
          "no_passwd", "readonly_ssh", "symlink", "long_link", "tiny_tmpfs", "planted_ssh"}


def form_problems(case):
    """What in the case is not a known key, set-up or platform, by name."""
    problems = [f"unknown key {key!r}" for key in sorted(set(case) - CASE_KEYS - {"file"})]
    expect = case.get("expect")
    if not isinstance(expect, dict):
        problems.append("no \"expect\"")
        expect = {}
    problems += [f"unknown expected key {key!r}"
                 for key in sorted(set(expect) - EXPECT_KEYS - PLATFORMS)]
    for platform in sorted(PLATFORMS & set(expect)):
        problems += [f"unknown expected key {platform}.{key}"
                     for key in sorted(set(expect[platform]) - EXPECT_KEYS)]
    if "setup" in case and case["setup"] not in SETUPS:
        problems.append(f"unknown set-up {case['setup']!r}")
    if case.get("ssh") not in (None, "real", "stand-in"):
        problems.append(f"unknown ssh {case['ssh']!r}")
    if "run_as" in case and case["run_as"] != "nobody":
        problems.append(f"unknown user {case['run_as']!r}")
    problems += [f"unknown platform {p!r}" for p in case.get("platforms", []) if p not in PLATFORMS]
    return problems


def load_cases(paths):
    """The cases of the given tables, each marked with its table's name."""
    cases = []
    for path in paths:
        for case in json.loads(path.read_text()):
            case["file"] = path.stem
            cases.append(case)
    return cases


def needs_resolver(case):
    args = [a for a in case.get("args", []) if isinstance(a, str)]
    finished = any(a in ("-h", "--help", "--version") for a in args)
    return "--strict" not in args and not finished


@functools.cache
def can_make_immutable():
    if os.getuid() != 0 or shutil.which("chattr") is None:
        return False
    with tempfile.NamedTemporaryFile() as probe:
        made = subprocess.run(["chattr", "+i", probe.name], capture_output=True).returncode == 0
        if made:
            subprocess.run(["chattr", "-i", probe.name], check=True)
        return made


def other_platforms(case, env):
    """True when the case is not meant for this platform at all."""
    return env.platform not in case.get("platforms", ["linux", "windows"])


def skip_reason(case, env):
    if other_platforms(case, env):
        return f"not on {env.platform}: {case.get('why_not', 'the fault cannot be made there')}"
    if "attributes" in case or "attributes" in case.get("expect", {}):
        if not env.file_attributes:
            return "needs --file-attributes"
    if case.get("ssh") == "real" and env.platform == "linux" and env.real_ssh is None:
        return "ssh is not installed"
    if ((case.get("ssh") == "stand-in" or env.platform == "windows" and "ssh" in case
         or case.get("setup") == "planted_ssh") and not env.stand_in_ssh):
        return "no stand-in ssh was built"
    if case.get("setup") == "hardlink_scan_held" and env.platform == "windows" and not env.hold_open:
        return "needs --hold-open"
    if case.get("setup") == "hardlink_scan_held" and env.platform == "linux" and not shutil.which("flock"):
        return "flock (util-linux) is not installed"
    if case.get("setup") == "held_open_shared" and not env.hold_open:
        return "needs --hold-open"
    if case.get("setup") == "held_open" and not env.hold_open:
        return "no program to hold the file open was given"
    if (case.get("wide_args") or case.get("raw_console")) and not env.wide_launcher:
        return "no wide launcher was built"
    if needs_resolver(case) and not in_private_netns():
        return "reaches the resolver and no private network namespace could be made"
    if env.nss is None and (needs_resolver(case) or env.platform == "linux"):
        return "nss_wrapper is not installed"
    if case.get("run_as") == "nobody" or case.get("setup") in ("tiny_tmpfs",):
        if os.getuid() != 0:
            return "needs root to run as another uid or to mount"
        if case.get("run_as") == "nobody" and shutil.which("setpriv") is None:
            return "setpriv is not installed"
    if "hash_lines" in case and shutil.which("ssh-keygen") is None:
        return "ssh-keygen is not installed to hash the file"
    if case.get("setup") == "immutable" and not can_make_immutable():
        return "needs root, chattr and a file system that takes the immutable flag"
    if "memory_limit" in case and env.sanitized:
        return "an address-space limit cannot hold a sanitized build's shadow memory"
    if case.get("setup") == "tiny_tmpfs":
        probe = subprocess.run(["unshare", "-m", "sh", "-c",
                                "mount -t tmpfs -o size=16k tmpfs /mnt"], capture_output=True)
        if probe.returncode != 0:
            return "cannot mount a tmpfs in a private mount namespace"
    return None


def command_for(case, env, place=None):
    """The command line of the case's run, as the case's user. {home} and
    {sep} in an argument are the home and the separator as the program
    gives them (a path typed to -f, say)."""
    def arg(a):
        if isinstance(a, str) and place is not None:
            a = substitute(a, env.shown_home(place.home), env.sep())
        return text_arg(a)
    args = [arg(a) for a in case.get("args", [])]
    cmd = env.command(args, wide=case.get("wide_args", False),
                      raw_console=case.get("raw_console", False))
    if case.get("then_read_line") and env.platform == "windows":
        # The console's next reader, after the program: cmd's set /p reads
        # one line of what is typed next and shows it.
        program = " ".join([windows_path(env.program)] + [os.fsdecode(a) for a in args])
        cmd = WINE + ["cmd", "/c", f"{program} & set /p X=next: & echo got[%X%]"]
    if case.get("run_as") == "nobody":
        if env.platform == "windows":
            cmd = WINE + [str(env.nobody_program)] + args
        cmd = as_uid(NOBODY) + cmd
    return cmd


def limits_for(case, env):
    """What runs before the program starts: its signals as from a shell, and
    the case's resource limits."""
    limits = {}
    if "file_size_limit" in case:
        limits["RLIMIT_FSIZE"] = case["file_size_limit"]
    if "memory_limit" in case and env.platform == "linux":
        # (Wine reserves more address space than any such limit allows, so
        # under Wine the case runs without one.)
        limits["RLIMIT_AS"] = case["memory_limit"]

    def preexec():
        import resource
        # The program gets SIGXFSZ and SIGPIPE at their default actions, as
        # from a shell: ignoring them is its own job. Under Wine the size
        # limit only stands in for a write that Windows refuses, and Windows
        # has no such signal, so there it is ignored for Wine's sake.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if env.platform == "windows"
                      else signal.SIG_DFL)
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        for name, limit in limits.items():
            resource.setrlimit(getattr(resource, name), (limit, limit))
    return preexec


def run_program(case, env, place, cmd, preexec):
    """The run the case asks for: (status, stdout, stderr)."""
    if case.get("terminal"):
        return run_in_terminal(cmd, place.run_env, place.cwd, case["interact"],
                               console=env.platform == "windows")
    if "interact" in case:
        return run_interactive(cmd, place.run_env, place.cwd, case["interact"],
                               place.known_hosts, preexec)
    return run_plain(case, cmd, place.run_env, place.cwd, preexec)


def windows_attributes(env, place, path, value=None):
    """A file's attributes as Windows gives them ("0x22"), set first to
    `value` if one is given; None when they cannot be had."""
    done = subprocess.run(WINE + [env.file_attributes, windows_path(path)] + ([value] if value else []),
                          env=place.run_env, stdin=subprocess.DEVNULL, capture_output=True)
    return done.stdout.decode().strip() if done.returncode == 0 else None


def run_case(case, env, root):
    """Lays out the case's home, runs the program there and compares what it
    printed and left with what the case expects; the problems found."""
    place = new_case_home(env, root, case)
    before = snapshot(place.ssh)
    kh = place.known_hosts
    kh_before = kh.read_bytes() if kh.is_file() and "sparse_size" not in case else None
    cmd = command_for(case, env, place)
    preexec = limits_for(case, env)
    stage = None
    if case.get("setup") == "tiny_tmpfs":
        stage = place.root / "stage"
        shutil.copytree(place.ssh, stage, symlinks=True)
        place.run_env = dict(place.run_env, STAGE=str(stage), SSH=str(place.ssh))
        cmd = tmpfs_wrapper(cmd, place.ssh, stage, case["tmpfs_size"])
    for name, value in case.get("attributes", {}).items():
        if windows_attributes(env, place, place.ssh / name, value) != value:
            return [f"{name} does not keep the attributes {value} here"]
    holder = None
    if case.get("setup") == "hardlink_scan_held":
        # Another run's scan holds the file's shared lock for 2.5 seconds, or
        # as long as the case says.
        seconds = case.get("scan_held_for", 2.5)
        if env.platform == "windows":
            holder = subprocess.Popen(WINE + [env.hold_open, windows_path(kh), "--scan", "--for",
                                              str(int(seconds * 1000))],
                                      env=place.run_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        else:
            holder = subprocess.Popen(["sh", "-c", f'exec 9<"$1"; flock -s 9; echo held; exec sleep {seconds}',
                                       "sh", str(kh)], env=place.run_env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE)
        if holder.stdout.readline().strip() != b"held":
            holder.kill()
            return ["the scan's lock could not be held"]
    if case.get("setup") in ("held_open", "held_open_shared"):
        # Another program has known_hosts open: without sharing delete, or
        # with all sharing for 2.5 seconds (a reader that a rename waits for).
        how = ["--share-delete", "--for", "2500"] if case["setup"] == "held_open_shared" else []
        holder = subprocess.Popen(WINE + [env.hold_open, windows_path(kh)] + how,
                                  env=place.run_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if holder.stdout.readline().strip() != b"held":
            holder.kill()
            return ["the file could not be held open"]
    status, out, err = run_program(case, env, place, cmd, preexec)
    if holder is not None:
        holder.communicate(timeout=60)
    ssh = place.ssh
    if stage is not None:
        ssh = stage
        kh = stage / "known_hosts"
    if case.get("setup") == "readonly_ssh":
        os.chmod(ssh, 0o755)
    if case.get("setup") == "immutable":
        subprocess.run(["chattr", "-i", str(kh)], check=True)
    problems = check(case, env, place.home, ssh, kh, before, kh_before, status, out, err)
    if case.get("setup") == "long_link":
        decoy = long_link_paths(place.home, place.root)[1]
        if decoy.read_bytes() != LONG_LINK_DECOY:
            problems.append(f"the file of the same path on C: changed: {decoy.read_bytes()!r}")
        shutil.rmtree(decoy.parents[2], ignore_errors=True)
    expected = dict(case["expect"], **case["expect"].get(env.platform, {}))
    if case.get("setup") == "planted_ssh" and (place.root / "ssh-args").exists():
        problems.append("the ssh planted in the folder the run started in was run")
    if "ssh_args" in expected:
        log = place.root / "bin" / "ssh-args"
        got = log.read_text().split("\n\n")[:-1] if log.exists() else []
        want = ["\n".join(a) for a in expected["ssh_args"]]
        if got != want:
            problems.append(f"ssh's arguments:\n    want {want!r}\n    got  {got!r}")
    for name, want in expected.get("attributes", {}).items():
        got = windows_attributes(env, place, ssh / name)
        if got != want:
            problems.append(f"attributes of {name}:\n    want {want}\n    got  {got}")
    shutil.rmtree(place.root, ignore_errors=True)
    return problems


def check(case, env, home, ssh, kh, before, kh_before, status, out, err):
    # A platform may word an OS error its own way: "expect": {"windows": {...}}.
    expect = dict(case["expect"], **case["expect"].get(env.platform, {}))
    if "hash_lines" in case:
        def filled(value):
            if isinstance(value, dict):
                return {k: filled(v) for k, v in value.items()}
            return fill_in_hashed(value, kh_before)
        expect = {k: filled(v) if k in ("stdout", "stdout_tail", "stderr", "known_hosts", "files")
                  else v for k, v in expect.items()}
    shown = env.shown_home(home)
    sep = env.sep()
    problems = []

    def printable(value):
        # A large file is shown by its length, start and digest.
        if isinstance(value, bytes) and len(value) > 4096:
            return (f"{len(value)} bytes, sha256 {hashlib.sha256(value).hexdigest()[:16]},"
                    f" starting {value[:200]!r}")
        return repr(value)

    def compare(what, got, want):
        if got != want:
            problems.append(f"{what}:\n    want {printable(want)}\n    got  {printable(got)}")

    compare("status", status, expect.get("status", 0))
    if status != expect.get("status", 0) and "stderr" not in expect:
        problems.append(f"stderr of that run: {err!r}")
    if "stdout" in expect:
        compare("stdout", out, substitute(expect["stdout"], shown, sep).encode())
    if "stdout_tail" in expect:
        want = substitute(expect["stdout_tail"], shown, sep).encode()
        compare("stdout tail", out[-len(want):], want)
    if "stderr" in expect:
        compare("stderr", err, substitute(expect["stderr"], shown, sep).encode())
    if "known_hosts" in expect:
        got = kh.read_bytes() if kh.exists() else None
        compare("known_hosts", got, text_arg(expect["known_hosts"]))
    elif kh_before is not None:
        compare("known_hosts (unchanged)", kh.read_bytes() if kh.exists() else None, kh_before)
    after = snapshot(ssh)
    files = expect.get("files")
    if files is not None:
        for rel, want in files.items():
            path = ssh / rel
            if want is None:
                compare(f"{rel} absent", path.exists() or path.is_symlink(), False)
            else:
                compare(rel, path.read_bytes() if path.is_file() else None, text_arg(want))
    if expect.get("only_files") is not None:
        compare("files in .ssh", sorted(after), sorted(expect["only_files"]))
    elif files is None and "known_hosts" not in expect:
        # Nothing at all may change.
        compare(".ssh unchanged", after, before)
    if "mode" in expect:
        for rel, mode in expect["mode"].items():
            compare(f"mode of {rel}", oct(stat.S_IMODE(os.stat(ssh / rel).st_mode)), "0o" + mode)
    if "symlink" in expect:
        for rel, target in expect["symlink"].items():
            compare(f"{rel} link", os.readlink(ssh / rel) if (ssh / rel).is_symlink() else None,
                    target)
        target_file = home / "kh_target"
        if "target_content" in expect:
            compare("link target", target_file.read_bytes(), text_arg(expect["target_content"]))
    if "owner" in expect:
        for rel, owner in expect["owner"].items():
            st = os.stat(ssh / rel)
            compare(f"owner of {rel}", [st.st_uid, st.st_gid], owner)
    if "xattrs" in expect:
        for rel, attributes in expect["xattrs"].items():
            got = {n: os.getxattr(ssh / rel, n).decode() for n in os.listxattr(ssh / rel)
                   if n.startswith("user.")}
            compare(f"extended attributes of {rel}", got, attributes)
    if expect.get("inode_replaced"):
        old = before.get("known_hosts")
        compare("a new inode", os.stat(kh).st_ino != (old[3] if old else None), True)
    if expect.get("inode_kept"):
        old = before.get("known_hosts")
        compare("inode kept", os.stat(kh).st_ino, old[3] if old else None)
    if expect.get("same_inode"):
        old = before.get("known_hosts")
        compare("inode kept", os.stat(kh).st_ino, old[3] if old else None)
        compare("link count", os.stat(kh).st_nlink, 2)
        compare("other link", (home / "kh_link").read_bytes(), kh.read_bytes())
    return problems


