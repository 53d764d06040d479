import unittest
from pathlib import Path

from support import (DEV_BUNDLE, PROD_BUNDLE, TempDir, cms_verify, parse_inf, pkcs7_cert_count, run,
                     sha256_cli, shared_pki, smime_verify, tar_extract_version_der, tar_list,
                     tar_list_verbose)

from quarv_factory import BAD_KINDS, PackageSpec, Payload, Script, build_package

HEADER = ["Varnek Part Number", "Version Number", "Type", "VIN", "ESN", "Start Date", "End Date",
          "Pre-Script", "Post-Script", "Save Location"]


class PackageCase(unittest.TestCase):
    def setUp(self):
        self.pki = shared_pki()
        self.tmp = TempDir(self)
        self.root = self.tmp / "unit"
        self.pki.install_bundles(self.root)
        self.out = self.tmp / "out"

    def build(self, **kw):
        kw.setdefault("name", "pkg_test")
        kw.setdefault("part_number", "QPN-TEST-001")
        kw.setdefault("version", "1.2.3")
        return build_package(self.pki, PackageSpec(**kw), self.out)

    def extract(self, archive, what=None):
        d = self.tmp / ("x_" + Path(archive).name)
        d.mkdir(exist_ok=True)
        args = ["tar", "-xzf", archive, "-C", d] + ([what] if what else [])
        self.assertEqual(run(*args).returncode, 0)
        return d


class GoodPackageTest(PackageCase):
    def test_application_layout_and_signature(self):
        b = self.build(type="Application", pre_script=Script("pre.sh"), post_script=Script("post.sh"))
        self.assertEqual(b.path, self.out / "pkg_test.tar.gz")
        rc, names = tar_list(b.path)
        self.assertEqual(rc, 0)
        self.assertEqual(names, ["Version.der", "apps.tar.gz", "QNX-IFS", "MLO", "pre.sh", "post.sh"])
        d = self.extract(b.path)
        self.assertEqual(pkcs7_cert_count(d / "Version.der"), 1)
        rc, inf = smime_verify(d / "Version.der", self.root / PROD_BUNDLE)
        self.assertEqual(rc, 0)
        self.assertEqual(inf, b.inf_text)
        rc, inf2 = cms_verify(d / "Version.der", self.root / PROD_BUNDLE)
        self.assertEqual((rc, inf2), (0, inf))
        # The development bundle does not take a production signature.
        self.assertNotEqual(smime_verify(d / "Version.der", self.root / DEV_BUNDLE)[0], 0)
        # The inner application archive is itself a tar.gz.
        rc, inner = tar_list(d / "apps.tar.gz")
        self.assertEqual(rc, 0)
        self.assertIn("bin/quarv_demo_app", inner)
        self.assertTrue(run("test", "-x", d / "pre.sh").returncode == 0)

    def test_version_inf_keys_hashes_and_sizes(self):
        b = self.build(type="Application", vin="1HGCM82633A004352", esn="ESN12345",
                       start_date="2024-03-10", end_date="2030-05-20", pre_script=Script("pre.sh"))
        d = self.extract(b.path)
        _, inf = smime_verify(d / "Version.der", self.root / PROD_BUNDLE)
        entries = parse_inf(inf)
        keys = [k for k, _ in entries]
        self.assertEqual(keys[:10], HEADER)
        values = dict(entries)
        self.assertEqual(values["Varnek Part Number"], "QPN-TEST-001")
        self.assertEqual(values["Version Number"], "1.2.3")
        self.assertEqual(values["Type"], "Application")
        self.assertEqual(values["VIN"], "1HGCM82633A004352")
        self.assertEqual(values["ESN"], "ESN12345")
        self.assertEqual(values["Start Date"], "2024-03-10")
        self.assertEqual(values["End Date"], "2030-05-20")
        self.assertEqual(values["Pre-Script"], "pre.sh")
        self.assertEqual(values["Post-Script"], "")
        self.assertEqual(values["Save Location"], "/fs/mp/")
        n = 1
        while "File%d" % n in values:
            name = values["File%d" % n]
            f = d / name
            self.assertEqual(values["File%d Hash Value" % n], sha256_cli(f), name)
            self.assertEqual(int(values["File%d Size" % n]), f.stat().st_size, name)
            n += 1
        self.assertEqual(n - 1, 4)
        self.assertEqual(keys[10:], [k for i in range(1, 5)
                                     for k in ("File%d" % i, "File%d Hash Value" % i, "File%d Size" % i)])
        self.assertTrue(inf.endswith(b"\n") and b"\r" not in inf)

    def test_image_and_utility_defaults(self):
        cases = [
            ("Map", "/fs/images/", ["map_new.img"]),
            ("Gracenotes", "/fs/images/", ["gracenotes.img"]),
            ("Voice", "/fs/images/", ["nav_vca.img"]),
            ("Nav_Voice", "/fs/images/", ["voice_nav.img"]),
            ("Utility", "/tmp/", ["utility_pre.sh"]),
            ("PopUpUtility", "/tmp/", ["utility_pre.sh"]),
        ]
        for pkg_type, save, files in cases:
            with self.subTest(type=pkg_type):
                b = self.build(name="pkg_" + pkg_type.lower(), type=pkg_type)
                rc, names = tar_list(b.path)
                self.assertEqual((rc, names), (0, ["Version.der"] + files))
                values = dict(parse_inf(b.inf_text))
                self.assertEqual(values["Save Location"], save)
                self.assertEqual([values["File%d" % (i + 1)] for i in range(len(files))], files)

    def test_explicit_map_files_and_unlisted_scripts(self):
        b = self.build(type="Map", files=[Payload("map_new.img", b"A" * 3000), Payload("map_2.img", b"B" * 10)],
                       post_script=Script("post.sh", b"#!/bin/sh\nexit 3\n"), list_scripts=False)
        rc, names = tar_list(b.path)
        self.assertEqual(names, ["Version.der", "map_new.img", "map_2.img", "post.sh"])
        values = dict(parse_inf(b.inf_text))
        self.assertNotIn("File3", values)
        self.assertEqual(values["Post-Script"], "post.sh")
        self.assertEqual(values["File1 Size"], "3000")
        d = self.extract(b.path)
        self.assertEqual((d / "post.sh").read_bytes(), b"#!/bin/sh\nexit 3\n")

    def test_unit_extraction_command_finds_version_der(self):
        b = self.build()
        d = self.tmp / "tmp"
        d.mkdir()
        self.assertEqual(tar_extract_version_der(b.path, d), 0)
        self.assertEqual(sorted(p.name for p in d.iterdir()), ["Version.der"])

    def test_dev_and_expired_signers_verify(self):
        b = self.build(signer="dev")
        d = self.extract(b.path, "Version.der")
        self.assertEqual(smime_verify(d / "Version.der", self.root / DEV_BUNDLE)[0], 0)
        self.assertNotEqual(smime_verify(d / "Version.der", self.root / PROD_BUNDLE)[0], 0)
        b = self.build(name="pkg_exp", signer="expired")
        d = self.extract(b.path, "Version.der")
        # At the signer's own start of validity it verifies; at the current time it has expired.
        self.assertEqual(smime_verify(d / "Version.der", self.root / PROD_BUNDLE)[0], 0)
        self.assertNotEqual(smime_verify(d / "Version.der", self.root / PROD_BUNDLE, attime=None)[0], 0)

    def test_reproducible_archive_members(self):
        a = self.build(name="a")
        b = self.build(name="b")
        rc1, v1 = tar_list_verbose(a.path)
        rc2, v2 = tar_list_verbose(b.path)
        self.assertEqual(v1.replace("Version.der", ""), v2.replace("Version.der", ""))

    def test_refuses_what_the_unit_cannot_read(self):
        with self.assertRaises(ValueError):
            self.build(files=[Payload("f%d" % i, b"x") for i in range(10)])
        with self.assertRaises(ValueError):
            self.build(files=[Payload("Version.der", b"x")])
        with self.assertRaises(ValueError):
            self.build(bad=("no_such_kind",))
        with self.assertRaises(ValueError):
            self.build(version="1.0\nType = Map")


class BadPackageTest(PackageCase):
    def der_of(self, b):
        d = self.tmp / ("der_" + b.path.name)
        d.mkdir()
        if tar_extract_version_der(b.path, d) != 0:
            return None
        return d / "Version.der"

    def test_signature_kinds_fail_openssl(self):
        for kind in ("wrong_signer", "wrong_ca", "bad_purpose", "tampered_inf", "unsigned_version"):
            with self.subTest(kind=kind):
                b = self.build(name="pkg_" + kind, bad=(kind,))
                der = self.der_of(b)
                self.assertIsNotNone(der)
                for bundle in (PROD_BUNDLE, DEV_BUNDLE):
                    self.assertNotEqual(smime_verify(der, self.root / bundle)[0], 0, bundle)
                    self.assertNotEqual(cms_verify(der, self.root / bundle)[0], 0, bundle)

    def test_wrong_ca_verifies_only_on_a_unit_that_trusts_the_rogue(self):
        b = self.build(bad=("wrong_ca",))
        der = self.der_of(b)
        rogue_root = self.tmp / "rogue_unit"
        self.pki.install_bundles(rogue_root, dev=False, rogue=True)
        self.assertEqual(smime_verify(der, rogue_root / PROD_BUNDLE)[0], 0)

    def test_tampered_inf_differs_from_the_signed_text(self):
        b = self.build(bad=("tampered_inf",))
        der = self.der_of(b).read_bytes()
        self.assertNotIn(b"Version Number = 1.2.3", der)
        self.assertIn(b"Version Number = 1.2.9", der)

    def test_two_certs_verify_but_carry_two_certificates(self):
        b = self.build(bad=("two_certs",))
        der = self.der_of(b)
        self.assertEqual(pkcs7_cert_count(der), 2)
        self.assertEqual(smime_verify(der, self.root / PROD_BUNDLE)[0], 0)

    def test_no_version_der(self):
        b = self.build(bad=("no_version_der",))
        self.assertIsNone(self.der_of(b))
        rc, names = tar_list(b.path)
        self.assertEqual(rc, 0)
        self.assertNotIn("Version.der", names)

    def test_hash_mismatch_is_validly_signed(self):
        b = self.build(bad=("hash_mismatch",))
        rc, inf = smime_verify(self.der_of(b), self.root / PROD_BUNDLE)
        self.assertEqual(rc, 0)
        values = dict(parse_inf(inf))
        d = self.extract(b.path)
        self.assertNotEqual(values["File1 Hash Value"], sha256_cli(d / values["File1"]))
        self.assertEqual(values["File2 Hash Value"], sha256_cli(d / values["File2"]))

    def test_missing_file(self):
        b = self.build(bad=("missing_file",))
        values = dict(parse_inf(b.inf_text))
        rc, names = tar_list(b.path)
        self.assertEqual(rc, 0)
        self.assertNotIn(values["File1"], names)
        self.assertIn(values["File2"], names)

    def test_escaping_members(self):
        cases = {
            "path_traversal": ("../../../../fs/mp/etc/quarv_traversal", "-rw"),
            "absolute_path": ("/fs/mp/etc/quarv_absolute", "-rw"),
            "symlink": ("escape -> /fs/mp/etc", "lrw"),
            "symlink_member": ("apps.tar.gz -> /fs/mp/usr/share/varnek_prod_ca_certs.pem", "lrw"),
        }
        for kind, (member, mode) in cases.items():
            with self.subTest(kind=kind):
                b = self.build(name="pkg_" + kind, bad=(kind,))
                rc, listing = tar_list_verbose(b.path)
                self.assertEqual(rc, 0)
                line = [ln for ln in listing.split("\n") if ln.endswith(member)]
                self.assertEqual(len(line), 1, listing)
                self.assertTrue(line[0].startswith(mode), line[0])
                self.assertEqual(smime_verify(self.der_of(b), self.root / PROD_BUNDLE)[0], 0)
        b = self.build(name="pkg_symlink2", bad=("symlink",))
        self.assertIn("escape/quarv_symlink", tar_list(b.path)[1])

    def test_truncated_archive_does_not_list(self):
        good = self.build(name="pkg_whole")
        b = self.build(bad=("truncated",))
        self.assertNotEqual(tar_list(b.path)[0], 0)
        self.assertLess(b.path.stat().st_size, good.path.stat().st_size)

    def test_unit_binding_kinds(self):
        base = dict(vin="1HGCM82633A004352", esn="ESN12345")
        cases = [
            ("wrong_vin", "VIN", "1HGCM82633A004350"),
            ("wrong_esn", "ESN", "ESN12340"),
        ]
        for kind, key, want in cases:
            with self.subTest(kind=kind):
                b = self.build(name="pkg_" + kind, bad=(kind,), **base)
                self.assertEqual(dict(parse_inf(b.inf_text))[key], want)
        # Unbound packages get a value that matches no unit.
        b = self.build(name="pkg_unbound", bad=("wrong_vin", "wrong_esn"))
        values = dict(parse_inf(b.inf_text))
        self.assertEqual((values["VIN"], values["ESN"]), ("WRONGVIN000000000", "WRONGESN0"))

    def test_date_kinds(self):
        for kind, start, end in (("expired", "2000-01-01", "2000-12-31"),
                                 ("not_yet_valid", "2098-01-01", "2098-12-31")):
            with self.subTest(kind=kind):
                b = self.build(name="pkg_" + kind, bad=(kind,))
                values = dict(parse_inf(b.inf_text))
                self.assertEqual((values["Start Date"], values["End Date"]), (start, end))

    def test_too_many_files(self):
        b = self.build(bad=("too_many_files",))
        values = dict(parse_inf(b.inf_text))
        self.assertIn("File10", values)
        self.assertNotIn("File11", values)

    def test_revoked(self):
        from quarv_factory import write_revoke_file
        b = self.build(name="pkg_a", bad=("revoked",))
        self.assertEqual(b.revoke_name, "pkg_a")
        p = write_revoke_file(self.root, [b.revoke_name])
        self.assertEqual(p, self.root / "fs/rwdata/.Revoke/Ovra_Revoke.txt")
        write_revoke_file(self.root, ["pkg_b"], location="system")
        self.assertEqual((self.root / "fs/mp/etc/Ovra_Revoke.txt").read_text(), "pkg_b\n")
        write_revoke_file(self.root, ["pkg_c"])
        self.assertEqual(p.read_text(), "pkg_a\npkg_c\n")

    def test_every_kind_builds(self):
        for kind in BAD_KINDS:
            with self.subTest(kind=kind):
                b = self.build(name="pkg_all_" + kind, bad=(kind,))
                self.assertTrue(b.path.is_file())


if __name__ == "__main__":
    unittest.main()
