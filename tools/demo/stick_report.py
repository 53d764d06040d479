#!/usr/bin/env python3
"""What the demonstration shows of its stick, and its check of the unit afterwards.

  stick_report.py show STICK --unit-root ROOT --expect FILE
      prints the manifest and every package it lists (the package's own signed
      Version.inf: part number, version, type, save location) and writes the
      part numbers and versions to FILE
  stick_report.py check FILE --unit-root ROOT
      exit 0 when the unit holds a version record of every package at its
      version, 1 otherwise

Runs inside the unit root; the signed version files are read with the
package factory's own checker (openssl smime), not with the unit's code.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "factory"))
from quarv_factory import verify_package  # noqa: E402

MANIFESTS = ("install.lst", "autoinstall.lst")
VERSION_DIR = "fs/rwdata/.Version"
WHERE = {
    "/fs/mp/": "the passive application partition",
    "/fs/images/": "the image store",
    "/tmp/": "run as a utility",
}


def read_manifest(path):
    """Sections of an LST: (section line, options, [(item, open path)])."""
    sections = []
    items = {}
    for raw in path.read_text(errors="replace").splitlines():
        line = raw.strip()
        if line.startswith("["):
            sections.append([line, "", []])
            items = {}
        elif "=" in line and sections:
            key, value = (s.strip() for s in line.split("=", 1))
            if key.startswith("Item"):
                items[key[4:]] = value
            elif key.startswith("Open"):
                sections[-1][2].append((items.get(key[4:], ""), value))
            elif key == "Options":
                sections[-1][1] = value
    return sections


def inf_fields(text):
    fields = {}
    for line in text.decode(errors="replace").splitlines():
        if "=" in line:
            key, value = (s.strip() for s in line.split("=", 1))
            fields[key] = value
    return fields


def show(args):
    stick = Path(args.stick)
    manifest = next((stick / m for m in MANIFESTS if (stick / m).is_file()), None)
    if manifest is None:
        print("  no install.lst or autoinstall.lst on %s" % stick)
        return 1
    expected = []
    for line, options, entries in read_manifest(manifest):
        print("  %s: section %s%s" % (manifest.name, line,
                                       ", options " + options if options else ""))
        for item, open_path in entries:
            package = stick / open_path.replace("\\", "/")
            if not package.is_file():
                print("    %-30s missing" % open_path)
                expected.append((open_path, ""))
                continue
            result = verify_package(package, args.unit_root)
            if not result.ok:
                print("    %-30s %7d bytes  not verified: %s"
                      % (open_path, package.stat().st_size, result.message))
                expected.append((open_path, ""))
                continue
            f = inf_fields(result.inf_text)
            location = f.get("Save Location", "")
            print("    %-30s %7d bytes  %-12s %-6s %-12s -> %s"
                  % (open_path, package.stat().st_size, f.get("Varnek Part Number", ""),
                     f.get("Version Number", ""), f.get("Type", ""),
                     WHERE.get(location, location)))
            if item:
                print("    %-30s \"%s\"" % ("", item))
            expected.append((f.get("Varnek Part Number", ""), f.get("Version Number", "")))
    Path(args.expect).write_text("".join("%s\t%s\n" % e for e in expected))
    return 0


def check(args):
    root = Path(args.unit_root)
    lines = Path(args.expect).read_text().splitlines()
    ok = bool(lines)
    if not lines:
        print("  the stick lists no package")
    for line in lines:
        part, version = line.split("\t")
        if not version:
            print("  %-12s is no package the unit can install" % part)
            ok = False
            continue
        record = root / VERSION_DIR / ("%s_Version.inf" % part)
        found = inf_fields(record.read_bytes()).get("Version Number") if record.is_file() else None
        if found == version:
            print("  %-12s %-6s recorded" % (part, version))
        else:
            print("  %-12s %-6s NOT recorded (%s)" % (part, version, found or "no record"))
            ok = False
    return 0 if ok else 1


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("show")
    s.add_argument("stick")
    s.add_argument("--unit-root", default="/")
    s.add_argument("--expect", required=True)
    s.set_defaults(func=show)
    c = sub.add_parser("check")
    c.add_argument("expect")
    c.add_argument("--unit-root", default="/")
    c.set_defaults(func=check)
    args = p.parse_args()
    return args.func(args)


if __name__ == "__main__":
    sys.exit(main())
