"""Runs the calling script again in a private mount namespace, with a fresh
tmpfs on a folder of its own; the folder is where the script's runs go."""

import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile


def run_in_tmpfs_namespace(tag, size="3g"):
    """Returns the tmpfs folder once inside the namespace, or None when the
    namespace cannot be made (not root, no unshare). Outside, it runs the
    script again inside and exits with its status."""
    variable = f"KHPRUNE_{tag.upper()}_TMPFS"
    inside = os.environ.get(variable)
    if inside:
        return pathlib.Path(inside)
    if os.getuid() != 0 or shutil.which("unshare") is None:
        return None
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return None
    folder = tempfile.mkdtemp(prefix=f"khprune-{tag}-")
    script = (f'mount --make-rprivate / && mount -t tmpfs -o size={size} tmpfs "$1" && shift && '
              'exec "$@"')
    env = dict(os.environ, **{variable: folder})
    try:
        done = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", folder,
                               sys.executable] + sys.argv, env=env)
    finally:
        os.rmdir(folder)
    sys.exit(done.returncode)


@contextlib.contextmanager
def linux_runs(tmpfs, program):
    """A folder on the tmpfs for the runs, and the end-to-end driver's Linux
    environment there (skips when nss_wrapper is missing)."""
    from harness import environment  # the callers put test/ on the path
    with environment.started("linux", program, "run-", dir=tmpfs) as (root, env):
        yield root, env
