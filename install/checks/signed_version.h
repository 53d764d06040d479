// Signed version files: "Version.der" (PKCS#7 signed data, DER) verified against
// the product's CA bundle and unwrapped into the Version.inf beside it.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <string>

#include "install/installer_result.h"

// File kinds by name, as the unwrap tells them apart.
enum OVRA_SecurityType : int {
    OVRA_SECURITY_LST = 0,
    OVRA_SECURITY_TAR = 1,
    OVRA_SECURITY_ENC = 2,
    OVRA_SECURITY_DER = 3,
    OVRA_SECURITY_XML = 4,
    OVRA_SECURITY_PFX = 5,
    OVRA_SECURITY_OTHER = 6,
};

// The CA bundles tried in order; a bundle whose file is absent is skipped.
struct OVRA_CaBundles {
    std::string production;
    std::string development;
};

// The unit's bundles under "/fs/mp/usr/share/".
const OVRA_CaBundles& OVRA_UnitCaBundles();

// Unwraps a signed version file into the ".inf" file beside it and sets
// `out_path` to the usable file: 0 unwrapped (archives and key stores need no
// unwrapping: `out_path` is `path`), VER_UNABLE_TO_FIND_VER_FILE when `path` is
// missing, UNSIGN_ERROR when it does not verify or is of an unusable kind,
// SIGN_CERTS_NOT_PRESENT_ON_LUMO when neither bundle is present.
int OVRA_Unsign_Decrypt(const std::string& path, std::string& out_path,
                        const OVRA_CaBundles& bundles = OVRA_UnitCaBundles());

// Verifies the signed file against one CA bundle and, only once it verified,
// writes its content to the ".inf" name: 0, or -2.
int OVRA_Unsign_using_date(const std::string& signed_path, const std::string& ca_bundle);

// A certificate store trusting exactly the PEM certificates of `ca_file` (and of
// the hashed directory `ca_dir` when given); owned by the caller; null on failure.
X509_STORE* create_store(const char* ca_file, const char* ca_dir);

// Seconds since the epoch (UTC) of a certificate's UTCTime or GeneralizedTime
// in its DER form ("YYMMDDhhmmssZ", "YYYYMMDDhhmmssZ"): 0 with `out` set,
// non-zero when the text is not such a time.
int GetTimefrmASN1Format(const ASN1_TIME* time, time_t& out);

// The kind of a file by the first of ".lst", ".der", ".enc", ".tar.gz", ".tar",
// ".xml", ".pfx" its name contains.
int OVRA_Get_Security_Type(const std::string& name);
