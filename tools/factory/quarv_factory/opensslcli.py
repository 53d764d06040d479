"""Runs the openssl command line; the factory signs only through it."""

import subprocess


class OpensslError(RuntimeError):
    pass


def openssl(*args, input_bytes=None, check=True):
    """Runs `openssl args...` without a shell and returns the completed process."""
    cmd = ["openssl", *[str(a) for a in args]]
    proc = subprocess.run(cmd, input=input_bytes, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and proc.returncode != 0:
        raise OpensslError(
            "%s failed (%d): %s" % (" ".join(cmd), proc.returncode, proc.stderr.decode(errors="replace"))
        )
    return proc
