"""Shared test helpers: one PKI per test process, and independent checks through the
openssl and tar command lines (no factory code is used to judge the factory)."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FACTORY_DIR = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(FACTORY_DIR))
# Keep the source tree free of byte-code files, here and in the CLI runs.
sys.dont_write_bytecode = True
os.environ["PYTHONDONTWRITEBYTECODE"] = "1"

from quarv_factory import Pki  # noqa: E402

PROD_BUNDLE = "fs/mp/usr/share/varnek_prod_ca_certs.pem"
DEV_BUNDLE = "fs/mp/usr/share/varnek_dev_ca_certs.pem"
SIGNER_NOT_BEFORE = 1577836800  # 2020-01-01T00:00:00Z, the test signers' start of validity

_pki = None
_pki_dir = None


def shared_pki():
    global _pki, _pki_dir
    if _pki is None:
        _pki_dir = tempfile.mkdtemp(prefix="quarv-factory-pki-")
        atexit.register(shutil.rmtree, _pki_dir, True)
        _pki = Pki.create(Path(_pki_dir) / "pki")
    return _pki


def run(*cmd, input_bytes=None, cwd=None):
    return subprocess.run([str(c) for c in cmd], input=input_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd)


def tar_list(archive):
    """Member names as GNU tar lists them; (returncode, names)."""
    p = run("tar", "-tzf", archive)
    return p.returncode, [n for n in p.stdout.decode().split("\n") if n]


def tar_list_verbose(archive):
    p = run("tar", "-tvzf", archive)
    return p.returncode, p.stdout.decode()


def tar_extract_version_der(archive, dest):
    """The unit's own extraction command for the signed version file."""
    p = run("tar", "--seek", "--occurrence=1", "-xzf", archive, "-C", dest, "Version.der")
    return p.returncode


def smime_verify(der, bundle, attime=SIGNER_NOT_BEFORE, partial=True, out=None):
    """`openssl smime -verify` with the unit's parameters; (returncode, content bytes)."""
    with tempfile.TemporaryDirectory(prefix="quarv-factory-test-") as tmp:
        o = Path(out) if out else Path(tmp) / "out.inf"
        args = ["openssl", "smime", "-verify", "-binary", "-inform", "DER", "-in", der, "-CAfile", bundle,
                "-purpose", "smimesign", "-out", o]
        if partial:
            args.append("-partial_chain")
        if attime is not None:
            args += ["-attime", attime]
        p = run(*args)
        return p.returncode, (o.read_bytes() if o.exists() and p.returncode == 0 else b"")


def cms_verify(der, bundle, attime=SIGNER_NOT_BEFORE):
    with tempfile.TemporaryDirectory(prefix="quarv-factory-test-") as tmp:
        o = Path(tmp) / "out.inf"
        p = run("openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", der, "-CAfile", bundle,
                "-purpose", "smimesign", "-partial_chain", "-attime", attime, "-out", o)
        return p.returncode, (o.read_bytes() if p.returncode == 0 else b"")


def pkcs7_cert_count(der):
    p = run("openssl", "pkcs7", "-inform", "DER", "-in", der, "-print_certs")
    if p.returncode != 0:
        return -1
    return p.stdout.count(b"-----BEGIN CERTIFICATE-----")


def sha256_cli(path):
    """SHA-256 of a file as `openssl dgst` prints it."""
    p = run("openssl", "dgst", "-sha256", "-r", path)
    return p.stdout.decode().split()[0]


def parse_inf(text):
    """Independent reading of the key = value format: ordered list of (key, value)."""
    out = []
    for line in text.decode("utf-8").split("\n"):
        if line == "":
            continue
        assert " = " in line, "not a key = value line: %r" % line
        k, v = line.split(" = ", 1)
        out.append((k, v))
    return out


class TempDir:
    """Context-free temp folder for a test case; removed in tearDown."""

    def __init__(self, case):
        self.path = Path(tempfile.mkdtemp(prefix="quarv-factory-test-"))
        case.addCleanup(shutil.rmtree, self.path, True)

    def __truediv__(self, other):
        return self.path / other

    def __fspath__(self):
        return os.fspath(self.path)
