"""USB stick folders: the manifest at the root, the packages in the "Halvo" folder."""

import json
from dataclasses import dataclass, field
from pathlib import Path

from . import unitpaths
from .lst import LstEntry, LstError, LstSection, Manifest, check_value
from .package import PackageSpec, Payload, Script, build_package, deterministic_bytes, write_revoke_file


@dataclass
class SectionSpec:
    """A manifest section over built packages: `packages` names them by PackageSpec.name;
    an entry may also be an LstEntry written as given (for a package that is not there)."""

    kind: str = "ALL"
    label: str = ""
    esn: str = ""
    vin: str = ""
    config: tuple = None
    options: list = field(default_factory=list)
    packages: list = field(default_factory=list)  # names, (name, item) pairs or LstEntry
    raw_line: str = None


@dataclass
class Stick:
    folder: Path
    manifest_path: Path
    packages: dict  # name -> BuiltPackage
    manifest: Manifest
    revoke_names: list
    revoke_file: Path = None


def open_value(name, separator="\\"):
    """The Open value of a package in the stick's package folder."""
    return unitpaths.STICK_PACKAGE_DIR + separator + name + ".tar.gz"


def _default_item(spec):
    for text in ("%s %s" % (spec.type, spec.version), spec.type):
        try:
            check_value("Item text", text)
            return text
        except LstError:
            continue
    return ""


def make_stick(pki, folder, packages, sections=None, manifest_name="install.lst", separator="\\",
               comment="", unit_root=None, revoke_location="data", strict=True):
    """Builds every PackageSpec into <folder>/Halvo/, writes the manifest to <folder>/<manifest_name>
    and, for packages of bad kind "revoked", the revoke file under `unit_root` (when given).

    Without `sections` the manifest holds one ALL section listing every package in order."""
    folder = Path(folder)
    pkg_dir = folder / unitpaths.STICK_PACKAGE_DIR
    pkg_dir.mkdir(parents=True, exist_ok=True)
    built = {}
    for spec in packages:
        if spec.name in built:
            raise ValueError("two packages named %r" % spec.name)
        built[spec.name] = build_package(pki, spec, pkg_dir)
    if sections is None:
        sections = [SectionSpec(packages=[p.name for p in packages])]
    lst_sections = []
    for sec in sections:
        entries = []
        for ref in sec.packages:
            if isinstance(ref, LstEntry):
                entries.append(ref)
                continue
            name, item = (ref, None) if isinstance(ref, str) else ref
            if name not in built:
                raise ValueError("section names unknown package %r" % name)
            entries.append(LstEntry(open=open_value(name, separator),
                                    item=_default_item(built[name].spec) if item is None else item))
        lst_sections.append(LstSection(kind=sec.kind, label=sec.label, esn=sec.esn, vin=sec.vin,
                                       config=sec.config, entries=entries, options=list(sec.options),
                                       raw_line=sec.raw_line))
    manifest = Manifest(sections=lst_sections, comment=comment)
    manifest_path = manifest.write(folder / manifest_name, strict=strict)
    revoke_names = [b.revoke_name for b in built.values() if b.revoke_name]
    revoke_file = None
    if revoke_names and unit_root is not None:
        revoke_file = write_revoke_file(unit_root, revoke_names, revoke_location)
    return Stick(folder=folder, manifest_path=manifest_path, packages=built, manifest=manifest,
                 revoke_names=revoke_names, revoke_file=revoke_file)


# -- JSON description (the CLI's "stick" and "package" input) ----------------


def _load_bytes(obj, base, seed):
    if "file" in obj:
        return (base / obj["file"]).read_bytes()
    if "text" in obj:
        return obj["text"].encode("utf-8")
    if "size" in obj:
        return deterministic_bytes(seed, int(obj["size"]))
    raise ValueError("file entry needs one of file, text, size: %r" % obj)


def _script(obj, base):
    if obj is None:
        return None
    if isinstance(obj, str):
        return Script(obj)
    return Script(obj["name"], _load_bytes(obj, base, obj["name"]) if set(obj) - {"name"} else b"")


def package_spec_from_dict(d, base="."):
    base = Path(base)
    known = {"name", "part_number", "version", "type", "vin", "esn", "start_date", "end_date",
             "pre_script", "post_script", "save_location", "files", "app_files", "list_scripts",
             "signer", "bad", "extra_members"}
    unknown = set(d) - known
    if unknown:
        raise ValueError("unknown package keys: %s" % ", ".join(sorted(unknown)))
    kw = {k: d[k] for k in ("name", "part_number", "version", "type", "vin", "esn", "start_date",
                            "end_date", "save_location", "list_scripts", "signer") if k in d}
    kw["pre_script"] = _script(d.get("pre_script"), base)
    kw["post_script"] = _script(d.get("post_script"), base)
    if "files" in d:
        kw["files"] = [Payload(f["name"], _load_bytes(f, base, f["name"]), int(str(f.get("mode", "644")), 8))
                       for f in d["files"]]
    if "extra_members" in d:
        kw["extra_members"] = [Payload(f["name"], _load_bytes(f, base, f["name"])) for f in d["extra_members"]]
    if "app_files" in d:
        kw["app_files"] = {k: v.encode("utf-8") for k, v in d["app_files"].items()}
    bad = d.get("bad", ())
    kw["bad"] = (bad,) if isinstance(bad, str) else tuple(bad)
    return PackageSpec(**kw)


def section_spec_from_dict(d):
    refs = []
    for p in d.get("packages", []):
        if isinstance(p, str):
            refs.append(p)
        elif "open" in p:
            refs.append(LstEntry(open=p["open"], item=p.get("item", ""), key=p.get("key", ""), iv=p.get("iv", "")))
        else:
            refs.append((p["package"], p.get("item")))
    cfg = d.get("config")
    return SectionSpec(kind=d.get("kind", "ALL"), label=d.get("label", ""), esn=d.get("esn", ""),
                       vin=d.get("vin", ""), config=tuple(cfg) if cfg else None,
                       options=list(d.get("options", [])), packages=refs, raw_line=d.get("raw_line"))


def make_stick_from_json(pki, folder, spec, base=".", unit_root=None):
    """`spec`: a dict as in README.md ("packages", "sections", "manifest", ...)."""
    if isinstance(spec, (str, Path)):
        base = Path(spec).parent
        spec = json.loads(Path(spec).read_text())
    packages = [package_spec_from_dict(p, base) for p in spec.get("packages", [])]
    sections = [section_spec_from_dict(s) for s in spec["sections"]] if "sections" in spec else None
    return make_stick(pki, folder, packages, sections,
                      manifest_name=spec.get("manifest", "install.lst"),
                      separator=spec.get("open_separator", "\\"),
                      comment=spec.get("comment", ""),
                      unit_root=unit_root,
                      revoke_location=spec.get("revoke_location", "data"),
                      strict=spec.get("strict", True))
