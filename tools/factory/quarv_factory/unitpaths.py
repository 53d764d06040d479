"""Paths the unit reads, as files under a unit-root scratch folder."""

from pathlib import Path

PROD_BUNDLE = "/fs/mp/usr/share/varnek_prod_ca_certs.pem"
DEV_BUNDLE = "/fs/mp/usr/share/varnek_dev_ca_certs.pem"
SYSTEM_REVOKE = "/fs/mp/etc/Ovra_Revoke.txt"
DATA_REVOKE = "/fs/rwdata/.Revoke/Ovra_Revoke.txt"

# Package folder at the stick's root.
STICK_PACKAGE_DIR = "Halvo"

VERSION_DER = "Version.der"


def under_root(unit_root, unit_path):
    """The scratch file that stands for a unit path inside the unit root."""
    return Path(unit_root) / unit_path.lstrip("/")
