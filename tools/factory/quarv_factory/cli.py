"""Command line of the package factory (see README.md)."""

import argparse
import json
import sys
from pathlib import Path

from . import unitpaths
from .package import BAD_KINDS, build_package, sign_version_inf, write_revoke_file
from .pki import Pki
from .stick import make_stick_from_json, package_spec_from_dict, _script
from .verify import verify_package


def _add_pki(p, required=True):
    p.add_argument("--pki", required=required, type=Path,
                   help="PKI folder (made there on first use; holds the private keys)")


def cmd_pki(a):
    pki = Pki.create(a.pki)
    print(pki.folder)
    if a.unit_root:
        for p in pki.install_bundles(a.unit_root, prod=not a.no_prod, dev=not a.no_dev,
                                     prod_chain=a.prod_chain, rogue=a.rogue_bundle):
            print(p)
    return 0


def cmd_package(a):
    pki = Pki.create(a.pki)
    if a.spec:
        d = json.loads(Path(a.spec).read_text())
        spec = package_spec_from_dict(d, Path(a.spec).parent)
    else:
        if not (a.name and a.part_number and a.version):
            print("package: give --spec or --name, --part-number and --version", file=sys.stderr)
            return 2
        d = {"name": a.name, "part_number": a.part_number, "version": a.version, "type": a.type,
             "vin": a.vin, "esn": a.esn, "start_date": a.start_date, "end_date": a.end_date,
             "signer": a.signer, "bad": a.bad or [], "list_scripts": not a.unlisted_scripts}
        if a.save_location is not None:
            d["save_location"] = a.save_location
        files = []
        for f in a.file or []:
            name, _, src = f.partition("=")
            files.append({"name": name, "file": src} if src else {"name": name, "size": 4096})
        if files:
            d["files"] = files
        spec = package_spec_from_dict(d, Path.cwd())
        spec.pre_script = _script(_script_arg(a.pre_script), Path.cwd())
        spec.post_script = _script(_script_arg(a.post_script), Path.cwd())
    built = build_package(pki, spec, a.out)
    print(built.path)
    if built.revoke_name and a.unit_root:
        print(write_revoke_file(a.unit_root, [built.revoke_name], a.revoke_location))
    return 0


def _script_arg(v):
    if not v:
        return None
    name, _, src = v.partition("=")
    return {"name": name, "file": src} if src else name


def cmd_stick(a):
    pki = Pki.create(a.pki)
    stick = make_stick_from_json(pki, a.out, a.spec, unit_root=a.unit_root)
    print(stick.manifest_path)
    for b in stick.packages.values():
        print(b.path)
    if stick.revoke_file:
        print(stick.revoke_file)
    return 0


def cmd_sign(a):
    pki = Pki.create(a.pki)
    extra = pki.identity("prod_issuing").cert if a.two_certs else None
    der = sign_version_inf(pki, Path(a.input).read_bytes(), a.signer, extra)
    Path(a.out).write_bytes(der)
    print(a.out)
    return 0


def cmd_revoke(a):
    print(write_revoke_file(a.unit_root, a.names, "system" if a.system else "data"))
    return 0


def cmd_verify(a):
    r = verify_package(a.package, a.unit_root)
    if r.ok:
        sys.stdout.write(r.inf_text.decode("utf-8", errors="replace"))
        print("# %s" % r.message, file=sys.stderr)
        return 0
    print("not verified: %s" % r.message, file=sys.stderr)
    return 1


def cmd_bad_kinds(_a):
    for k in sorted(BAD_KINDS):
        print("%-18s %s" % (k, BAD_KINDS[k]))
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(prog="quarv-factory", description="Test packages, sticks and PKI for QUARV.")
    sub = ap.add_subparsers(dest="cmd", required=True)

    p = sub.add_parser("pki", help="make the test PKI; with --unit-root also write the CA bundles")
    _add_pki(p)
    p.add_argument("--unit-root", type=Path)
    p.add_argument("--no-prod", action="store_true", help="leave the production bundle out")
    p.add_argument("--no-dev", action="store_true", help="leave the development bundle out")
    p.add_argument("--prod-chain", choices=("issuing", "full"), default="issuing",
                   help="production bundle: signing CA only (default) or with its root")
    p.add_argument("--rogue-bundle", action="store_true", help="write the rogue CA as production bundle")
    p.set_defaults(func=cmd_pki)

    p = sub.add_parser("package", help="build one package archive")
    _add_pki(p)
    p.add_argument("--out", required=True, type=Path, help="output folder")
    p.add_argument("--spec", type=Path, help="JSON package description (instead of the options below)")
    p.add_argument("--name", help="archive name without .tar.gz")
    p.add_argument("--part-number")
    p.add_argument("--version")
    p.add_argument("--type", default="Application")
    p.add_argument("--vin", default="")
    p.add_argument("--esn", default="")
    p.add_argument("--start-date", default="2000-01-01")
    p.add_argument("--end-date", default="2099-12-31")
    p.add_argument("--pre-script", help="NAME or NAME=FILE")
    p.add_argument("--post-script", help="NAME or NAME=FILE")
    p.add_argument("--unlisted-scripts", action="store_true", help="leave the scripts out of the file list")
    p.add_argument("--save-location")
    p.add_argument("--file", action="append", help="NAME=FILE, or NAME alone for 4 KiB of generated bytes")
    p.add_argument("--signer", default="prod", help="prod, dev, expired or a PKI certificate name")
    p.add_argument("--bad", action="append", choices=sorted(BAD_KINDS))
    p.add_argument("--unit-root", type=Path, help="where a revoked package's revoke file goes")
    p.add_argument("--revoke-location", choices=("data", "system"), default="data")
    p.set_defaults(func=cmd_package)

    p = sub.add_parser("stick", help="lay out a USB stick folder from a JSON description")
    _add_pki(p)
    p.add_argument("--out", required=True, type=Path, help="stick folder (its root)")
    p.add_argument("--spec", required=True, type=Path)
    p.add_argument("--unit-root", type=Path, help="where revoke files go")
    p.set_defaults(func=cmd_stick)

    p = sub.add_parser("sign", help="wrap a Version.inf text as a signed Version.der")
    _add_pki(p)
    p.add_argument("--in", dest="input", required=True, type=Path)
    p.add_argument("--out", required=True, type=Path)
    p.add_argument("--signer", default="prod", help="prod, dev, expired or a PKI certificate name")
    p.add_argument("--two-certs", action="store_true", help="also carry the signing CA's certificate")
    p.set_defaults(func=cmd_sign)

    p = sub.add_parser("revoke", help="add package names to a revoke file of the unit root")
    p.add_argument("--unit-root", required=True, type=Path)
    p.add_argument("--system", action="store_true", help="the system file %s" % unitpaths.SYSTEM_REVOKE)
    p.add_argument("names", nargs="+")
    p.set_defaults(func=cmd_revoke)

    p = sub.add_parser("verify", help="verify a package's Version.der with the unit root's bundles")
    p.add_argument("--unit-root", required=True, type=Path)
    p.add_argument("package", type=Path)
    p.set_defaults(func=cmd_verify)

    p = sub.add_parser("bad-kinds", help="list the kinds of bad package")
    p.set_defaults(func=cmd_bad_kinds)

    a = ap.parse_args(argv)
    try:
        return a.func(a)
    except (ValueError, KeyError, FileNotFoundError) as e:
        print("quarv-factory: %s" % e, file=sys.stderr)
        return 2
