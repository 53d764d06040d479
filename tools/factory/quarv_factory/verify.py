"""Checks a package the way the unit does, with the tar and openssl command lines."""

import subprocess
import tempfile
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path

from . import unitpaths
from .opensslcli import openssl


@dataclass
class VerifyResult:
    ok: bool
    bundle: Path = None  # the bundle that verified
    inf_text: bytes = b""
    message: str = ""


def signer_not_before(der_path):
    """notBefore of the first certificate in a DER PKCS#7 file, seconds since the epoch (UTC)."""
    certs = openssl("pkcs7", "-inform", "DER", "-in", der_path, "-print_certs").stdout
    proc = openssl("x509", "-noout", "-startdate", input_bytes=certs)
    text = proc.stdout.decode().strip().split("=", 1)[1]
    dt = datetime.strptime(text, "%b %d %H:%M:%S %Y GMT").replace(tzinfo=timezone.utc)
    return int(dt.timestamp())


def cert_count(der_path):
    certs = openssl("pkcs7", "-inform", "DER", "-in", der_path, "-print_certs").stdout
    return certs.count(b"-----BEGIN CERTIFICATE-----")


def verify_version_der(der_path, bundles):
    """Verifies against each existing bundle in turn (purpose smimesign, partial chains,
    the signer's notBefore as verification time, exactly one certificate)."""
    der_path = Path(der_path)
    try:
        n = cert_count(der_path)
    except Exception as e:  # not PKCS#7 at all
        return VerifyResult(False, message="not DER PKCS#7: %s" % e)
    if n != 1:
        return VerifyResult(False, message="%d certificates in the signed file" % n)
    at = signer_not_before(der_path)
    messages = []
    for bundle in bundles:
        bundle = Path(bundle)
        if not bundle.is_file():
            continue
        with tempfile.TemporaryDirectory(prefix="quarv-verify-") as tmp:
            out = Path(tmp) / "Version.inf"
            proc = openssl("smime", "-verify", "-binary", "-inform", "DER", "-in", der_path,
                           "-CAfile", bundle, "-purpose", "smimesign", "-partial_chain",
                           "-attime", at, "-out", out, check=False)
            if proc.returncode == 0:
                return VerifyResult(True, bundle, out.read_bytes(), "verified with %s" % bundle)
            messages.append("%s: %s" % (bundle, proc.stderr.decode(errors="replace").strip()))
    if not messages:
        return VerifyResult(False, message="no CA bundle present")
    return VerifyResult(False, message="\n".join(messages))


def verify_package(package, unit_root):
    """Extracts Version.der from the package as the unit does and verifies it with the
    unit root's production bundle, then its development bundle."""
    with tempfile.TemporaryDirectory(prefix="quarv-verify-") as tmp:
        proc = subprocess.run(["tar", "--seek", "--occurrence=1", "-xzf", str(package), "-C", tmp,
                               unitpaths.VERSION_DER], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        der = Path(tmp) / unitpaths.VERSION_DER
        if proc.returncode != 0 or not der.is_file():
            return VerifyResult(False, message="Version.der not extracted: %s" % proc.stderr.decode().strip())
        bundles = [unitpaths.under_root(unit_root, p) for p in (unitpaths.PROD_BUNDLE, unitpaths.DEV_BUNDLE)]
        return verify_version_der(der, bundles)
