#!/usr/bin/env python3
"""Types into real interactive shells on a pseudo-terminal and checks what
their completion of khprune puts on the line.

Each shell gets `khprune` as a function that prints its arguments, so a line
typed with tabs and run shows what completion made of it. The user database
(nss_wrapper) and $HOME name two different homes: the completion must read
the known_hosts of the first, as khprune does.

    interactive.py [--completions DIR | --installed] [--shell bash|bash-library|zsh|fish]...

Without --completions the files of this tree are used. bash runs twice: with
the bash-completion library loaded ("bash-library") and without it ("bash").
With --installed each shell finds the installed completion where it searches
for one itself (bash only through the bash-completion library, which loads
completions on demand; bare bash loads none by itself).
"""

import argparse
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BASH_COMPLETION_LIBRARY = "/usr/share/bash-completion/bash_completion"
NSS_WRAPPER_DIRS = ("/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib")

KNOWN_HOSTS = """\
alpha,192.0.2.7 ssh-ed25519 K1
[web1]:2222 ssh-rsa K2
[localhost]:22422 ssh-ed25519 K3
2001:db8::7 ssh-ed25519 K4
2001:db8::17,fe80::1:2 ecdsa-sha2-nistp256 K5
# commented-out ssh-rsa K6
|1|c2FsdA==|aGFzaA== ssh-rsa K7
$(touch${IFS}ran-from-known-hosts) ssh-rsa K8
"""
DECOY_KNOWN_HOSTS = "decoy-host ssh-rsa K9\n"

# What is typed (a tab completes) and the arguments the line then runs with.
CHECKS = [
    ("a plain name", "khprune alp\t", "alpha"),
    ("an address", "khprune 192.0\t", "192.0.2.7"),
    ("[host]:port after the colon", "khprune [web1]:\t", "[web1]:2222"),
    ("[host]:port before the colon", "khprune [loc\t", "[localhost]:22422"),
    ("[localhost]:port after the colon", "khprune [localhost]:\t", "[localhost]:22422"),
    ("IPv6 after a double colon", "khprune 2001:db8::1\t", "2001:db8::17"),
    ("IPv6 after a single colon", "khprune fe80::1:\t", "fe80::1:2"),
    ("IPv6 on from what completion inserted itself", "khprune 20\t1\t", "2001:db8::17"),
    ("an option after a target with colons", "khprune [web1]:2222 --nob\t", "[web1]:2222 --nobackup"),
    ("a target after an option", "khprune --force [web1]:\t", "--force [web1]:2222"),
    ("no host of $HOME's file", "khprune decoy\t", "decoy"),
    ("no commented-out name", "khprune comm\t", "comm"),
    ("an option by its prefix", "khprune --sh\t", "--show"),
    ("options once the target is there", "khprune --force alpha --dr\t", "--force alpha --dry-run"),
]

# With no known_hosts in the home folder, no host is offered.
CHECKS_WITHOUT_FILE = [
    ("no known_hosts, no hosts", "khprune al\t", "al"),
    ("no known_hosts, still the options", "khprune --ind\t", "--index"),
]

PROMPT = "READY> "


def find_nss_wrapper():
    for d in NSS_WRAPPER_DIRS:
        path = pathlib.Path(d) / "libnss_wrapper.so"
        if path.exists():
            return str(path)
    return None


def rc_files(shell, completions, work):
    """The start-up file of `shell` and the command line that starts it;
    with `completions` None, the shell finds the installed completion."""
    define = "khprune() { printf 'ARGS<%s>\\n' \"$*\"; }\n"
    if shell in ("bash", "bash-library"):
        rc = work / "bashrc"
        library = f"source {BASH_COMPLETION_LIBRARY}\n" if shell == "bash-library" else ""
        rc.write_text(f"PS1='{PROMPT}'\n"
                      "bind 'set bell-style none'\n"
                      "bind 'set enable-bracketed-paste off'\n"
                      f"{library}"
                      + (f"source '{completions / 'khprune.bash'}'\n" if completions else "") +
                      f"{define}")
        return ["bash", "--noprofile", "--rcfile", str(rc), "-i"], {}
    if shell == "zsh":
        zdot = work / "zdot"
        zdot.mkdir()
        (zdot / ".zshrc").write_text(
            (f"fpath=('{completions}' $fpath)\n" if completions else "") +
            "autoload -U compinit && compinit -u -D\n"
            "unsetopt beep\n"
            f"PS1='{PROMPT}'\n"
            f"{define}")
        return ["zsh", "-i"], {"ZDOTDIR": str(zdot)}
    if shell == "fish":
        conf = work / "fish-config"
        (conf / "fish").mkdir(parents=True)
        (conf / "fish" / "config.fish").write_text(
            (f"source '{completions / 'khprune.fish'}'\n" if completions else "") +
            f"function fish_prompt; printf '{PROMPT}'; end\n"
            "function fish_greeting; end\n"
            "function khprune; printf 'ARGS<%s>\\n' \"$argv\"; end\n")
        return ["fish", "-i"], {"XDG_CONFIG_HOME": str(conf), "XDG_DATA_HOME": str(work / "fish-data")}
    raise SystemExit(f"unknown shell {shell}")


class Terminal:
    """A shell on the far side of a pseudo-terminal."""

    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(argv[0], argv, env)
        self.seen = ""

    def read_until(self, pattern, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.seen)
            if found:
                self.seen = self.seen[found.end():]
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"waited for {pattern!r}; the terminal showed {self.seen[-400:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError(f"the shell ended; it showed {self.seen[-400:]!r}")
                self.seen += chunk.decode("utf-8", "replace")

    def type(self, keys):
        # One key at a time, as a person types: readline and zle read ahead
        # anyway, but a shell that is busy completing must not drop keys.
        for key in keys:
            os.write(self.fd, key.encode())
            time.sleep(0.05 if key == "\t" else 0.005)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def run_shell(shell, completions, nss, work, known_hosts, checks):
    home = work / "home"
    decoy = work / "decoy-home"
    for folder, text in ((home, known_hosts), (decoy, DECOY_KNOWN_HOSTS)):
        (folder / ".ssh").mkdir(parents=True)
        if text is not None:
            (folder / ".ssh" / "known_hosts").write_text(text)
    uid, gid = os.getuid(), os.getgid()
    (work / "passwd").write_text(f"tester:x:{uid}:{gid}:Tester:{home}:/bin/sh\n")
    (work / "group").write_text(f"tester:x:{gid}:\n")
    here = work / "cwd"
    here.mkdir()
    argv, extra = rc_files(shell, completions, work)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(decoy),
        "TERM": "xterm",
        "LANG": "C.UTF-8",
        "LD_PRELOAD": nss,
        "NSS_WRAPPER_PASSWD": str(work / "passwd"),
        "NSS_WRAPPER_GROUP": str(work / "group"),
        "INPUTRC": "/dev/null",
        **extra,
    }
    failures = 0
    terminal = Terminal(argv, env, here)
    try:
        terminal.read_until(re.escape(PROMPT))
        for name, keys, want in checks:
            if shell == "zsh":
                # An unquoted '[' opens a pattern in zsh, where a user types '\['.
                keys = keys.replace("[", "\\[")
            terminal.type(keys + "\r")
            got = terminal.read_until(r"ARGS<(.*?)>\r?\n").group(1)
            terminal.read_until(re.escape(PROMPT))
            if got == want:
                print(f"ok   {shell}: {name}")
            else:
                print(f"FAIL {shell}: {name}: typed {keys!r}, want [{want}] got [{got}]")
                failures += 1
    except (TimeoutError, EOFError) as e:
        print(f"FAIL {shell}: {e}")
        failures += 1
    finally:
        terminal.close()
    ran = list(here.iterdir())
    if ran:
        print(f"FAIL {shell}: completing ran what known_hosts holds: {[p.name for p in ran]}")
        failures += 1
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--completions", type=pathlib.Path, default=ROOT / "completions")
    parser.add_argument("--installed", action="store_true",
                        help="the completions the shells find installed")
    parser.add_argument("--shell", action="append")
    args = parser.parse_args()
    shells = args.shell or (["bash-library", "zsh", "fish"] if args.installed
                            else ["bash", "bash-library", "zsh", "fish"])
    completions = None if args.installed else args.completions.resolve()
    nss = find_nss_wrapper()
    if nss is None:
        print("FAIL: nss_wrapper is not installed")
        return 1
    failures = 0
    for shell in shells:
        program = "bash" if shell.startswith("bash") else shell
        if shutil.which(program) is None:
            print(f"FAIL {shell}: not installed")
            failures += 1
            continue
        if shell == "bash-library" and not os.path.exists(BASH_COMPLETION_LIBRARY):
            print(f"FAIL {shell}: the bash-completion library is not installed")
            failures += 1
            continue
        for known_hosts, checks in ((KNOWN_HOSTS, CHECKS), (None, CHECKS_WITHOUT_FILE)):
            with tempfile.TemporaryDirectory(prefix="khprune-completion-") as work:
                failures += run_shell(shell, completions, nss, pathlib.Path(work),
                                      known_hosts, checks)
    print(f"interactive completion: {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
