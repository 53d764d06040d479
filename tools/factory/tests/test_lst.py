import re
import unittest

from support import TempDir  # noqa: F401  (puts the factory on the path)

from quarv_factory import LstEntry, LstError, LstSection, Manifest, classify_section_line, manifest_name_for_vin

# An independent statement of the manifest grammar the unit reads.
SECTION_RE = re.compile(r'^\[LUMOGen3\.0_[A-Za-z0-9._]+((, (ESN|VIN|DE0[A-Za-z0-9]*)=[^,\]"=]*))*\]$')
ENTRY_RE = re.compile(r"^(Item|Open|Key|IV)([1-9]|10) = (\S(.*\S)?)$")
OPEN_VALUE_RE = re.compile(r"^[A-Za-z0-9\-./:\\_]+$")
OPTIONS_RE = re.compile(r"^Options = (AutoInstall|RenameLst|SilentInstall|Silent|Include|Delay|Transaction)"
                        r"(, (AutoInstall|RenameLst|SilentInstall|Silent|Include|Delay|Transaction))*$")
KEYWORDS = ("Item", "Open", "Key", "IV", "Options")


def check_grammar(text):
    """Returns the sections as [(section line, [(kind, n, value)], options line or None)]."""
    assert text.endswith(b"\n"), "last line has no LF"
    assert b"\r" not in text
    lines = text.decode("ascii").split("\n")[:-1]
    sections = []
    for ln in lines:
        if ln == "" or ln[0] in ";# ":
            continue
        if ln.startswith("["):
            assert SECTION_RE.match(ln), "bad section line %r" % ln
            sections.append([ln, [], None])
            continue
        assert sections, "entry before the first section: %r" % ln
        cur = sections[-1]
        assert cur[2] is None, "line after Options: %r" % ln
        if ln.startswith("Options"):
            assert OPTIONS_RE.match(ln), "bad Options line %r" % ln
            assert cur[1], "Options right after the section line is ignored by the unit"
            cur[2] = ln
            continue
        m = ENTRY_RE.match(ln)
        assert m, "bad entry line %r" % ln
        # The unit tells lines apart by keywords anywhere in them: only one may appear.
        present = [k for k in KEYWORDS if k in ln]
        assert present == [m.group(1)], "line %r holds keywords %s" % (ln, present)
        cur[1].append((m.group(1), int(m.group(2)), m.group(3)))
    for line, entries, _ in sections:
        # Groups in order: Item n? Open n Key n? IV n? for n = 1, 2, ...
        i, n = 0, 1
        while i < len(entries):
            for kind, optional in (("Item", True), ("Open", False), ("Key", True), ("IV", True)):
                if i < len(entries) and entries[i][:2] == (kind, n):
                    if kind == "Open":
                        assert OPEN_VALUE_RE.match(entries[i][2]), entries[i]
                    i += 1
                else:
                    assert optional, "group %d of %s lacks Open%d at %r" % (n, line, n, entries[i:])
            n += 1
        assert 1 <= n - 1 <= 10, line
    return [(s[0], s[1], s[2]) for s in sections]


class ClassifyTest(unittest.TestCase):
    def test_section_lines_of_the_format(self):
        cases = [
            ("[LUMOGen3.0_ALL]", "ALL"),
            ("[LUMOGen3.0_ALL, VIN=1HGCM82633A004352]", "ALL"),
            ("[LUMOGen3.0_ALL, ESN=123456, VIN=1ABC]", "ALL"),
            ("[LUMOGen3.0_ALL, DE01=15]", "ALL"),
            ("[LUMOGen3.0_ALL, DE01=1.5]", "Minor_No"),
            ("[LUMOGen3.0_14.20.07]", "Build_No"),
            ("[LUMOGen3.0_14]", "Major_No"),
            ("[LUMOGen3.0_14.20]", "Major_No"),
            ("[LUMOGen3.0_PRODUCT_14.20.07]", "ImageVersion"),
            ("[LUMOGen3.0_ALLX]", None),
            ("[LUMOGen2.0_ALL]", None),
            ("LUMOGen3.0_ALL", None),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertEqual(classify_section_line(line), want)


class ManifestTest(unittest.TestCase):
    def test_example_manifest_text(self):
        m = Manifest(comment="manifest for all units", sections=[LstSection(
            kind="ALL",
            entries=[LstEntry("pkgs/nav_engine.tar.gz", "Navigation engine"),
                     LstEntry("pkgs/voice_data.tar.gz", "Voice data")],
            options=["SilentInstall", "RenameLst"])])
        self.assertEqual(m.render(), b"; manifest for all units\n\n[LUMOGen3.0_ALL]\n"
                                     b"Item1 = Navigation engine\nOpen1 = pkgs/nav_engine.tar.gz\n"
                                     b"Item2 = Voice data\nOpen2 = pkgs/voice_data.tar.gz\n"
                                     b"Options = SilentInstall, RenameLst\n")
        check_grammar(m.render())

    def test_every_kind_with_parameters_and_keys(self):
        m = Manifest(sections=[
            LstSection(kind="ImageVersion", label="PRODTEST_14.20.07", esn="12345678",
                       entries=[LstEntry("Halvo\\img.tar.gz", "Image", key="00112233", iv="AABBCCDD")]),
            LstSection(kind="Build_No", label="14.20.07", vin="1HGCM82633A004352",
                       entries=[LstEntry("Halvo\\a.tar.gz"), LstEntry("Halvo\\b.tar.gz", "B")],
                       options=["Include", "Transaction"]),
            LstSection(kind="Major_No", label="14", entries=[LstEntry("Halvo/c.tar.gz")]),
            LstSection(kind="Minor_No", label="ALL", config=("DE01", "1.5"), entries=[LstEntry("Halvo/d.tar.gz")]),
            LstSection(kind="ALL", config=("DE01", "15"), entries=[LstEntry("Halvo/e.tar.gz")],
                       options=["Include", "AutoInstall", "Delay"]),
        ])
        sections = check_grammar(m.render())
        self.assertEqual([classify_section_line(s[0]) for s in sections],
                         ["ImageVersion", "Build_No", "Major_No", "Minor_No", "ALL"])
        self.assertEqual(sections[0][0], "[LUMOGen3.0_PRODTEST_14.20.07, ESN=12345678]")
        self.assertEqual(sections[0][1], [("Item", 1, "Image"), ("Open", 1, "Halvo\\img.tar.gz"),
                                          ("Key", 1, "00112233"), ("IV", 1, "AABBCCDD")])
        self.assertEqual(sections[1][1], [("Open", 1, "Halvo\\a.tar.gz"), ("Item", 2, "B"),
                                          ("Open", 2, "Halvo\\b.tar.gz")])
        self.assertEqual(sections[1][2], "Options = Include, Transaction")

    def test_ten_entries_kept_eleven_refused(self):
        ten = LstSection(entries=[LstEntry("Halvo/p%d.tar.gz" % i) for i in range(10)])
        check_grammar(Manifest([ten]).render())
        eleven = LstSection(entries=[LstEntry("Halvo/p%d.tar.gz" % i) for i in range(11)])
        with self.assertRaises(LstError):
            Manifest([eleven]).render()
        # Without the checks the file is written anyway, for the unit to deal with.
        self.assertIn(b"Open11 = ", Manifest([eleven]).render(strict=False))

    def test_values_the_reader_would_misread_are_refused(self):
        bad = [
            LstSection(entries=[LstEntry("Halvo/a b.tar.gz")]),  # blank: malicious character
            LstSection(entries=[LstEntry("Halvo/a;rm.tar.gz")]),
            LstSection(entries=[LstEntry("Halvo/Item.tar.gz")]),  # read as an Item line
            LstSection(entries=[LstEntry("Halvo/a.tar.gz", "DRIVER")]),  # holds "IV"
            LstSection(entries=[LstEntry("Halvo/a.tar.gz", "Key list")]),
            LstSection(entries=[LstEntry("Halvo/a.tar.gz", " padded")]),
            LstSection(entries=[]),
            LstSection(entries=[LstEntry("Halvo/a.tar.gz")], options=["Reboot"]),
            LstSection(kind="Build_No", label="14.20", entries=[LstEntry("a.tar.gz")]),  # reads as Major_No
            LstSection(vin="1HG.CM", entries=[LstEntry("a.tar.gz")]),  # "." turns ALL into Minor_No
            LstSection(vin="AB,C", entries=[LstEntry("a.tar.gz")]),
            LstSection(esn="xVINx", entries=[LstEntry("a.tar.gz")]),
            LstSection(kind="ALL", config=("CFG", "1"), entries=[LstEntry("a.tar.gz")]),
            LstSection(kind="Nope", label="x", entries=[LstEntry("a.tar.gz")]),
        ]
        for s in bad:
            with self.subTest(section=s):
                with self.assertRaises(LstError):
                    Manifest([s]).render()

    def test_raw_section_line_is_written_verbatim(self):
        m = Manifest([LstSection(raw_line="[LUMOGen3.0_ALLX]", entries=[LstEntry("a.tar.gz")])])
        self.assertIn(b"[LUMOGen3.0_ALLX]\n", m.render())

    def test_write_and_vin_name(self):
        tmp = TempDir(self)
        name = manifest_name_for_vin("1HGCM82633A004352")
        self.assertEqual(name, "1HGCM82633A004352.lst")
        p = Manifest([LstSection(entries=[LstEntry("Halvo/a.tar.gz")])]).write(tmp / name)
        self.assertEqual(p.read_bytes(), b"[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\n")
        with self.assertRaises(LstError):
            manifest_name_for_vin("../x")


if __name__ == "__main__":
    unittest.main()
