import json
import sys
import unittest

from support import (FACTORY_DIR, PROD_BUNDLE, TempDir, pkcs7_cert_count, run, shared_pki, smime_verify, tar_extract_version_der,
                     tar_list)
from test_lst import check_grammar

from quarv_factory import LstEntry, PackageSpec, SectionSpec, make_stick


def package_path_on_stick(stick, open_value):
    """Where the unit reads a USB package: the mount point followed by the Open value
    with every backslash turned into "/"."""
    return stick / open_value.replace("\\", "/")


class StickTest(unittest.TestCase):
    def setUp(self):
        self.pki = shared_pki()
        self.tmp = TempDir(self)
        self.root = self.tmp / "unit"
        self.pki.install_bundles(self.root)

    def test_default_stick_layout(self):
        stick = make_stick(self.pki, self.tmp / "usb0", [
            PackageSpec("pkg_app", "QPN-APP-001", "2.0", "Application"),
            PackageSpec("pkg_map", "QPN-MAP-001", "5.0", "Map"),
        ])
        usb = self.tmp / "usb0"
        self.assertEqual(stick.manifest_path, usb / "install.lst")
        self.assertEqual(sorted(p.name for p in usb.iterdir()), ["Halvo", "install.lst"])
        self.assertEqual(sorted(p.name for p in (usb / "Halvo").iterdir()), ["pkg_app.tar.gz", "pkg_map.tar.gz"])
        sections = check_grammar(stick.manifest_path.read_bytes())
        self.assertEqual(len(sections), 1)
        line, entries, options = sections[0]
        self.assertEqual(line, "[LUMOGen3.0_ALL]")
        opens = [v for k, _, v in entries if k == "Open"]
        self.assertEqual(opens, ["Halvo\\pkg_app.tar.gz", "Halvo\\pkg_map.tar.gz"])
        for v in opens:
            pkg = package_path_on_stick(usb, v)
            self.assertTrue(pkg.is_file(), pkg)
            # The package name the unit derives: the text after the first "/".
            self.assertEqual(v.replace("\\", "/").split("/", 1)[1], pkg.name)
            d = self.tmp / ("der_" + pkg.name)
            d.mkdir()
            self.assertEqual(tar_extract_version_der(pkg, d), 0)
            self.assertEqual(smime_verify(d / "Version.der", self.root / PROD_BUNDLE)[0], 0)
        self.assertIsNone(options)

    def test_sections_options_and_revoke_file(self):
        vin = "1HGCM82633A004352"
        stick = make_stick(self.pki, self.tmp / "usb1", [
            PackageSpec("pkg_a", "QPN-A", "1.0", "Application", vin=vin),
            PackageSpec("pkg_b", "QPN-B", "1.0", "Gracenotes", bad=("revoked",)),
        ], sections=[
            SectionSpec(kind="Build_No", label="14.20.07", vin=vin, options=["SilentInstall", "Delay"],
                        packages=[("pkg_a", "Main application")]),
            SectionSpec(kind="ALL", options=["Include"],
                        packages=["pkg_b", LstEntry("Halvo/absent.tar.gz", "Not on the stick")]),
        ], manifest_name=vin + ".lst", separator="/", unit_root=self.root)
        self.assertEqual(stick.manifest_path.name, vin + ".lst")
        sections = check_grammar(stick.manifest_path.read_bytes())
        self.assertEqual(sections[0][0], "[LUMOGen3.0_14.20.07, VIN=%s]" % vin)
        self.assertEqual(sections[0][1][:2], [("Item", 1, "Main application"), ("Open", 1, "Halvo/pkg_a.tar.gz")])
        self.assertEqual(sections[0][2], "Options = SilentInstall, Delay")
        self.assertEqual([v for k, _, v in sections[1][1] if k == "Open"], ["Halvo/pkg_b.tar.gz", "Halvo/absent.tar.gz"])
        self.assertEqual(stick.revoke_names, ["pkg_b"])
        self.assertEqual((self.root / "fs/rwdata/.Revoke/Ovra_Revoke.txt").read_text(), "pkg_b\n")
        self.assertFalse((self.tmp / "usb1/Halvo/absent.tar.gz").exists())

    def test_unknown_package_in_a_section(self):
        with self.assertRaises(ValueError):
            make_stick(self.pki, self.tmp / "usb2", [PackageSpec("pkg_a", "QPN-A", "1.0")],
                       sections=[SectionSpec(packages=["pkg_x"])])


class CliTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDir(self)
        self.pki = shared_pki()
        self.root = self.tmp / "unit"

    def cli(self, *args):
        p = run(sys.executable, FACTORY_DIR / "quarv-factory", *args)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_pki_package_verify_revoke(self):
        rc, out, err = self.cli("pki", "--pki", self.pki.folder, "--unit-root", self.root)
        self.assertEqual(rc, 0, err)
        self.assertIn(str(self.root / PROD_BUNDLE), out)
        rc, out, err = self.cli("package", "--pki", self.pki.folder, "--out", self.tmp / "out", "--name", "pkg_cli",
                                "--part-number", "QPN-CLI", "--version", "3.1", "--type", "Map",
                                "--file", "map_new.img", "--pre-script", "pre.sh", "--vin", "VIN1")
        self.assertEqual(rc, 0, err)
        pkg = self.tmp / "out/pkg_cli.tar.gz"
        self.assertEqual(out.strip(), str(pkg))
        self.assertEqual(tar_list(pkg)[1], ["Version.der", "map_new.img", "pre.sh"])
        rc, out, err = self.cli("verify", "--unit-root", self.root, pkg)
        self.assertEqual(rc, 0, err)
        self.assertIn("Varnek Part Number = QPN-CLI\n", out)
        self.assertIn("VIN = VIN1\n", out)
        self.assertIn("Pre-Script = pre.sh\n", out)

        rc, out, err = self.cli("package", "--pki", self.pki.folder, "--out", self.tmp / "out", "--name", "pkg_bad",
                                "--part-number", "QPN-BAD", "--version", "1", "--bad", "wrong_ca",
                                "--bad", "revoked", "--unit-root", self.root)
        self.assertEqual(rc, 0, err)
        rc, _, err = self.cli("verify", "--unit-root", self.root, self.tmp / "out/pkg_bad.tar.gz")
        self.assertEqual(rc, 1)
        self.assertIn("not verified", err)
        self.assertEqual((self.root / "fs/rwdata/.Revoke/Ovra_Revoke.txt").read_text(), "pkg_bad\n")
        rc, out, err = self.cli("revoke", "--unit-root", self.root, "--system", "pkg_x", "pkg_y")
        self.assertEqual(rc, 0, err)
        self.assertEqual((self.root / "fs/mp/etc/Ovra_Revoke.txt").read_text(), "pkg_x\npkg_y\n")

    def test_stick_from_json(self):
        payload = self.tmp / "payload.img"
        payload.write_bytes(b"\x01" * 5000)
        spec = {
            "manifest": "autoinstall.lst",
            "comment": "made by the test",
            "packages": [
                {"name": "pkg_app", "part_number": "QPN-APP", "version": "2.0", "type": "Application",
                 "app_files": {"bin/app": "#!/bin/sh\n"}, "post_script": {"name": "post.sh", "text": "#!/bin/sh\nexit 0\n"}},
                {"name": "pkg_voice", "part_number": "QPN-VOICE", "version": "1.0", "type": "Voice",
                 "files": [{"name": "nav_vca.img", "file": "payload.img"}], "bad": "hash_mismatch"},
            ],
            "sections": [{"kind": "ALL", "esn": "12345678", "options": ["SilentInstall"],
                          "packages": ["pkg_app", {"package": "pkg_voice", "item": "Voice prompts"}]}],
        }
        spec_path = self.tmp / "stick.json"
        spec_path.write_text(json.dumps(spec))
        rc, out, err = self.cli("stick", "--pki", self.pki.folder, "--out", self.tmp / "usb", "--spec", spec_path)
        self.assertEqual(rc, 0, err)
        usb = self.tmp / "usb"
        text = (usb / "autoinstall.lst").read_bytes()
        sections = check_grammar(text)
        self.assertEqual(sections[0][0], "[LUMOGen3.0_ALL, ESN=12345678]")
        self.assertTrue(text.startswith(b"; made by the test\n"))
        self.assertEqual(tar_list(usb / "Halvo/pkg_voice.tar.gz")[1], ["Version.der", "nav_vca.img"])
        self.assertEqual(tar_list(usb / "Halvo/pkg_app.tar.gz")[1],
                         ["Version.der", "apps.tar.gz", "QNX-IFS", "MLO", "post.sh"])

    def test_sign_a_version_inf(self):
        inf = self.tmp / "Version.inf"
        inf.write_bytes(b"Varnek Part Number = QPN-S\nVersion Number = 1\n")
        self.pki.install_bundles(self.root)
        cases = [([], 0, 1), (["--signer", "dev"], 2, 1), (["--signer", "rogue_signer"], 2, 1),
                 (["--two-certs"], 0, 2)]
        for extra, want_prod, certs in cases:
            with self.subTest(extra=extra):
                der = self.tmp / "Version.der"
                rc, _, err = self.cli("sign", "--pki", self.pki.folder, "--in", inf, "--out", der, *extra)
                self.assertEqual(rc, 0, err)
                self.assertEqual(pkcs7_cert_count(der), certs)
                rc, content = smime_verify(der, self.root / PROD_BUNDLE)
                self.assertEqual(rc == 0, want_prod == 0)
                if rc == 0:
                    self.assertEqual(content, inf.read_bytes())

    def test_example_stick_builds_and_verifies(self):
        self.pki.install_bundles(self.root)
        usb = self.tmp / "usb"
        rc, out, err = self.cli("stick", "--pki", self.pki.folder, "--out", usb,
                                "--spec", FACTORY_DIR / "examples/demo-stick.json")
        self.assertEqual(rc, 0, err)
        sections = check_grammar((usb / "install.lst").read_bytes())
        opens = [v for k, _, v in sections[0][1] if k == "Open"]
        self.assertEqual(len(opens), 3)
        for open_value in opens:
            pkg = package_path_on_stick(usb, open_value)
            rc, _, err = self.cli("verify", "--unit-root", self.root, pkg)
            self.assertEqual(rc, 0, err)

    def test_errors_and_listing(self):
        rc, out, _ = self.cli("bad-kinds")
        self.assertEqual(rc, 0)
        self.assertIn("tampered_inf", out)
        spec_path = self.tmp / "bad.json"
        spec_path.write_text(json.dumps({"packages": [{"name": "p", "part_number": "Q", "version": "1", "colour": 1}]}))
        rc, _, err = self.cli("stick", "--pki", self.pki.folder, "--out", self.tmp / "usb", "--spec", spec_path)
        self.assertEqual(rc, 2)
        self.assertIn("unknown package keys: colour", err)


class ModuleEntryTest(unittest.TestCase):
    def test_python_dash_m(self):
        p = run(sys.executable, "-m", "quarv_factory", "bad-kinds", cwd=FACTORY_DIR)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"truncated", p.stdout)


if __name__ == "__main__":
    unittest.main()
