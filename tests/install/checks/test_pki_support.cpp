/*
 * Builds certificates and signed files by running the openssl command line inside one temporary
 * folder. The constructor writes the CA configuration, the index and the serial file, which every
 * later issuing command shares. MakeCa and MakeCert each create a key and a request and then have
 * it signed, so an issuer must be made before the certificates it issues. Sign then uses a
 * finished key and certificate.
 */
#include <stdexcept>

#include "tests/install/checks/test_pki.h"

namespace install_test {

namespace {

// Throws with the whole command and its error output, so a failed step stops there instead of
// showing up later as a missing file.
void MustRun(const std::vector<std::string>& argv) {
    std::string err;
    if (Run(argv, nullptr, &err) != 0) {
        std::string line;
        for (const std::string& a : argv) {
            line += a + " ";
        }
        throw std::runtime_error("command failed: " + line + "\n" + err);
    }
}

}  // namespace

TestPki::TestPki() {
    config_ = dir_ / "ca.cnf";
    // The extension sections carry the names that callers pass to MakeCert. Only a common name is
    // required of a subject, and the same subject may be issued again.
    WriteFile(config_,
              "[ ca ]\n"
              "default_ca = test_ca\n"
              "[ test_ca ]\n"
              "database = " +
                  (dir_ / "index.txt") +
                  "\n"
                  "new_certs_dir = " +
                  dir_.Path() +
                  "\n"
                  "serial = " +
                  (dir_ / "serial") +
                  "\n"
                  "default_md = sha256\n"
                  "policy = any\n"
                  "unique_subject = no\n"
                  "email_in_dn = no\n"
                  "[ any ]\n"
                  "commonName = supplied\n"
                  "[ ca_ext ]\n"
                  "basicConstraints = critical,CA:TRUE\n"
                  "keyUsage = critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier = hash\n"
                  "[ intermediate ]\n"
                  "basicConstraints = critical,CA:TRUE\n"
                  "keyUsage = critical,keyCertSign,cRLSign\n"
                  "subjectKeyIdentifier = hash\n"
                  "authorityKeyIdentifier = keyid\n"
                  "[ smime ]\n"
                  "basicConstraints = CA:FALSE\n"
                  "keyUsage = critical,digitalSignature,nonRepudiation\n"
                  "extendedKeyUsage = emailProtection\n"
                  "[ codesign ]\n"
                  "basicConstraints = CA:FALSE\n"
                  "keyUsage = critical,digitalSignature\n"
                  "extendedKeyUsage = codeSigning\n"
                  "[ encrypt ]\n"
                  "basicConstraints = CA:FALSE\n"
                  "keyUsage = critical,keyEncipherment\n"
                  "extendedKeyUsage = emailProtection\n");
    // The openssl ca command needs both files to exist before its first run. The index may start
    // empty; the serial is read as hexadecimal and goes up with each certificate, for all CAs of
    // the folder together.
    WriteFile(dir_ / "index.txt", "");
    WriteFile(dir_ / "serial", "1000\n");
}

void TestPki::MakeKeyAndRequest(const std::string& name) {
    // RSA: PKCS#7 enveloped data needs a key-transport recipient.
    MustRun({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             KeyOf(name)});
    // The common name is the given name, so CAs with different names also have different subjects.
    MustRun({"openssl", "req", "-new", "-key", KeyOf(name), "-subj", "/CN=" + name, "-out",
             dir_ / (name + ".csr")});
}

std::string TestPki::MakeCa(const std::string& name, const std::string& start,
                            const std::string& end) {
    MakeKeyAndRequest(name);
    // The ca command takes explicit start and end dates, even past ones. With -batch it asks
    // nothing, and -notext leaves plain PEM in the output.
    MustRun({"openssl", "ca", "-batch", "-notext", "-config", config_, "-selfsign", "-keyfile",
             KeyOf(name), "-in", dir_ / (name + ".csr"), "-out", CertOf(name), "-startdate", start,
             "-enddate", end, "-extensions", "ca_ext"});
    return CertOf(name);
}

std::string TestPki::MakeCert(const std::string& name, const std::string& ca,
                              const std::string& section, const std::string& start,
                              const std::string& end) {
    MakeKeyAndRequest(name);
    // The issuer may itself come from MakeCert with the intermediate section. Its dates are not
    // compared with the new ones here, so a certificate may start outside its CA's validity.
    MustRun({"openssl",  "ca",         "-batch",      "-notext",
             "-config",  config_,      "-cert",       CertOf(ca),
             "-keyfile", KeyOf(ca),    "-in",         dir_ / (name + ".csr"),
             "-out",     CertOf(name), "-startdate",  start,
             "-enddate", end,          "-extensions", section});
    return CertOf(name);
}

void TestPki::Sign(const std::string& content_path, const std::string& signer,
                   const std::string& out_path, const std::vector<std::string>& extra_certs) {
    // With -nodetach the content travels inside the signed file, so it can be recovered from
    // there; -binary keeps its line ends as they are.
    std::vector<std::string> argv = {"openssl",     "smime",    "-sign",        "-binary",
                                     "-nodetach",   "-outform", "DER",          "-in",
                                     content_path,  "-signer",  CertOf(signer), "-inkey",
                                     KeyOf(signer), "-out",     out_path};
    if (!extra_certs.empty()) {
        // The extra certificates go as one joined PEM file next to the output, for example
        // Version.der.extra.pem.
        std::string bundle;
        for (const std::string& c : extra_certs) {
            bundle += ReadFile(c);
        }
        const std::string path = out_path + ".extra.pem";
        WriteFile(path, bundle);
        argv.push_back("-certfile");
        argv.push_back(path);
    }
    MustRun(argv);
}

}  // namespace install_test
