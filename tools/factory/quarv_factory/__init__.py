"""Package factory: test PKI, signed package archives, LST manifests and stick folders."""

from .lst import LstEntry, LstError, LstSection, Manifest, classify_section_line, manifest_name_for_vin
from .package import (BAD_KINDS, BuiltPackage, PackageSpec, Payload, Script, build_package,
                      make_tar_gz, sign_version_inf, write_revoke_file)
from .pki import SIGNERS, Pki
from .stick import SectionSpec, Stick, make_stick, make_stick_from_json, open_value
from .verify import verify_package, verify_version_der
from .versioninf import FileEntry, VersionInf

__all__ = [
    "BAD_KINDS", "BuiltPackage", "FileEntry", "LstEntry", "LstError", "LstSection", "Manifest",
    "PackageSpec", "Payload", "Pki", "SIGNERS", "Script", "SectionSpec", "Stick", "VersionInf",
    "build_package", "classify_section_line", "make_stick", "make_stick_from_json", "make_tar_gz",
    "manifest_name_for_vin", "open_value", "sign_version_inf", "verify_package", "verify_version_der",
    "write_revoke_file",
]
