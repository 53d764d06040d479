import unittest
from pathlib import Path

from support import DEV_BUNDLE, PROD_BUNDLE, TempDir, run, shared_pki


def verify_cert(cert, bundle, partial=True, purpose="smimesign", attime=1577836800):
    args = ["openssl", "verify", "-CAfile", bundle, "-purpose", purpose, "-attime", attime]
    if partial:
        args.append("-partial_chain")
    return run(*args, cert).returncode


class PkiTest(unittest.TestCase):
    def setUp(self):
        self.pki = shared_pki()
        self.tmp = TempDir(self)
        self.root = self.tmp / "unit"

    def test_bundles_land_at_the_unit_paths(self):
        written = self.pki.install_bundles(self.root)
        self.assertEqual(sorted(written), sorted([self.root / PROD_BUNDLE, self.root / DEV_BUNDLE]))
        for p in written:
            text = p.read_text()
            self.assertIn("BEGIN CERTIFICATE", text)
            self.assertNotIn("PRIVATE KEY", text)

    def test_bundles_can_be_left_out_or_replaced(self):
        self.pki.install_bundles(self.root, prod=False)
        self.assertFalse((self.root / PROD_BUNDLE).exists())
        self.assertTrue((self.root / DEV_BUNDLE).exists())
        self.pki.install_bundles(self.root, dev=False, rogue=True)
        self.assertEqual((self.root / PROD_BUNDLE).read_text(), self.pki.cert_pem("rogue_issuing"))

    def test_signers_chain_to_their_bundle_only(self):
        self.pki.install_bundles(self.root)
        prod, dev = self.root / PROD_BUNDLE, self.root / DEV_BUNDLE
        cert = lambda n: self.pki.identity(n).cert
        cases = [
            ("prod_signer", prod, 0), ("prod_signer", dev, 2),
            ("dev_signer", dev, 0), ("dev_signer", prod, 2),
            ("expired_signer", prod, 0),
            ("rogue_signer", prod, 2), ("rogue_signer", dev, 2),
            ("selfsigned_signer", prod, 2), ("selfsigned_signer", dev, 2),
            ("tls_signer", prod, 2),
        ]
        for name, bundle, want in cases:
            with self.subTest(name=name, bundle=bundle.name):
                rc = verify_cert(cert(name), bundle)
                self.assertEqual(rc == 0, want == 0, name)

    def test_production_bundle_needs_partial_chains(self):
        self.pki.install_bundles(self.root)
        signer = self.pki.identity("prod_signer").cert
        self.assertEqual(verify_cert(signer, self.root / PROD_BUNDLE, partial=True), 0)
        self.assertNotEqual(verify_cert(signer, self.root / PROD_BUNDLE, partial=False), 0)
        self.pki.install_bundles(self.root, prod_chain="full")
        self.assertEqual(verify_cert(signer, self.root / PROD_BUNDLE, partial=False), 0)

    def test_tls_signer_chains_but_is_not_for_smime(self):
        self.pki.install_bundles(self.root)
        tls = self.pki.identity("tls_signer").cert
        self.assertEqual(verify_cert(tls, self.root / PROD_BUNDLE, purpose="sslserver"), 0)
        self.assertNotEqual(verify_cert(tls, self.root / PROD_BUNDLE, purpose="smimesign"), 0)

    def test_signer_validity_starts_2020_01_01_utc(self):
        p = run("openssl", "x509", "-noout", "-startdate", "-enddate", "-in", self.pki.identity("expired_signer").cert)
        self.assertIn(b"notBefore=Jan  1 00:00:00 2020 GMT", p.stdout)
        self.assertIn(b"notAfter=Jan  1 00:00:00 2021 GMT", p.stdout)

    def test_create_keeps_an_existing_pki(self):
        before = self.pki.cert_pem("prod_signer")
        again = type(self.pki).create(self.pki.folder)
        self.assertEqual(again.cert_pem("prod_signer"), before)

    def test_private_keys_stay_in_the_pki_folder(self):
        for key in Path(self.pki.folder).glob("*/key.pem"):
            self.assertEqual(key.stat().st_mode & 0o077, 0, key)


if __name__ == "__main__":
    unittest.main()
