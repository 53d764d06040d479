"""Throw-away test PKI made with the openssl command line.

Layout of a PKI folder (keys live only there, never in the repository):

    <pki>/<name>/key.pem, cert.pem   one folder per certificate
    <pki>/<name>/ca.cnf, index.txt   issuing state while the PKI is made
    <pki>/pki.json                   marks a finished PKI

Authorities: "prod_root" (self-signed) issues "prod_issuing", which issues the
production signers; "dev_root" (self-signed) issues the development signer
directly; "rogue_issuing" is self-signed under the very subject name of
"prod_issuing" but with its own key, so its certificates look right by name and
must still fail.
"""

import json
import os
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import unitpaths
from .opensslcli import openssl

ORG = "/C=DE/O=Varnek Test PKI"

CA_START = "20150101000000Z"
CA_END = "20491231235959Z"
SIGNER_START = "20200101000000Z"
SIGNER_END = "20451231235959Z"

# (name, issuer or None for self-signed, subject CN, extensions section, start, end)
_LAYOUT = (
    ("prod_root", None, "Varnek Production Root CA", "v3_ca", CA_START, CA_END),
    ("prod_issuing", "prod_root", "Varnek Production Signing CA", "v3_ca", CA_START, CA_END),
    ("dev_root", None, "Varnek Development CA", "v3_ca", CA_START, CA_END),
    ("rogue_issuing", None, "Varnek Production Signing CA", "v3_ca", CA_START, CA_END),
    ("prod_signer", "prod_issuing", "Varnek Package Signer", "v3_signer", SIGNER_START, SIGNER_END),
    ("dev_signer", "dev_root", "Varnek Development Package Signer", "v3_signer", SIGNER_START, SIGNER_END),
    ("expired_signer", "prod_issuing", "Varnek Expired Package Signer", "v3_signer", SIGNER_START, "20210101000000Z"),
    ("rogue_signer", "rogue_issuing", "Varnek Package Signer", "v3_signer", SIGNER_START, SIGNER_END),
    ("selfsigned_signer", None, "Varnek Package Signer", "v3_signer", SIGNER_START, SIGNER_END),
    ("tls_signer", "prod_issuing", "Varnek TLS Server", "v3_tls", SIGNER_START, SIGNER_END),
)

# Signer names a package may be signed with.
SIGNERS = tuple(n for n, _, _, ext, _, _ in _LAYOUT if ext != "v3_ca")

_EXTENSIONS = """\
[ v3_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[ v3_signer ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[ v3_tls ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""

_REQ_CNF = """\
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
"""

_CA_CNF = """\
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
email_in_dn = no
[ policy_any ]
countryName = optional
organizationName = optional
commonName = supplied
"""


@dataclass(frozen=True)
class Identity:
    name: str
    key: Path
    cert: Path


class Pki:
    """A PKI folder made by `Pki.create` (or opened again with `Pki.open`)."""

    def __init__(self, folder):
        self.folder = Path(folder)

    # -- making --------------------------------------------------------------

    @classmethod
    def create(cls, folder, key_bits=2048):
        """Makes every certificate of the layout in `folder`; a finished PKI there is kept.

        The PKI is made in a sibling folder and renamed into place, so that processes
        that create the same folder at once all end up with one and the same PKI."""
        pki = cls(folder)
        if pki.is_complete():
            return pki
        pki.folder.parent.mkdir(parents=True, exist_ok=True)
        work = Path(tempfile.mkdtemp(prefix=pki.folder.name + ".making-", dir=pki.folder.parent))
        try:
            maker = cls(work)
            (work / "extensions.cnf").write_text(_EXTENSIONS)
            (work / "req.cnf").write_text(_REQ_CNF)
            for name, issuer, cn, ext, start, end in _LAYOUT:
                maker._make(name, issuer, cn, ext, start, end, key_bits)
            (work / "pki.json").write_text(json.dumps({"certificates": [n for n, *_ in _LAYOUT]}))
            if pki.folder.exists() and not pki.is_complete():
                shutil.rmtree(pki.folder, ignore_errors=True)
            try:
                os.rename(work, pki.folder)
            except OSError:
                if not pki.is_complete():
                    raise
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return pki

    @classmethod
    def open(cls, folder):
        pki = cls(folder)
        if not pki.is_complete():
            raise FileNotFoundError("no finished PKI in %s (run the pki command first)" % folder)
        return pki

    def is_complete(self):
        return (self.folder / "pki.json").is_file()

    def _make(self, name, issuer, cn, ext, start, end, key_bits):
        d = self.folder / name
        d.mkdir()
        key, csr, cert = d / "key.pem", d / "csr.pem", d / "cert.pem"
        openssl("req", "-new", "-config", self.folder / "req.cnf", "-newkey", "rsa:%d" % key_bits,
                "-nodes", "-keyout", key, "-out", csr, "-subj", "%s/CN=%s" % (ORG, cn))
        key.chmod(0o600)
        if ext == "v3_ca" or issuer is None:
            self._init_ca_state(d)
        signing_dir = d if issuer is None else self.folder / issuer
        args = ["ca", "-batch", "-notext", "-config", signing_dir / "ca.cnf", "-in", csr, "-out", cert,
                "-startdate", start, "-enddate", end, "-extfile", self.folder / "extensions.cnf",
                "-extensions", ext, "-md", "sha256", "-rand_serial"]
        if issuer is None:
            args += ["-selfsign", "-keyfile", key]
        else:
            args += ["-keyfile", signing_dir / "key.pem", "-cert", signing_dir / "cert.pem"]
        openssl(*args)
        csr.unlink()

    @staticmethod
    def _init_ca_state(d):
        (d / "newcerts").mkdir()
        (d / "index.txt").write_text("")
        (d / "serial").write_text("01\n")
        (d / "ca.cnf").write_text(_CA_CNF.format(dir=d))

    # -- reading -------------------------------------------------------------

    def identity(self, name):
        d = self.folder / name
        if not (d / "cert.pem").is_file():
            raise KeyError("no certificate %r in %s" % (name, self.folder))
        return Identity(name, d / "key.pem", d / "cert.pem")

    def cert_pem(self, name):
        return self.identity(name).cert.read_text()

    def prod_bundle_pem(self, chain="issuing"):
        """The production bundle: the signing CA alone ("issuing", so only a verifier
        that allows partial chains accepts it) or with its root ("full")."""
        if chain == "issuing":
            return self.cert_pem("prod_issuing")
        if chain == "full":
            return self.cert_pem("prod_issuing") + self.cert_pem("prod_root")
        raise ValueError("chain must be 'issuing' or 'full', not %r" % chain)

    def dev_bundle_pem(self):
        return self.cert_pem("dev_root")

    def install_bundles(self, unit_root, prod=True, dev=True, prod_chain="issuing", rogue=False):
        """Writes the CA bundles to the unit's paths under `unit_root`.

        `rogue=True` writes the rogue CA as production bundle, so that a unit trusts the
        wrong authority.  Returns the paths written."""
        written = []
        targets = []
        if prod:
            pem = self.cert_pem("rogue_issuing") if rogue else self.prod_bundle_pem(prod_chain)
            targets.append((unitpaths.PROD_BUNDLE, pem))
        if dev:
            targets.append((unitpaths.DEV_BUNDLE, self.dev_bundle_pem()))
        for unit_path, pem in targets:
            p = unitpaths.under_root(unit_root, unit_path)
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(pem)
            written.append(p)
        return written
