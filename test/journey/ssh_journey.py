#!/usr/bin/env python3
"""The user's journey with the real OpenSSH client and server.

In private network and mount namespaces (loopback only), two sshd of the
test's own run in the foreground: "localhost" (127.0.0.1 and ::1) with a new
host key, and a bystander on 127.0.0.2 with another. The user's known_hosts
holds stale keys for localhost, 127.0.0.1 and ::1 and entries that must keep
working: the bystander's address, a hashed name of it, a name on a CRLF
line, a @cert-authority line, blank lines.

1. ssh refuses localhost: the host key has changed.
2. `khprune localhost`, answered y, lists and removes exactly the stale
   lines; the backup is the file as it was.
3. ssh with StrictHostKeyChecking=accept-new adds the new key and the next
   ssh verifies it; `ssh-keygen -F localhost` finds only that key.
4. Every bystander still verifies with StrictHostKeyChecking=yes, and ssh's
   -vvv output names no line of the rewritten file as bad.
5. `--strict --force 127.0.0.1` removes only the lines with that pattern.
6. With --windows-program: the Windows build under Wine removes the stale
   lines from the file in its profile, and the Linux ssh, pointed at that
   file, verifies as above.
7. For each build, a host typed in capitals: `ssh Eta.lab.test` with
   HashKnownHosts yes refuses the changed key of the line ssh wrote for
   eta.lab.test (hashed, in lower case), in a file whose first line is a
   comment in Latin-1; `khprune Eta.lab.test` removes that line and keeps
   the comment's bytes; ssh then adds the new key and verifies it. The
   name is an alias of its address, whose own name is another, so no
   lookup gives khprune the lower-case name: only the target's own
   lower-case spelling finds it.

8. For each build, what the user typed to ssh, with ssh reading the home's
   ~/.ssh/config (and the system's) as it always does, each refused first
   and connecting after one khprune run: `ssh -p 2222 -o CheckHostIP=yes
   omega.lab.test` (ssh stored the name and the address at that port) and
   `khprune [omega.lab.test]:2222`; a `Host web` alias and `khprune web`; a
   `UserKnownHostsFile` of the config holding the stale line and `khprune
   sigma.lab.test`; and ssh's own hint, `ssh-keygen -f FILE -R HOST`, typed
   as `khprune -f FILE HOST`. The Linux build asks the real ssh; the Windows
   build asks a stand-in that gives the real ssh's -G answer for the same
   home, its paths as Windows names them.

Steps 1 to 4 run again for each build with the file as ssh writes it under
HashKnownHosts yes (as Debian's and Ubuntu's ssh_config set it): every host
line but the CRLF one hashed, and ssh adding the new key hashed.

A refused host key and a failed login are told apart by ssh's own words:
there is no account to log into, so every connection ends at the login,
and that is fine. Linux, as root (sshd needs it).
"""

import argparse
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))
from harness import environment, suite  # noqa: E402

CHANGED = "REMOTE HOST IDENTIFICATION HAS CHANGED"
ADDED = "Permanently added"
# What ssh says once the host key is accepted and only the login is left.
LOGIN_FAILED = "Permission denied"


def find(program):
    return shutil.which(program, path="/usr/sbin:/usr/bin:/sbin:/bin")


def enter_namespaces():
    """Runs this script again in private network and mount namespaces with
    loopback up and a private /run for sshd's privilege-separation folder."""
    if os.environ.get("KHPRUNE_JOURNEY_NS") == "1":
        return
    script = ('set -e; ip link set lo up; mount --make-rprivate /; '
              'mount -t tmpfs -o mode=755 tmpfs /run; mkdir -m 755 /run/sshd; exec "$@"')
    env = dict(os.environ, KHPRUNE_JOURNEY_NS="1", KHPRUNE_E2E_NETNS="1")
    done = subprocess.run(["unshare", "-n", "-m", "sh", "-c", script, "sh", sys.executable]
                          + sys.argv, env=env)
    sys.exit(done.returncode)


def keygen(path, kind="ed25519"):
    subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-C", "", "-f", str(path)],
                   check=True, stdin=subprocess.DEVNULL)
    return " ".join(path.with_suffix(".pub").read_text().split()[:2])


def hashed(name, key, work):
    """A hashed known_hosts line for `name`, as ssh-keygen -H writes it."""
    plain = work / "to_hash"
    plain.write_text(f"{name} {key}\n")
    subprocess.run(["ssh-keygen", "-q", "-H", "-f", str(plain)], check=True,
                   capture_output=True)
    line = plain.read_text().strip()
    plain.unlink()
    pathlib.Path(str(plain) + ".old").unlink()
    return line


class Server:
    """One sshd of the test's own, in the foreground, stopped by its PID."""

    def __init__(self, work, name, addresses, host_key, port=22):
        config = work / f"sshd_{name}.conf"
        listen = "".join(f"ListenAddress {a}\n" for a in addresses)
        config.write_text(f"Port {port}\n{listen}HostKey {host_key}\nPidFile none\nUsePAM no\n"
                          "StrictModes no\nAuthorizedKeysFile none\nPasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\nLogLevel VERBOSE\n")
        self.log = open(work / f"sshd_{name}.log", "wb")
        self.proc = subprocess.Popen([find("sshd"), "-D", "-e", "-f", str(config)],
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 30
        for address in addresses:
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            while True:
                if self.proc.poll() is not None:
                    raise RuntimeError(f"sshd {name} ended: {(work / f'sshd_{name}.log').read_text()}")
                with socket.socket(family) as s:
                    if s.connect_ex((address, port)) == 0:
                        break
                if time.monotonic() > deadline:
                    raise RuntimeError(f"sshd {name} does not answer on {address}")
                time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.log.close()


class Journey:
    def __init__(self, work, program, env):
        self.work = work
        self.program = program
        self.env = env  # the driver's Environment, for the home and nss_wrapper
        self.problems = []
        self.steps = []  # (step, its problems), in the order they ran
        self.a_key = keygen(work / "host_a")
        self.b_key = keygen(work / "host_b")
        self.stale = keygen(work / "stale")
        self.stale_ecdsa = keygen(work / "stale_ecdsa", "ecdsa")
        self.ca_key = keygen(work / "ca")
        self.hosts = ("127.0.0.1 localhost\n::1 localhost\n"
                      "127.0.0.2 bystander.test hashed.test crlf.test\n"
                      "127.0.0.3 other.lab.test eta.lab.test\n"
                      "127.0.0.4 omega.lab.test\n127.0.0.5 sigma.lab.test\n")

    def file_lines(self, hashed_names=False):
        """(line, stale?) of the user's known_hosts before the journey; with
        `hashed_names`, the host lines but the CRLF one hashed as ssh-keygen
        -H hashes them (a line of several names becomes one for each)."""
        lines = self.plain_file_lines()
        if not hashed_names:
            return lines
        out = []
        for line, stale in lines:
            host_line = line.strip() and not line.startswith(("@", "|")) and "\r" not in line
            if not host_line:
                out.append((line, stale))
                continue
            names, key = line.split(" ", 1)
            out.extend((hashed(name, key.strip(), self.work) + "\n", stale)
                       for name in names.split(","))
        return out

    def plain_file_lines(self):
        return [
            (f"localhost {self.stale}\n", True),
            (f"127.0.0.2 {self.b_key}\n", False),
            ("\n", False),
            (f"127.0.0.1 {self.stale}\n", True),
            (hashed("hashed.test", self.b_key, self.work) + "\n", False),
            (f"@cert-authority *.ca.test {self.ca_key}\n", False),
            (f"::1 {self.stale}\n", True),
            (f"crlf.test {self.b_key}\r\n", False),
            ("\n", False),
            (f"localhost,127.0.0.1 {self.stale_ecdsa}\n", True),
        ]

    def fail(self, step, what):
        self.problems.append(f"{step}: {what}")

    def report(self, step, problems_before):
        """Notes the step and what went wrong in it."""
        self.steps.append((step, self.problems[problems_before:]))

    def ssh(self, run_env, host, checking, known_hosts=None, verbose=False, hashed_names=False):
        cmd = [find("ssh"), "-F", "none", "-o", "BatchMode=yes", "-o",
               f"StrictHostKeyChecking={checking}", "-o", "GlobalKnownHostsFile=/dev/null",
               "-o", f"HashKnownHosts={'yes' if hashed_names else 'no'}",
               "-o", "ConnectTimeout=20", "-o", "IdentitiesOnly=yes", "-o", "IdentityFile=none",
               "-l", "nobody"]
        if known_hosts is not None:
            cmd += ["-o", f"UserKnownHostsFile={known_hosts}"]
        if verbose:
            cmd.append("-vvv")
        done = subprocess.run(cmd + [host, "true"], env=run_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return done.stderr.decode(errors="replace")

    def expect_verified(self, step, run_env, host, known_hosts, kh_path, hashed_names=False):
        err = self.ssh(run_env, host, "yes", known_hosts, verbose=True, hashed_names=hashed_names)
        # ssh names the host in lower case.
        if LOGIN_FAILED not in err or f"Host '{host.lower()}' is known and matches" not in err:
            self.fail(step, f"ssh {host} did not verify the host key: {last_lines(err)}")
        # A line of the file that ssh could not read is named with its number.
        bad = [l for l in err.splitlines()
               if str(kh_path) + ":" in l and re.search(r"invalid|bad|error|skip", l, re.I)]
        if bad:
            self.fail(step, f"ssh complains about the file: {bad}")

    def the_user_journey(self, label, run_removal, home, known_hosts_option=None,
                         hashed_names=False):
        """Steps 1 to 4 for one build; `run_removal` runs `khprune localhost`."""
        ssh_dir = home / ".ssh"
        kh = ssh_dir / "known_hosts"
        lines = self.file_lines(hashed_names)
        before = "".join(l for l, _ in lines).encode()
        if hashed_names and sum(l.startswith("|1|") for l, stale in lines if stale) < 5:
            self.fail(label, "the stale lines were not hashed")
        run_env = self.fresh_known_hosts(home, before)
        step = f"{label} 1, the refusal"
        count = len(self.problems)
        err = self.ssh(run_env, "localhost", "yes", known_hosts_option)
        if CHANGED not in err or (hashed_names and "Offending" not in err):
            self.fail(step, f"ssh did not refuse the changed key: {last_lines(err)}")
        self.report(step, count)

        step = f"{label} 2, the removal"
        count = len(self.problems)
        status, out = run_removal(home)
        want = "".join(l.replace("\r\n", "\n") for l, stale in lines if not stale).encode()
        if status != 0:
            self.fail(step, f"status {status}: {out!r}")
        listed = [int(m) for m in re.findall(r"^ +(\d+): ", out, re.M)]
        stale_numbers = [i for i, (_, stale) in enumerate(lines, 1) if stale]
        if listed != stale_numbers:
            self.fail(step, f"listed lines {listed}, want {stale_numbers}")
        if f"Removed {len(stale_numbers)} entries from known_hosts." not in out:
            self.fail(step, f"no report of {len(stale_numbers)} removals: {out!r}")
        got = kh.read_bytes()
        if got != want:
            self.fail(step, f"known_hosts is {got!r}, want {want!r}")
        backup = ssh_dir / "known_hosts.old"
        if not backup.is_file() or backup.read_bytes() != before:
            self.fail(step, "the backup is not the file as it was")
        self.report(step, count)

        step = f"{label} 3, the new key"
        count = len(self.problems)
        err = self.ssh(run_env, "localhost", "accept-new", known_hosts_option,
                       hashed_names=hashed_names)
        if ADDED not in err or LOGIN_FAILED not in err:
            self.fail(step, f"ssh did not add the new key: {last_lines(err)}")
        if hashed_names and not kh.read_text().splitlines()[-1].startswith("|1|"):
            self.fail(step, "ssh did not add the new key hashed")
        self.expect_verified(step, run_env, "localhost", known_hosts_option, kh)
        found = subprocess.run(["ssh-keygen", "-F", "localhost", "-f", str(kh)],
                               capture_output=True, text=True).stdout
        keys = [l.split(None, 1)[1] for l in found.splitlines() if l and not l.startswith("#")]
        if keys != [self.a_key]:
            self.fail(step, f"ssh-keygen -F localhost finds {keys}, want only the new key")
        self.report(step, count)

        step = f"{label} 4, the bystanders"
        count = len(self.problems)
        for host in ("127.0.0.2", "hashed.test", "crlf.test"):
            self.expect_verified(step, run_env, host, known_hosts_option, kh)
        text = kh.read_text()
        if f"@cert-authority *.ca.test {self.ca_key}\n" not in text:
            self.fail(step, "the @cert-authority line is gone")
        self.report(step, count)

    def the_capitals_journey(self, label, run_removal, home, known_hosts_option=None):
        """Step 7 for one build; `run_removal` runs `khprune Eta.lab.test`."""
        ssh_dir = home / ".ssh"
        kh = ssh_dir / "known_hosts"
        comment = "# caf\xe9: Ren\xe9's note, saved as Latin-1\n".encode("latin-1")
        kept = comment + f"127.0.0.2 {self.b_key}\n".encode()
        before = comment + (hashed("eta.lab.test", self.stale, self.work) + "\n").encode() + \
            f"127.0.0.2 {self.b_key}\n".encode()
        run_env = self.fresh_known_hosts(home, before)
        step = f"{label} 7, Eta.lab.test"
        count = len(self.problems)
        err = self.ssh(run_env, "Eta.lab.test", "yes", known_hosts_option, hashed_names=True)
        if CHANGED not in err or "Offending" not in err:
            self.fail(step, f"ssh did not refuse the changed key: {last_lines(err)}")
        status, out = run_removal(home)
        if status != 0 or re.findall(r"^ +(\d+): ", out, re.M) != ["2"] or \
                "Removed 1 entries from known_hosts." not in out:
            self.fail(step, f"status {status}, not line 2 alone removed: {out!r}")
        if kh.read_bytes() != kept:
            self.fail(step, f"known_hosts is {kh.read_bytes()!r}, want {kept!r}")
        err = self.ssh(run_env, "Eta.lab.test", "accept-new", known_hosts_option, hashed_names=True)
        if ADDED not in err or LOGIN_FAILED not in err:
            self.fail(step, f"ssh did not add the new key: {last_lines(err)}")
        self.expect_verified(step, run_env, "Eta.lab.test", known_hosts_option, kh,
                             hashed_names=True)
        if not kh.read_bytes().startswith(comment):
            self.fail(step, "the Latin-1 comment line is not kept byte for byte")
        self.report(step, count)

    def ssh_as_user(self, run_env, args, checking):
        """ssh as the user runs it: reading ~/.ssh/config and the system's."""
        cmd = [find("ssh"), "-o", "BatchMode=yes", "-o", f"StrictHostKeyChecking={checking}",
               "-o", "ConnectTimeout=20", "-o", "IdentitiesOnly=yes", "-o", "IdentityFile=none",
               "-l", "nobody"]
        done = subprocess.run(cmd + args + ["true"], env=run_env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        return done.stderr.decode(errors="replace")

    def the_config_journeys(self, label, run_khprune, home):
        """Step 8 for one build; `run_khprune(home, args)` runs the program."""
        # What the user's ssh reads besides: no system-wide file of this machine's.
        config = "GlobalKnownHostsFile ~/.ssh/global_known_hosts\n"
        journeys = [
            ("the port and CheckHostIP", ["-p", "2222", "-o", "CheckHostIP=yes", "omega.lab.test"],
             ["[omega.lab.test]:2222", "--force"], config,
             {"known_hosts": f"[omega.lab.test]:2222 {self.stale}\n[127.0.0.4]:2222 {self.stale}\n"
                             f"127.0.0.2 {self.b_key}\n"}),
            ("a Host alias", ["web"], ["web", "--force"],
             "Host web\n  HostName sigma.lab.test\n" + config,
             {"known_hosts": f"sigma.lab.test {self.stale}\n127.0.0.2 {self.b_key}\n"}),
            ("a UserKnownHostsFile", ["sigma.lab.test"], ["sigma.lab.test", "--force"],
             "UserKnownHostsFile ~/.ssh/lab_known_hosts ~/.ssh/known_hosts\n" + config,
             {"known_hosts": f"127.0.0.2 {self.b_key}\n",
              "lab_known_hosts": f"127.0.0.2 {self.b_key}\nsigma.lab.test {self.stale}\n"}),
            ("ssh's own hint with -f", ["sigma.lab.test"], None,
             "UserKnownHostsFile ~/.ssh/lab_known_hosts\n" + config,
             {"lab_known_hosts": f"sigma.lab.test {self.stale}\n"}),
        ]
        for name, ssh_args, khprune_args, user_config, files in journeys:
            step = f"{label} 8, {name}"
            count = len(self.problems)
            ssh_dir = home / ".ssh"
            shutil.rmtree(ssh_dir, ignore_errors=True)
            ssh_dir.mkdir(parents=True)
            (ssh_dir / "config").write_text(user_config)
            for file_name, text in files.items():
                (ssh_dir / file_name).write_text(text)
            run_env = self.client_env(home)
            err = self.ssh_as_user(run_env, ssh_args, "yes")
            if CHANGED not in err:
                self.fail(step, f"ssh did not refuse the changed key: {last_lines(err)}")
            if khprune_args is None:
                # ssh's hint, as it prints it: ssh-keygen -f "FILE" -R "HOST".
                hint = re.search(r'ssh-keygen -f "([^"]+)" -R "([^"]+)"', err)
                if hint is None:
                    self.fail(step, f"ssh gave no hint: {last_lines(err)}")
                    self.report(step, count)
                    continue
                khprune_args = ["-f", hint.group(1), hint.group(2), "--force"]
            status, out = run_khprune(home, khprune_args, ssh_args)
            if status != 0 or "Removed" not in out:
                self.fail(step, f"status {status}: {out!r}")
            left = "".join(p.read_text() for p in sorted(ssh_dir.glob("*known_hosts"))
                           if not p.name.endswith(".old"))
            if self.stale in left:
                self.fail(step, f"a stale key is left: {left!r}")
            err = self.ssh_as_user(run_env, ssh_args, "accept-new")
            if ADDED not in err or LOGIN_FAILED not in err:
                self.fail(step, f"ssh did not add the new key: {last_lines(err)}")
            err = self.ssh_as_user(run_env, ssh_args, "yes")
            if LOGIN_FAILED not in err or CHANGED in err or "WARNING" in err:
                self.fail(step, f"ssh does not connect: {last_lines(err)}")
            self.report(step, count)

    def ssh_answer_for(self, home, ssh_args, shown_home):
        """The real ssh's -G answer for what the user typed, in `home`, with
        the home's path written as `shown_home`: what ssh.exe would say."""
        done = subprocess.run([find("ssh"), "-G"] + ssh_args, env=self.client_env(home),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return done.stdout.decode().replace(str(home), shown_home)

    def fresh_known_hosts(self, home, content):
        """A new .ssh in `home` whose known_hosts is `content`; the client's
        environment for it."""
        ssh_dir = home / ".ssh"
        shutil.rmtree(ssh_dir, ignore_errors=True)
        ssh_dir.mkdir(parents=True)
        (ssh_dir / "known_hosts").write_bytes(content)
        return self.client_env(home)

    def client_env(self, home):
        case_root = pathlib.Path(tempfile.mkdtemp(dir=self.work))
        linux = self.env["linux"]
        env = linux.environment(case_root, home, {"hosts": self.hosts})
        # The passwd table names the home; sshd's own account is not needed by the client.
        return env

    def linux_with_ssh(self, home, args, ssh_args):
        case_root = pathlib.Path(tempfile.mkdtemp(dir=self.work))
        env = self.env["linux"].environment(case_root, home, {"hosts": self.hosts, "ssh": "real"})
        done = subprocess.run([self.program["linux"]] + args, env=env, cwd=case_root,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return done.returncode, (done.stdout + done.stderr).decode(errors="replace")

    def linux_removal(self, args, stdin):
        def run(home):
            case_root = pathlib.Path(tempfile.mkdtemp(dir=self.work))
            env = self.env["linux"].environment(case_root, home, {"hosts": self.hosts})
            done = subprocess.run([self.program["linux"]] + args, env=env, cwd=case_root,
                                  input=stdin, capture_output=True, timeout=120)
            return done.returncode, (done.stdout + done.stderr).decode(errors="replace")
        return run

    def strict_address(self):
        step = "linux 5, --strict 127.0.0.1"
        count = len(self.problems)
        home = self.work / "home-strict"
        kh = home / ".ssh" / "known_hosts"
        kh.parent.mkdir(parents=True)
        lines = self.file_lines()
        kh.write_bytes("".join(l for l, _ in lines).encode())
        status, out = self.linux_removal(["--strict", "--force", "127.0.0.1"], b"")(home)
        gone = {f"127.0.0.1 {self.stale}\n", f"localhost,127.0.0.1 {self.stale_ecdsa}\n"}
        want = "".join(l.replace("\r\n", "\n") for l, _ in lines if l not in gone).encode()
        if status != 0 or kh.read_bytes() != want:
            self.fail(step, f"status {status}, file {kh.read_bytes()!r}: {out!r}")
        self.report(step, count)


def last_lines(text, count=4):
    return " | ".join(text.strip().splitlines()[-count:])


class SshJourney(unittest.TestCase):
    """The journey runs once, in order; each of its steps is a subTest."""

    opts = None

    def test_the_journey_with_the_real_ssh_and_sshd(self):
        opts = self.opts
        with tempfile.TemporaryDirectory(prefix="khprune-journey-") as tmp:
            work = pathlib.Path(tmp)
            os.chmod(work, 0o755)
            envs = {"linux": environment.Environment("linux", opts.program, work)}
            if envs["linux"].nss is None:
                self.skipTest("nss_wrapper is not installed")
            programs = {"linux": str(pathlib.Path(opts.program).resolve())}
            journey = Journey(work, programs, envs)
            servers = [Server(work, "a", ["127.0.0.1", "::1"], work / "host_a"),
                       Server(work, "b", ["127.0.0.2"], work / "host_b"),
                       Server(work, "eta", ["127.0.0.3"], work / "host_a"),
                       Server(work, "omega", ["127.0.0.4"], work / "host_a", port=2222),
                       Server(work, "sigma", ["127.0.0.5"], work / "host_a")]
            try:
                journey.the_user_journey("linux", journey.linux_removal(["localhost"], b"y\n"),
                                         work / "home")
                journey.the_user_journey("linux hashed",
                                         journey.linux_removal(["localhost"], b"y\n"),
                                         work / "home-hashed", hashed_names=True)
                journey.strict_address()
                journey.the_capitals_journey(
                    "linux", journey.linux_removal(["Eta.lab.test", "--force"], b""),
                    work / "home-capitals")
                journey.the_config_journeys("linux", journey.linux_with_ssh, work / "home-config")
                if opts.windows_program:
                    (work / "wine").mkdir()
                    wine = environment.Environment("windows", opts.windows_program, work / "wine")
                    try:
                        def windows_removal_of(target):
                            def run(home):
                                case_root = pathlib.Path(tempfile.mkdtemp(dir=work))
                                env = wine.environment(case_root, home, {"hosts": journey.hosts})
                                done = subprocess.run(wine.command([target, "--force"]), env=env,
                                                      cwd=case_root, stdin=subprocess.DEVNULL,
                                                      capture_output=True, timeout=300)
                                out = done.stdout + done.stderr
                                return done.returncode, out.decode(errors="replace")
                            return run
                        windows_removal = windows_removal_of("localhost")
                        home = wine.home_for(work)
                        journey.the_user_journey("windows", windows_removal, home,
                                                 str(home / ".ssh" / "known_hosts"))
                        journey.the_user_journey("windows hashed", windows_removal, home,
                                                 str(home / ".ssh" / "known_hosts"),
                                                 hashed_names=True)
                        journey.the_capitals_journey("windows", windows_removal_of("Eta.lab.test"),
                                                     home, str(home / ".ssh" / "known_hosts"))
                        wine.stand_in_ssh = opts.windows_stand_in_ssh

                        def windows_with_ssh(home, args, ssh_args):
                            case_root = pathlib.Path(tempfile.mkdtemp(dir=work))
                            answer = journey.ssh_answer_for(home, ssh_args, wine.shown_home(home))
                            # ssh's hint names the file by its Linux path: the
                            # user of ssh.exe would see its Windows one.
                            args = [a.replace(str(home), wine.shown_home(home)) for a in args]
                            env = wine.environment(case_root, home, {
                                "hosts": journey.hosts, "ssh": "stand-in",
                                "ssh_answer": "status 0\n" + answer})
                            done = subprocess.run(wine.command(args), env=env, cwd=case_root,
                                                  stdin=subprocess.DEVNULL, capture_output=True,
                                                  timeout=300)
                            return done.returncode, (done.stdout + done.stderr).decode(
                                errors="replace")
                        if opts.windows_stand_in_ssh:
                            journey.the_config_journeys("windows", windows_with_ssh, home)
                    finally:
                        wine.stop()
            finally:
                for server in servers:
                    server.stop()
        placed = 0
        for step, problems in journey.steps:
            placed += len(problems)
            with self.subTest(step):
                self.assertEqual(problems, [])
        if placed != len(journey.problems):
            with self.subTest("outside the steps"):
                self.assertEqual(journey.problems, [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--windows-program")
    parser.add_argument("--windows-stand-in-ssh", help="answers in ssh's place for the Windows build")
    opts = parser.parse_args()
    SshJourney.opts = opts
    for tool in ("sshd", "ssh", "ssh-keygen", "unshare", "ip"):
        if find(tool) is None:
            return suite.run("ssh journey", SshJourney, skip=f"{tool} is not installed")
    if os.getuid() != 0:
        return suite.run("ssh journey", SshJourney, skip="sshd and the namespaces need root")
    if not pathlib.Path(opts.program).exists():
        return suite.run("ssh journey", SshJourney, skip=f"{opts.program} was not built")
    enter_namespaces()
    return suite.run("ssh journey", SshJourney)


if __name__ == "__main__":
    sys.exit(main())
