"""One run of the program: with its input given at once, fed answer by
answer as the questions appear, or on a pseudo-terminal."""

import os
import select
import subprocess
import time

from harness.home import text_arg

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


