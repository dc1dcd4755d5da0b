"""Where the program runs: natively, with nss_wrapper standing in for the
user database and the hosts table, or under Wine in a prefix of its own;
always inside a private network namespace when one can be made."""

import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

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


class MissingTool(unittest.SkipTest):
    """A tool this machine lacks: a test that needs it is skipped."""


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


def tools_without_ssh(work):
    """A folder of links to every program on this PATH but ssh: the PATH a
    Linux run gets, so that it finds no ssh unless its case gives it one."""
    tools = work / "tools"
    tools.mkdir()
    for folder in os.environ.get("PATH", "/usr/bin:/bin").split(":"):
        if not folder.startswith("/") or not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if (name == "ssh" or os.path.lexists(tools / name) or not os.path.isfile(path)
                    or not os.access(path, os.X_OK)):
                continue
            os.symlink(path, tools / name)
    return tools


def windows_path(path):
    """A path of this machine as Wine names it, on its drive for the root."""
    return "Z:" + str(path).replace("/", "\\")


class Environment:
    """Where the program runs and how its home is laid out, per platform."""

    def __init__(self, platform, program, work):
        self.platform = platform
        self.program = str(pathlib.Path(program).resolve())
        self.real_ssh = shutil.which("ssh")
        self.tools = tools_without_ssh(work) if platform == "linux" else None
        self.stand_in_ssh = None
        self.wide_launcher = None
        self.hold_open = None
        self.file_attributes = None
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
            raise MissingTool("wine is not installed")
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
            env = {"PATH": f"{case_root / 'bin'}:{self.tools}", "LANG": "C.UTF-8"}
        self.lay_out_ssh(case_root, case, env)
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


    def lay_out_ssh(self, case_root, case, env):
        """The ssh the case's run finds on PATH, in the case's bin folder:
        none; "real" (on Windows, where none runs, the stand-in); or
        "stand-in", answering with the case's ssh_answer. A case that plants
        one ("planted_ssh") puts it in the folder the run starts in, and
        makes PATH name that folder in every way a PATH can."""
        bin_dir = case_root / "bin"
        bin_dir.mkdir(exist_ok=True)
        os.chmod(bin_dir, 0o755)
        want = case.get("ssh")
        exe = ".exe" if self.platform == "windows" else ""
        if want == "real" and self.platform == "linux":
            os.symlink(self.real_ssh, bin_dir / "ssh")
        elif want in ("real", "stand-in"):
            shutil.copy(self.stand_in_ssh, bin_dir / f"ssh{exe}")
            answer = case.get("ssh_answer", "status 0\n")
            shown = (f"C:\\users\\{case.get('wine_user', WINE_USER)}" if self.platform == "windows"
                     else str(self.home_for(case_root, case)))
            (bin_dir / "ssh-answer").write_text(answer.replace("{home}", shown)
                                                .replace("{sep}", self.sep()))
        if case.get("setup") == "planted_ssh":
            planted = case_root / f"ssh{exe}"
            shutil.copy(self.stand_in_ssh, planted)
            (case_root / "ssh-answer").write_text("status 0\nhostname planted\nport 22\n")
            if self.platform == "linux":
                env["PATH"] = f"::.:{case_root}:" + env["PATH"]
        if self.platform == "windows":
            folders = [windows_path(bin_dir)]
            if case.get("setup") == "planted_ssh":
                folders = [".", windows_path(case_root)] + folders
            env["WINEPATH"] = ";".join(folders)


def as_uid(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]



@contextlib.contextmanager
def started(platform, program, prefix, need_nss=True, dir=None):
    """A work folder and the environment set up in it, stopped afterwards;
    skips a Linux run when nss_wrapper is missing and `need_nss`."""
    with tempfile.TemporaryDirectory(prefix=prefix, dir=dir) as tmp:
        root = pathlib.Path(tmp)
        os.chmod(root, 0o755)
        env = Environment(platform, program, root)
        if need_nss and env.nss is None and platform == "linux":
            raise MissingTool("nss_wrapper is not installed")
        try:
            yield root, env
        finally:
            env.stop()
