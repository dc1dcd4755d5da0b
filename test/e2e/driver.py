#!/usr/bin/env python3
"""Runs khprune as a user would, once per case, each in a fresh home.

Cases are data: test/e2e/cases/*.json. On Linux the home directory and the
resolver come from nss_wrapper; for the Windows build the same cases run
under Wine, in one prefix per run, with the home being the prefix's profile
folder. Every run happens inside a private network namespace (loopback
only), so a lookup that the hosts table does not answer fails at once
instead of leaving the machine.
"""

import argparse
import base64
import functools
import hashlib
import json
import os
import pathlib
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
NSS_WRAPPER = "libnss_wrapper.so"
WINE_USER = "khprune"
# Wine starts every process by mapping a page of its own at a fixed address;
# with the address space laid out at random it now and then finds that
# address taken ("err:virtual:virtual_alloc_first_teb wine: failed to map
# the shared user data: c0000018", hidden by WINEDEBUG=-all) and exits with
# status 1 before the program has run. Without the randomness every start
# gets the same layout, the one that works.
WINE = ["setarch", "x86_64", "--addr-no-randomize", "wine"]
# No Mono or Gecko prompts; and no USB or HID bus drivers. Wine's device
# host loads those at the start of a session, and once in a few thousand
# starts one of them had IoCreateDevice read through a null driver object
# (a crash banner on the stderr of whatever run began the session). The
# program uses no such device, so the tests never load them.
WINE_DLL_OVERRIDES = "mscoree,mshtml=;winebus.sys,wineusb.sys=d"
NOBODY = 65534
SKIP = 77


def die_skip(reason):
    print(f"SKIP: {reason}")
    print("0 passed, 0 failed, 1 skipped")
    sys.exit(SKIP)


def in_private_netns():
    return os.environ.get("KHPRUNE_E2E_NETNS") == "1"


def reexec_in_private_netns():
    """Runs this driver again inside a new network namespace, if possible."""
    if in_private_netns() or shutil.which("unshare") is None:
        return
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        print("note: cannot make a private network namespace "
              f"({probe.stderr.decode(errors='replace').strip()}); "
              "cases that reach the resolver are skipped")
        return
    env = dict(os.environ, KHPRUNE_E2E_NETNS="1")
    os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)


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


class Environment:
    """Where the program runs and how its home is laid out, per platform."""

    def __init__(self, platform, program, work):
        self.platform = platform
        self.program = str(pathlib.Path(program).resolve())
        self.wide_launcher = None
        self.hold_open = None
        self.work = work
        self.nss = self.find_nss_wrapper()
        with open(self.program, "rb") as f:
            self.sanitized = b"libasan" in f.read()
        if platform == "windows":
            self.start_wine()

    @staticmethod
    def find_nss_wrapper():
        for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"):
            path = pathlib.Path(d) / NSS_WRAPPER
            if path.exists():
                return str(path)
        return None

    # Wine: one prefix for the whole run, kept alive by a persistent server.
    def start_wine(self):
        if shutil.which("wine") is None:
            die_skip("wine is not installed")
        self.prefix = self.work / "prefix"
        self.wine_env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                             WINEDLLOVERRIDES=WINE_DLL_OVERRIDES, USER=WINE_USER)
        self.wine_env.pop("DISPLAY", None)
        self.prefix.mkdir()
        subprocess.run(["wineserver", "-p"], env=self.wine_env, check=True)
        subprocess.run(WINE + ["wineboot", "-i"], env=self.wine_env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        profile = self.prefix / "drive_c" / "users" / WINE_USER
        profile.mkdir(parents=True, exist_ok=True)
        self.wine_home = profile
        self.nobody_env = None

    # Wine ignores a read-only file for root, so such cases run as another
    # uid, in a prefix of that user's own (made when the first one comes).
    def start_nobody_wine(self):
        prefix = self.work / "prefix-nobody"
        prefix.mkdir()
        os.chown(prefix, NOBODY, NOBODY)
        self.nobody_env = dict(self.wine_env, WINEPREFIX=str(prefix), HOME=str(prefix))
        as_nobody = as_uid(NOBODY)
        subprocess.run(as_nobody + ["wineserver", "-p"], env=self.nobody_env, check=True)
        subprocess.run(as_nobody + WINE + ["wineboot", "-i"], env=self.nobody_env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        self.nobody_home = prefix / "drive_c" / "users" / WINE_USER
        self.nobody_home.mkdir(parents=True, exist_ok=True)
        # The checkout may sit in a folder only root can enter, so that user
        # runs a copy of the program kept in its own prefix.
        self.nobody_program = prefix / "khprune.exe"
        shutil.copy(self.program, self.nobody_program)
        os.chmod(self.nobody_program, 0o755)

    def stop(self):
        if self.platform == "windows":
            subprocess.run(["wineserver", "-k"], env=self.wine_env)
            if self.nobody_env:
                subprocess.run(as_uid(NOBODY) + ["wineserver", "-k"], env=self.nobody_env)

    def home_for(self, case_root, case=None):
        if self.platform == "windows":
            if case and case.get("run_as") == "nobody":
                if self.nobody_env is None:
                    self.start_nobody_wine()
                return self.nobody_home
            if case and "wine_user" in case:
                # Wine names the profile folder after USER.
                return self.prefix / "drive_c" / "users" / case["wine_user"]
            return self.wine_home
        return case_root / "home"

    def shown_home(self, home):
        return f"C:\\users\\{home.name}" if self.platform == "windows" else str(home)

    def sep(self):
        return "\\" if self.platform == "windows" else "/"

    def command(self, args, wide=False, raw_console=False):
        if self.platform == "windows":
            if wide or raw_console:
                # Inside Wine the program is named by its path on drive Z:.
                windows_path = "Z:" + self.program.replace("/", "\\")
                flags = ["--raw-console"] if raw_console else []
                return WINE + [self.wide_launcher] + flags + [windows_path] + args
            return WINE + [self.program] + args
        return [self.program] + args

    def environment(self, case_root, home, case):
        if self.platform == "windows":
            wine_env = self.nobody_env if case.get("run_as") == "nobody" else self.wine_env
            env = dict(wine_env, USER=case.get("wine_user", WINE_USER))
        else:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        if self.platform == "linux":
            # The program must never read HOME; point it somewhere useless.
            env["HOME"] = str(case_root / "not-the-home")
        for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if var in os.environ:
                env[var] = os.environ[var]
        if self.nss is None:
            return env
        uid = os.getuid()
        users = [] if case.get("setup") == "no_passwd" else [uid]
        if case.get("run_as") == "nobody":
            users.append(NOBODY)
        passwd = "".join(f"u{u}:x:{u}:{u}:User:{home}:/bin/sh\n" for u in users)
        if not users:
            passwd = f"other:x:{uid + 4242}:{uid + 4242}:Other:/nonexistent:/bin/sh\n"
        (case_root / "passwd").write_text(passwd)
        (case_root / "group").write_text(f"g:x:{os.getgid()}:\nnogroup:x:{NOBODY}:\n")
        (case_root / "hosts").write_text(case.get("hosts", ""))
        env.update(LD_PRELOAD=self.nss,
                   NSS_WRAPPER_PASSWD=str(case_root / "passwd"),
                   NSS_WRAPPER_GROUP=str(case_root / "group"),
                   NSS_WRAPPER_HOSTS=str(case_root / "hosts"))
        # nss_wrapper is preloaded ahead of a sanitized build's runtime, and
        # the sanitizer refuses libraries opened with RTLD_DEEPBIND.
        env["NSS_WRAPPER_DISABLE_DEEPBIND"] = "1"
        env.setdefault("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1")
        return env


def as_uid(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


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


def skip_reason(case, env):
    platforms = case.get("platforms", ["linux", "windows"])
    if env.platform not in platforms:
        return f"not on {env.platform}: {case.get('why_not', 'the fault cannot be made there')}"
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


def substitute(text, home_shown, sep):
    return text.replace("{home}", home_shown).replace("{sep}", sep)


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
        if setup == "symlink":
            target = home / "kh_target"
            target.write_bytes(content)
            os.symlink("../kh_target", kh)
        else:
            kh.write_bytes(content)
            if setup == "hardlink":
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


def run_interactive(cmd, env, cwd, steps, kh, preexec, timeout=120):
    """Feeds answers only once the awaited text has appeared on stdout."""
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=preexec)
    out = b""
    deadline = time.monotonic() + timeout
    for step in steps:
        want = step["wait"].encode()
        while want not in out:
            left = deadline - time.monotonic()
            if left <= 0:
                proc.kill()
                raise TimeoutError(f"never saw {step['wait']!r}; stdout so far {out!r}")
            ready, _, _ = select.select([proc.stdout], [], [], left)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError(f"stdout closed before {step['wait']!r}: {out!r}")
                out += chunk
        # Another program's change while the question waits. The pause makes
        # sure the clock behind the file's times has moved on since the load.
        time.sleep(step.get("pause", 0))
        if "append" in step:
            with open(kh, "ab") as f:
                f.write(step["append"].encode())
        if "edit_same_size" in step:
            old, new = (t.encode() for t in step["edit_same_size"])
            st = os.stat(kh)
            with open(kh, "r+b") as f:
                content = f.read()
                assert len(old) == len(new) and old in content
                f.seek(0)
                f.write(content.replace(old, new))
            os.utime(kh, ns=(st.st_atime_ns, st.st_mtime_ns))  # the time put back
        if "replace" in step:
            fresh = kh.with_name("known_hosts.editor")
            fresh.write_bytes(step["replace"].encode())
            os.replace(fresh, kh)
        if "send" in step:
            proc.stdin.write(step["send"].encode())
            proc.stdin.flush()
    rest, err = proc.communicate(timeout=max(1, deadline - time.monotonic()))
    return proc.returncode, out + rest, err


def render_console(screen):
    """What Wine's console shows, as plain text: a cursor move right is the
    blank it skips, other control sequences draw nothing, CR LF is a line end."""
    import re
    text = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), screen)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", text)
    return text.replace(b"\r\n", b"\n")


def run_in_terminal(cmd, env, cwd, steps, console=False, timeout=120):
    """Runs the program on a pseudo-terminal, typing each answer only once
    the awaited question is on the screen. Echo and output processing are
    off, so the screen holds exactly what the program wrote."""
    import pty
    import termios
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[0] &= ~termios.ICRNL  # a carriage return typed stays one
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=slave, stdout=slave,
                            stderr=subprocess.PIPE, start_new_session=True)
    os.close(slave)
    screen = b""
    deadline = time.monotonic() + timeout

    def read_some():
        nonlocal screen
        ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise TimeoutError(f"terminal shows only {screen!r}")
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the program closed the terminal
            chunk = b""
        screen += chunk
        return chunk

    try:
        for step in steps:
            while step["wait"].encode() not in (render_console(screen) if console else screen):
                if not read_some():
                    raise RuntimeError(f"terminal closed before {step['wait']!r}: {screen!r}")
            # A console's Enter key is a carriage return.
            answer = step["send"].replace("\n", "\r") if console else step["send"]
            os.write(master, answer.encode())
        while proc.poll() is None or select.select([master], [], [], 0)[0]:
            if not read_some():
                break
        err = proc.stderr.read()
        proc.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
        os.close(master)
    return proc.returncode, render_console(screen) if console else screen, err


def run_plain(case, cmd, env, cwd, preexec):
    """One run with its input given at once; standard output may go to a
    device or to a pipe nobody reads, standard input may come from a device."""
    stdin_from = case.get("stdin_from")
    if stdin_from == "folder":
        # A descriptor that opens but gives no bytes: every read fails.
        stdin = os.open(cwd, os.O_RDONLY | os.O_DIRECTORY)
    elif stdin_from:
        stdin = open(stdin_from, "rb")
    else:
        stdin = subprocess.PIPE
    stdout_to = case.get("stdout_to")
    reader = None
    if stdout_to == "closed_pipe":
        reader, stdout = os.pipe()
        os.close(reader)
    elif stdout_to:
        stdout = open(stdout_to, "wb")
    else:
        stdout = subprocess.PIPE
    started = time.monotonic()
    try:
        proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, preexec_fn=preexec)
        out, err = proc.communicate(
            input=None if stdin_from else text_arg(case.get("stdin", "")), timeout=300)
    finally:
        for stream in (stdin, stdout):
            if isinstance(stream, int) and stream >= 0:
                os.close(stream)
            elif hasattr(stream, "close"):
                stream.close()
    elapsed = time.monotonic() - started
    if "max_seconds" in case and elapsed > case["max_seconds"]:
        err += f"\n[driver: took {elapsed:.2f} s]".encode()
    return proc.returncode, out or b"", err


def tmpfs_wrapper(cmd, ssh, stage, size):
    """The command run with .ssh on a tiny tmpfs in a private mount namespace.

    The files are staged into the tmpfs first and copied back out afterwards,
    so the outcome can be checked once the namespace is gone.
    """
    script = ('set -e; mount -t tmpfs -o size="$1" tmpfs "$2"; cp -a "$3"/. "$2"/; '
              'shift 3; set +e; "$@"; rc=$?; rm -rf "$STAGE"/* ; '
              'cp -a "$SSH"/. "$STAGE"/; exit $rc')
    return ["unshare", "-m", "sh", "-c", script, "sh", size, str(ssh), str(stage)] + cmd


def run_case(case, env, root):
    case_root = pathlib.Path(tempfile.mkdtemp(dir=root))
    home = env.home_for(case_root, case)
    kh = lay_out(case, home, case_root)
    ssh = home / ".ssh"
    cwd = case_root / "cwd" if case.get("setup") == "no_passwd" else case_root
    before = snapshot(ssh)
    kh_before = kh.read_bytes() if kh.is_file() and "sparse_size" not in case else None
    args = [text_arg(a) for a in case.get("args", [])]
    cmd = env.command(args, wide=case.get("wide_args", False),
                      raw_console=case.get("raw_console", False))
    run_env = env.environment(case_root, home, case)
    if case.get("run_as") == "nobody":
        if env.platform == "windows":
            cmd = WINE + [str(env.nobody_program)] + args
        cmd = as_uid(NOBODY) + cmd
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
    stage = None
    if case.get("setup") == "tiny_tmpfs":
        stage = case_root / "stage"
        shutil.copytree(ssh, stage, symlinks=True)
        run_env = dict(run_env, STAGE=str(stage), SSH=str(ssh))
        cmd = tmpfs_wrapper(cmd, ssh, stage, case["tmpfs_size"])
    holder = None
    if case.get("setup") == "held_open":
        # Another program has known_hosts open without sharing delete.
        holder = subprocess.Popen(WINE + [env.hold_open, "Z:" + str(kh).replace("/", "\\")],
                                  env=run_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if holder.stdout.readline().strip() != b"held":
            holder.kill()
            return ["the file could not be held open"]
    if case.get("terminal"):
        status, out, err = run_in_terminal(cmd, run_env, cwd, case["interact"],
                                           console=env.platform == "windows")
    elif "interact" in case:
        status, out, err = run_interactive(cmd, run_env, cwd, case["interact"], kh, preexec)
    else:
        status, out, err = run_plain(case, cmd, run_env, cwd, preexec)
    if holder is not None:
        holder.communicate(timeout=60)
    if stage is not None:
        ssh = stage
        kh = stage / "known_hosts"
    if case.get("setup") == "readonly_ssh":
        os.chmod(ssh, 0o755)
    if case.get("setup") == "immutable":
        subprocess.run(["chattr", "-i", str(kh)], check=True)
    problems = check(case, env, home, ssh, kh, before, kh_before, status, out, err)
    shutil.rmtree(case_root, ignore_errors=True)
    return problems


def check(case, env, home, ssh, kh, before, kh_before, status, out, err):
    # A platform may word an OS error its own way: "expect": {"windows": {...}}.
    expect = dict(case["expect"], **case["expect"].get(env.platform, {}))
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cases", default=str(HERE / "cases"))
    parser.add_argument("--only", help="run only cases whose name holds this text")
    parser.add_argument("--wide-launcher", help="Windows: starts the program with UTF-16 arguments")
    parser.add_argument("--hold-open", help="Windows: holds a file open without sharing delete")
    opts = parser.parse_args()
    if not pathlib.Path(opts.program).exists():
        die_skip(f"{opts.program} was not built")
    reexec_in_private_netns()

    cases = []
    for path in sorted(pathlib.Path(opts.cases).glob("*.json")):
        for case in json.loads(path.read_text()):
            case["file"] = path.stem
            cases.append(case)
    if opts.only:
        cases = [c for c in cases if opts.only in f"{c['file']}: {c['name']}"]

    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="khprune-e2e-") as tmp:
        root = pathlib.Path(tmp)
        os.chmod(root, 0o755)
        env = Environment(opts.platform, opts.program, root)
        if opts.wide_launcher:
            env.wide_launcher = str(pathlib.Path(opts.wide_launcher).resolve())
        if opts.hold_open:
            env.hold_open = str(pathlib.Path(opts.hold_open).resolve())
        try:
            for case in cases:
                label = f"{case['file']}: {case['name']}"
                reason = skip_reason(case, env)
                if reason:
                    print(f"SKIP {label} ({reason})")
                    skipped += 1
                    continue
                try:
                    problems = run_case(case, env, root)
                except Exception as error:  # a broken case is a failed case
                    problems = [f"driver error: {error!r}"]
                if problems:
                    failed += 1
                    print(f"FAIL {label}")
                    for p in problems:
                        print("  " + p)
                else:
                    passed += 1
                    print(f"ok   {label}")
        finally:
            env.stop()
    print(f"e2e-{opts.platform}: {passed} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
