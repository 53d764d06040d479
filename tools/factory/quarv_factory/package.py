"""Package archives: a signed Version.der plus the payload files, as tar.gz."""

import gzip
import hashlib
import io
import os
import tarfile
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import unitpaths, versioninf
from .opensslcli import openssl
from .versioninf import FileEntry, VersionInf

# Kinds of bad package the factory makes on purpose.
BAD_KINDS = {
    "wrong_signer": "Version.der signed by a self-signed certificate that no CA issued",
    "wrong_ca": "Version.der signed by a certificate of a rogue CA that carries the production CA's name",
    "bad_purpose": "signer issued by the production CA but for TLS servers, not S/MIME signing",
    "two_certs": "Version.der carries the signing CA's certificate besides the signer's",
    "tampered_inf": "the signed Version.inf text changed after signing",
    "unsigned_version": "Version.der holds the plain Version.inf text, not signed data",
    "no_version_der": "the archive has no Version.der",
    "hash_mismatch": "the hash value of the first listed file is wrong",
    "missing_file": "the first listed file is missing from the archive",
    "too_many_files": "ten named files in the list (the unit accepts nine)",
    "path_traversal": "an extra member whose name climbs out with ../",
    "absolute_path": "an extra member with an absolute name",
    "symlink": "a symbolic link member pointing out of the extraction folder, and a file written through it",
    "symlink_member": "the first listed file is a symbolic link to a unit file outside the package",
    "truncated": "the archive is cut off halfway",
    "revoked": "the package is named in a revoke file",
    "wrong_vin": "the Version.inf VIN differs from the given (unit) VIN",
    "wrong_esn": "the Version.inf ESN differs from the given (unit) ESN",
    "expired": "validity window ended in 2000",
    "not_yet_valid": "validity window starts in 2098",
}

SIGNER_ALIASES = {"prod": "prod_signer", "dev": "dev_signer", "expired": "expired_signer"}

DEFAULT_START_DATE = "2000-01-01"
DEFAULT_END_DATE = "2099-12-31"

# Image file a package of each image type carries unless told otherwise.
DEFAULT_IMAGE = {
    "Map": "map_new.img",
    "Gracenotes": "gracenotes.img",
    "Voice": "nav_vca.img",
    "Nav_Voice": "voice_nav.img",
}

# Members of an application package that the installer uses.
APP_ARCHIVE = "apps.tar.gz"
APP_IFS = "QNX-IFS"
APP_MLO = "MLO"

_MTIME = 1577836800  # fixed member time keeps archives reproducible


@dataclass
class Payload:
    """One file of the package: its member name and its bytes."""

    name: str
    data: bytes
    mode: int = 0o644


@dataclass
class Script:
    name: str
    data: bytes = b""  # empty: a script that prints a line and succeeds


@dataclass
class PackageSpec:
    name: str  # the archive is <name>.tar.gz; a revoke file names it by <name>
    part_number: str
    version: str
    type: str = "Application"
    vin: str = ""
    esn: str = ""
    start_date: str = DEFAULT_START_DATE
    end_date: str = DEFAULT_END_DATE
    pre_script: Script = None
    post_script: Script = None
    save_location: str = None  # None: by type
    files: list = None  # Payload list; None: the default payload of the type
    app_files: dict = None  # Application only: members of apps.tar.gz {relative path: bytes}
    list_scripts: bool = True  # scripts also appear in the file list (hashed)
    signer: str = "prod_signer"
    bad: tuple = ()
    extra_members: list = field(default_factory=list)  # Payload list not named in the file list

    @property
    def file_name(self):
        return self.name + ".tar.gz"


@dataclass
class BuiltPackage:
    path: Path
    spec: PackageSpec
    inf: VersionInf
    inf_text: bytes  # the Version.inf as signed (before any tampering)
    version_der: bytes  # as stored in the archive (b"" when left out)
    members: list  # member names in archive order
    revoke_name: str = None  # set for bad kind "revoked"


def deterministic_bytes(seed, size):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(("%s/%d" % (seed, counter)).encode()).digest()
        counter += 1
    return bytes(out[:size])


def _script_bytes(spec, script, kind):
    if script.data:
        return script.data
    return ("#!/bin/sh\n# %s of %s %s\necho \"%s %s $1\"\nexit 0\n"
            % (kind, spec.part_number, spec.version, kind, script.name)).encode()


def default_payload(spec):
    seed = "%s/%s/%s" % (spec.part_number, spec.version, spec.type)
    if spec.type == "Application":
        app_files = spec.app_files
        if app_files is None:
            app_files = {
                "bin/quarv_demo_app": b"#!/bin/sh\necho demo application " + spec.version.encode() + b"\n",
                "etc/app_version": ("%s %s\n" % (spec.part_number, spec.version)).encode(),
            }
        return [
            Payload(APP_ARCHIVE, make_tar_gz([Payload(k, v, 0o755 if k.startswith("bin/") else 0o644)
                                              for k, v in sorted(app_files.items())])),
            Payload(APP_IFS, deterministic_bytes(seed + "/ifs", 8192)),
            Payload(APP_MLO, deterministic_bytes(seed + "/mlo", 2048)),
        ]
    if spec.type in DEFAULT_IMAGE:
        return [Payload(DEFAULT_IMAGE[spec.type], deterministic_bytes(seed + "/img", 16384))]
    return []


def _scripts(spec):
    pre, post = spec.pre_script, spec.post_script
    if spec.type in ("Utility", "PopUpUtility") and pre is None and post is None:
        pre = Script("utility_pre.sh")
    out = []
    if pre is not None:
        out.append(("pre", pre))
    if post is not None:
        out.append(("post", post))
    return pre, post, out


def make_tar_gz(members):
    """A gzip-compressed tar archive of `members` in that order: Payload objects, or
    ("symlink", name, target) tuples for symbolic links."""
    raw = io.BytesIO()
    with gzip.GzipFile(fileobj=raw, mode="wb", mtime=0) as gz:
        with tarfile.open(fileobj=gz, mode="w", format=tarfile.GNU_FORMAT) as tar:
            for m in members:
                if isinstance(m, tuple):
                    _, name, target = m
                    info = tarfile.TarInfo(name)
                    info.type = tarfile.SYMTYPE
                    info.linkname = target
                    info.mode = 0o777
                    info.mtime = _MTIME
                    tar.addfile(info)
                    continue
                info = tarfile.TarInfo(m.name)
                info.size = len(m.data)
                info.mode = m.mode
                info.mtime = _MTIME
                tar.addfile(info, io.BytesIO(m.data))
    return raw.getvalue()


def _resolve_signer(name):
    return SIGNER_ALIASES.get(name, name)


def sign_version_inf(pki, inf_text, signer="prod_signer", extra_cert=None):
    """DER PKCS#7 signed data wrapping `inf_text`, made by `openssl smime -sign`."""
    ident = pki.identity(_resolve_signer(signer))
    with tempfile.TemporaryDirectory(prefix="quarv-sign-") as tmp:
        src, dst = Path(tmp) / "Version.inf", Path(tmp) / "Version.der"
        src.write_bytes(inf_text)
        args = ["smime", "-sign", "-binary", "-nodetach", "-md", "sha256", "-outform", "DER",
                "-in", src, "-out", dst, "-signer", ident.cert, "-inkey", ident.key]
        if extra_cert is not None:
            args += ["-certfile", extra_cert]
        openssl(*args)
        return dst.read_bytes()


def _tamper(der, inf):
    """Changes one character of the signed content inside the DER bytes."""
    for key, value in (("Version Number = ", inf.version), ("Varnek Part Number = ", inf.part_number)):
        if not value:
            continue
        marker = (key + value).encode()
        at = der.find(marker)
        if at < 0:
            continue
        pos = at + len(marker) - 1
        new = b"8" if der[pos:pos + 1] == b"9" else b"9"
        return der[:pos] + new + der[pos + 1:]
    raise ValueError("signed content not found in Version.der; can't tamper")


def _other_value(value, fallback):
    if not value:
        return fallback
    last = value[-1]
    repl = "0" if last != "0" else "1"
    return value[:-1] + repl


def build_package(pki, spec, out_dir):
    """Builds `spec` into out_dir/<name>.tar.gz and returns a BuiltPackage."""
    bad = tuple(spec.bad or ())
    for kind in bad:
        if kind not in BAD_KINDS:
            raise ValueError("unknown bad kind %r (known: %s)" % (kind, ", ".join(sorted(BAD_KINDS))))

    payload = list(spec.files) if spec.files is not None else default_payload(spec)
    pre, post, scripts = _scripts(spec)
    script_members = [Payload(s.name, _script_bytes(spec, s, kind + "-script"), 0o755) for kind, s in scripts]
    listed = payload + (script_members if spec.list_scripts else [])
    unlisted = ([] if spec.list_scripts else script_members) + list(spec.extra_members)

    if "too_many_files" in bad:
        while len(listed) < 10:
            n = len(listed) + 1
            listed.append(Payload("filler%d.bin" % n, deterministic_bytes("filler%d" % n, 64)))
    elif len(listed) > versioninf.MAX_FILES:
        raise ValueError("%s lists %d files; the unit accepts at most %d"
                         % (spec.name, len(listed), versioninf.MAX_FILES))
    names = [p.name for p in listed + unlisted]
    if len(set(names)) != len(names):
        raise ValueError("duplicate member names in %s: %s" % (spec.name, names))
    if unitpaths.VERSION_DER in names:
        raise ValueError("a payload file may not be named %s" % unitpaths.VERSION_DER)

    entries = [FileEntry(p.name, versioninf.sha256_hex(p.data), len(p.data)) for p in listed]
    if "hash_mismatch" in bad:
        if not entries:
            raise ValueError("hash_mismatch needs at least one listed file")
        h = entries[0].hash_value
        entries[0].hash_value = h[:-1] + ("0" if h[-1] != "0" else "1")

    vin, esn = spec.vin, spec.esn
    if "wrong_vin" in bad:
        vin = _other_value(vin, "WRONGVIN000000000")
    if "wrong_esn" in bad:
        esn = _other_value(esn, "WRONGESN0")
    start, end = spec.start_date, spec.end_date
    if "expired" in bad:
        start, end = "2000-01-01", "2000-12-31"
    if "not_yet_valid" in bad:
        start, end = "2098-01-01", "2098-12-31"

    inf = VersionInf(
        part_number=spec.part_number, version=spec.version, type=spec.type, vin=vin, esn=esn,
        start_date=start, end_date=end,
        pre_script=pre.name if pre else "", post_script=post.name if post else "",
        save_location=spec.save_location if spec.save_location is not None
        else versioninf.default_save_location(spec.type),
        files=entries)
    inf_text = inf.render()

    signer = spec.signer
    if "wrong_signer" in bad:
        signer = "selfsigned_signer"
    if "wrong_ca" in bad:
        signer = "rogue_signer"
    if "bad_purpose" in bad:
        signer = "tls_signer"
    extra_cert = pki.identity("prod_issuing").cert if "two_certs" in bad else None
    der = sign_version_inf(pki, inf_text, signer, extra_cert)
    if "tampered_inf" in bad:
        der = _tamper(der, inf)
    if "unsigned_version" in bad:
        der = inf_text

    members = []
    if "no_version_der" not in bad:
        members.append(Payload(unitpaths.VERSION_DER, der))
    else:
        der = b""
    for i, p in enumerate(listed):
        if i == 0 and "missing_file" in bad:
            continue
        if i == 0 and "symlink_member" in bad:
            members.append(("symlink", p.name, unitpaths.PROD_BUNDLE))
            continue
        members.append(p)
    members += unlisted
    if "path_traversal" in bad:
        members.append(Payload("../../../../fs/mp/etc/quarv_traversal", b"escaped by ../\n"))
    if "absolute_path" in bad:
        members.append(Payload("/fs/mp/etc/quarv_absolute", b"escaped by an absolute name\n"))
    if "symlink" in bad:
        members.append(("symlink", "escape", "/fs/mp/etc"))
        members.append(Payload("escape/quarv_symlink", b"escaped through a symbolic link\n"))

    data = make_tar_gz(members)
    if "truncated" in bad:
        data = data[: len(data) // 2]

    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / spec.file_name
    tmp = path.with_name(path.name + ".part")
    tmp.write_bytes(data)
    os.replace(tmp, path)
    member_names = [m[1] if isinstance(m, tuple) else m.name for m in members]
    return BuiltPackage(path=path, spec=spec, inf=inf, inf_text=inf_text, version_der=der,
                        members=member_names, revoke_name=spec.name if "revoked" in bad else None)


def write_revoke_file(unit_root, names, location="data", append=True):
    """Writes package names (archive name less ".tar.gz") one a line to the unit's
    revoke file: location "data" (/fs/rwdata/.Revoke/...) or "system" (/fs/mp/etc/...)."""
    unit_path = {"data": unitpaths.DATA_REVOKE, "system": unitpaths.SYSTEM_REVOKE}[location]
    p = unitpaths.under_root(unit_root, unit_path)
    p.parent.mkdir(parents=True, exist_ok=True)
    with open(p, "a" if append else "w") as f:
        for n in names:
            if "\n" in n or "\r" in n:
                raise ValueError("revoke name holds a line break: %r" % n)
            f.write(n + "\n")
    return p
