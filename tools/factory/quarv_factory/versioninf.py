"""The Version.inf text: one "key = value" entry a line, keys matched exactly."""

import hashlib
from dataclasses import dataclass, field

# Header keys in the order the unit's parser asks for them.
HEADER_KEYS = (
    "Varnek Part Number",
    "Version Number",
    "Type",
    "VIN",
    "ESN",
    "Start Date",
    "End Date",
    "Pre-Script",
    "Post-Script",
    "Save Location",
)

# The unit accepts a list of at most nine files: number 10 must stay unnamed.
MAX_FILES = 9

TYPES = ("Application", "Voice", "Gracenotes", "Map", "Nav_Voice", "Utility", "PopUpUtility")

SAVE_APPLICATION = "/fs/mp/"
SAVE_IMAGES = "/fs/images/"
SAVE_TMP = "/tmp/"


def default_save_location(pkg_type):
    if pkg_type == "Application":
        return SAVE_APPLICATION
    if pkg_type in ("Utility", "PopUpUtility"):
        return SAVE_TMP
    return SAVE_IMAGES


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


@dataclass
class FileEntry:
    name: str
    hash_value: str
    size: int


@dataclass
class VersionInf:
    part_number: str
    version: str
    type: str
    vin: str = ""
    esn: str = ""
    start_date: str = ""
    end_date: str = ""
    pre_script: str = ""
    post_script: str = ""
    save_location: str = ""
    files: list = field(default_factory=list)  # FileEntry, in list order
    # Raw entries written after the regular ones, for records the unit must refuse
    # (for instance a hash without a name). (key, value) pairs.
    extra: list = field(default_factory=list)

    def header_values(self):
        return (self.part_number, self.version, self.type, self.vin, self.esn, self.start_date,
                self.end_date, self.pre_script, self.post_script, self.save_location)

    def render(self):
        """The text: every header key (an empty value written as "key = "), then File<n>,
        File<n> Hash Value and File<n> Size per file, LF line ends."""
        for v in self.header_values():
            _check_value(v)
        lines = ["%s = %s" % kv for kv in zip(HEADER_KEYS, self.header_values())]
        for n, f in enumerate(self.files, start=1):
            _check_value(f.name)
            key = "File%d" % n
            lines.append("%s = %s" % (key, f.name))
            lines.append("%s Hash Value = %s" % (key, f.hash_value))
            lines.append("%s Size = %d" % (key, f.size))
        for k, v in self.extra:
            lines.append("%s = %s" % (k, v))
        return ("\n".join(lines) + "\n").encode("utf-8")


def _check_value(v):
    if "\n" in v or "\r" in v:
        raise ValueError("Version.inf value holds a line break: %r" % v)

