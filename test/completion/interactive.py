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
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from harness import suite  # noqa: E402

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
@cert-authority *.example.org ssh-ed25519 K9
@revoked beta ssh-rsa K10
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
    ("no marker word", "khprune @c\t", "@c"),
    ("no name of a marker line", "khprune bet\t", "bet"),
    ("no second target", "khprune alpha al\t", "alpha al"),
    ("no file names", "khprune /tm\t", "/tm"),
    ("a file name after -f", "khprune -f ../files/lab_kn\t", "-f ../files/lab_known_hosts"),
    ("a file name after --file", "khprune alpha --file ../files/lab_kn\t",
     "alpha --file ../files/lab_known_hosts"),
    ("a target after -f and its file", "khprune -f ../files/lab_known_hosts alp\t",
     "-f ../files/lab_known_hosts alpha"),
]

# What is offered for the last word of a line that ends in a blank: every
# offer, put on the line at once (bash's insert-completions, a zsh widget
# that inserts all matches) or asked of fish with complete -C. The names of
# the hashed line and of the marker lines are never among them.
HOSTS = {"alpha", "192.0.2.7", "[web1]:2222", "[localhost]:22422", "2001:db8::7", "2001:db8::17",
         "fe80::1:2", "$(touch${IFS}ran-from-known-hosts)"}
OPTIONS = {"--dry-run", "--strict", "--show", "--index", "--force", "--nobackup", "-f", "--file",
           "-h", "--help", "--version"}
OFFERS = [
    ("an empty word: every plain host", "khprune ", HOSTS),
    # fish offers options only for a word that starts with '-'.
    ("after a target: the options", "khprune alpha ", {"fish": set(), None: OPTIONS}),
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
        if completions and library:
            # The library sources every file of its old folder at once: from
            # the tree, an empty one, so that no installed khprune's is.
            (work / "no-compat").mkdir()
            library = f"BASH_COMPLETION_COMPAT_DIR='{work / 'no-compat'}'\n" + library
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
            # Esc-* puts every match on the line, as it does in bash.
            "_test_insert_all() { _main_complete; compstate[insert]=all; }\n"
            "zle -C test-insert-all complete-word _test_insert_all\n"
            "bindkey '^[*' test-insert-all\n"
            f"{define}")
        return ["zsh", "-i"], {"ZDOTDIR": str(zdot)}
    if shell == "fish":
        conf = work / "fish-config"
        (conf / "fish").mkdir(parents=True)
        data = work / "fish-data"
        # A new home has no generated completions, and fish would start
        # making them from the man pages in the background, still writing
        # into the home as the test removes it: an existing folder says
        # they are made.
        (data / "fish" / "generated_completions").mkdir(parents=True)
        # From the tree, fish searches the tree's folder alone: from its own
        # vendor folders it would also load an installed khprune.fish.
        (conf / "fish" / "config.fish").write_text(
            (f"set fish_complete_path '{completions}'\n" if completions else "") +
            f"function fish_prompt; printf '{PROMPT}'; end\n"
            "function fish_greeting; end\n"
            "function khprune; printf 'ARGS<%s>\\n' \"$argv\"; end\n")
        return ["fish", "-i"], {"XDG_CONFIG_HOME": str(conf), "XDG_DATA_HOME": str(data)}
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


def offers_keys(shell, line):
    """What to type to see every offer for the end of `line`, on a line
    that prints them inside single quotes (so that nothing offered runs);
    the marker is an argument, so the echo of what is typed holds no ARGS<."""
    if shell == "fish":
        return (f"printf '%s<%s>\\n' ARGS (complete -C '{line}' | string split -f1 \\t"
                " | string join ' ')\r")
    return line + "\x1b*" + "\x01" + "printf '%s<%s>\\n' ARGS '" + "\x05" + "'\r"


def offered(shell, line, got):
    """The offers in what the line printed."""
    if shell == "zsh":
        got = got.replace("\\", "")  # zsh quotes what it inserts
    words = got.split()
    return set(words if shell == "fish" else words[len(line.split()):])


def run_shell(shell, completions, nss, work, known_hosts, checks, offers):
    """Types each check and each offer into one shell; yields the name of
    each with what went wrong (None when nothing did)."""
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
    # A file to name with -f, beside the folder the shell starts in (which
    # must stay empty: see the last check).
    (work / "files").mkdir()
    (work / "files" / "lab_known_hosts").write_text("lab ssh-rsa K\n")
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
    terminal = Terminal(argv, env, here)

    def line_run(keys):
        terminal.type(keys)
        got = terminal.read_until(r"ARGS<(.*?)>\r?\n").group(1)
        terminal.read_until(re.escape(PROMPT))
        return got

    try:
        terminal.read_until(re.escape(PROMPT))
        for name, keys, want in checks:
            if shell == "zsh":
                # An unquoted '[' opens a pattern in zsh, where a user types '\['.
                keys = keys.replace("[", "\\[")
            got = line_run(keys + "\r")
            yield name, None if got == want else f"typed {keys!r}, want [{want}] got [{got}]"
        for name, line, want in offers:
            if isinstance(want, dict):
                want = want.get(shell, want[None])
            got = offered(shell, line, line_run(offers_keys(shell, line)))
            yield name, None if got == want else (f"after {line!r}: offered beyond what is "
                                                  f"right {sorted(got - want)}, missing "
                                                  f"{sorted(want - got)}")
    except (TimeoutError, EOFError) as e:
        yield "the session", str(e)
    finally:
        terminal.close()
    ran = [p.name for p in here.iterdir()]
    yield "nothing known_hosts holds is run", f"it ran: {ran}" if ran else None


class Completion(unittest.TestCase):
    """One test per shell; each check typed into it is a subTest."""

    completions = None
    nss = None

    def in_shell(self, shell):
        program = "bash" if shell.startswith("bash") else shell
        self.assertIsNotNone(shutil.which(program), f"{program} is not installed")
        if shell == "bash-library":
            self.assertTrue(os.path.exists(BASH_COMPLETION_LIBRARY),
                            "the bash-completion library is not installed")
        for known_hosts, checks, offers in ((KNOWN_HOSTS, CHECKS, OFFERS),
                                            (None, CHECKS_WITHOUT_FILE, [])):
            with tempfile.TemporaryDirectory(prefix="khprune-completion-") as work:
                for name, problem in run_shell(shell, self.completions, self.nss,
                                               pathlib.Path(work), known_hosts, checks, offers):
                    with self.subTest(f"{shell}: {name}"):
                        self.assertIsNone(problem)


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
    Completion.completions = completions
    Completion.nss = find_nss_wrapper()
    for shell in shells:
        def test(self, shell=shell):
            self.in_shell(shell)
        setattr(Completion, "test_" + shell.replace("-", "_"), test)
    if Completion.nss is None:
        return suite.run("interactive completion", Completion,
                         skip="nss_wrapper is not installed")
    return suite.run("interactive completion", Completion)


if __name__ == "__main__":
    sys.exit(main())
