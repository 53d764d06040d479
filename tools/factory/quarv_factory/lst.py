"""LST manifests as the unit's reader takes them.

A manifest is a list of sections. A section line is "[LUMOGen3.0_" + label, optional
", ESN=...", ", VIN=...", ", DE0x=..." parameters and "]"; its type follows from the
numbers of "_" and "." in the whole line. Then up to ten groups "Item<n> = text"
(optional), "Open<n> = path" (required), "Key<n> = ..." and "IV<n> = ..." (optional),
and an "Options = ..." line that ends the section.  The reader finds a line's kind by
the keywords standing anywhere in it, so the writer refuses values that hold one.
"""

import re
from dataclasses import dataclass, field
from pathlib import Path

PREFIX = "LUMOGen3.0_"
KINDS = ("ImageVersion", "Build_No", "Major_No", "Minor_No", "ALL")
OPTIONS = ("AutoInstall", "RenameLst", "SilentInstall", "Silent", "Include", "Delay", "Transaction")
MAX_ENTRIES = 10

# Texts by which the reader tells lines apart; none may stand inside a value.
_LINE_KEYWORDS = ("Item", "Open", "Key", "IV", "Options", PREFIX, "[", "]")
_OPEN_ALLOWED = re.compile(r"^[A-Za-z0-9\-./:\\_]+$")


class LstError(ValueError):
    pass


def classify_section_line(line):
    """The section type the unit's reader gives a bracketed line, or None when refused."""
    line = line.rstrip(" \t\n\v\f\r")
    if not ("[" in line and "]" in line and PREFIX in line):
        return None
    us, dots, has_all = line.count("_"), line.count("."), "ALL" in line
    if us == 2:
        return "ImageVersion"
    if us == 1 and dots == 3:
        return "Build_No"
    if us == 1 and not has_all:
        return "Major_No"
    if us == 1 and dots == 2:
        return "Minor_No"
    if us == 1 or us >= 3:
        head = "[" + PREFIX + "ALL"
        comma, bracket = line.find(","), line.find("]")
        first = min(p for p in (comma, bracket) if p >= 0)
        if head in line and first == len(head):
            return "ALL"
    return None


@dataclass
class LstEntry:
    open: str  # package path relative to the stick's root, e.g. Halvo\pkg_a.tar.gz
    item: str = ""
    key: str = ""
    iv: str = ""


@dataclass
class LstSection:
    kind: str = "ALL"
    # Text after the prefix for sections other than ALL: a build "14.20.07" (Build_No),
    # "PRODUCT_14.20.07" (ImageVersion), "14" (Major_No); ignored for ALL.
    label: str = ""
    esn: str = ""
    vin: str = ""
    config: tuple = None  # (name beginning with "DE0", value)
    entries: list = field(default_factory=list)
    options: list = field(default_factory=list)
    raw_line: str = None  # a section line written verbatim (not checked)

    def section_line(self):
        if self.raw_line is not None:
            return self.raw_line
        head = "[" + PREFIX + ("ALL" if self.kind == "ALL" else self.label)
        params = []
        if self.esn:
            params.append("ESN=" + self.esn)
        if self.vin:
            params.append("VIN=" + self.vin)
        if self.config:
            params.append("%s=%s" % tuple(self.config))
        return head + "".join(", " + p for p in params) + "]"


@dataclass
class Manifest:
    sections: list = field(default_factory=list)
    comment: str = ""  # header comment, written as ";" lines

    def render(self, strict=True):
        """The manifest text. With strict, every value and section is checked to read back
        as written; strict=False writes anything (for manifests the unit must refuse)."""
        lines = []
        for c in self.comment.splitlines():
            lines.append("; " + c)
        for idx, s in enumerate(self.sections):
            if strict:
                _check_section(s)
            if idx or lines:
                lines.append("")
            lines.append(s.section_line())
            for n, e in enumerate(s.entries, start=1):
                if e.item:
                    lines.append("Item%d = %s" % (n, e.item))
                lines.append("Open%d = %s" % (n, e.open))
                if e.key:
                    lines.append("Key%d = %s" % (n, e.key))
                if e.iv:
                    lines.append("IV%d = %s" % (n, e.iv))
            if s.options:
                lines.append("Options = " + ", ".join(s.options))
        return ("\n".join(lines) + "\n").encode("utf-8")

    def write(self, path, strict=True):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(self.render(strict))
        return path


def check_value(what, v):
    if v != v.strip() or "\n" in v or "\r" in v:
        raise LstError("%s %r has surrounding blanks or a line break" % (what, v))
    for k in _LINE_KEYWORDS:
        if k in v:
            raise LstError("%s %r holds %r, which the reader takes for another line" % (what, v, k))


def _check_param(what, v):
    if not v:
        return
    if any(c in v for c in ',]="') or v != v.strip():
        raise LstError("%s %r holds a character that ends or quotes a parameter" % (what, v))
    for k in ("ESN", "VIN", "DE0"):
        if k in v:
            raise LstError("%s %r holds the parameter name %r" % (what, v, k))
    for k in _LINE_KEYWORDS:
        if k in v:
            raise LstError("%s %r holds %r, which the reader takes for another line" % (what, v, k))


def _check_section(s):
    if s.raw_line is None:
        if s.kind not in KINDS:
            raise LstError("unknown section kind %r (known: %s)" % (s.kind, ", ".join(KINDS)))
        if s.kind != "ALL" and not s.label:
            raise LstError("a %s section needs a label" % s.kind)
        _check_param("label", s.label)
        _check_param("ESN", s.esn)
        _check_param("VIN", s.vin)
        if s.config:
            name, value = s.config
            if not name.startswith("DE0"):
                raise LstError("configuration parameter %r must begin with DE0" % name)
            _check_param("configuration value", value)
        got = classify_section_line(s.section_line())
        if got != s.kind:
            raise LstError("section line %r reads as %s, not %s" % (s.section_line(), got, s.kind))
    if not s.entries:
        raise LstError("section %r has no Open entry" % s.section_line())
    if len(s.entries) > MAX_ENTRIES:
        raise LstError("section %r has %d entries; the reader keeps %d"
                       % (s.section_line(), len(s.entries), MAX_ENTRIES))
    for e in s.entries:
        if not _OPEN_ALLOWED.match(e.open):
            raise LstError("Open value %r holds a character the unit refuses" % e.open)
        check_value("Open value", e.open)
        for what, v in (("Item text", e.item), ("Key", e.key), ("IV", e.iv)):
            if v:
                check_value(what, v)
    for o in s.options:
        if o not in OPTIONS:
            raise LstError("unknown option %r (known: %s)" % (o, ", ".join(OPTIONS)))


def manifest_name_for_vin(vin):
    """The provisioning manifest of a unit: its VIN followed by ".lst"."""
    if not vin or "/" in vin:
        raise LstError("not a VIN for a manifest name: %r" % vin)
    return vin + ".lst"
