// A throw-away PKI made with the openssl command line in a private temp folder:
// CAs and end-entity certificates with chosen validity dates and uses, and
// signed version files made with "openssl smime". Keys never leave the folder.
#pragma once

#include <string>
#include <vector>

#include "tests/common/test_files.h"

namespace install_test {

using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::Run;
using qel_test::Sha256sum;
using qel_test::TempDir;
using qel_test::WriteFile;

class TestPki {
  public:
    TestPki();

    const std::string& dir() const { return dir_.Path(); }

    // A self-signed CA; dates as "YYYYMMDDhhmmssZ". Returns the PEM path.
    std::string MakeCa(const std::string& name, const std::string& start, const std::string& end);
    // A certificate issued by CA `ca` (a name given to MakeCa) with the named
    // extension section: "smime", "codesign", "encrypt" or "intermediate".
    std::string MakeCert(const std::string& name, const std::string& ca, const std::string& section,
                         const std::string& start, const std::string& end);
    std::string KeyOf(const std::string& name) const { return dir_ / (name + ".key"); }
    std::string CertOf(const std::string& name) const { return dir_ / (name + ".pem"); }

    // Signs `content_path` into DER signed data at `out_path` with the signer's
    // certificate embedded (and the extra PEM certificates given).
    void Sign(const std::string& content_path, const std::string& signer,
              const std::string& out_path, const std::vector<std::string>& extra_certs = {});

  private:
    void MakeKeyAndRequest(const std::string& name);
    TempDir dir_;
    std::string config_;
};

}  // namespace install_test
