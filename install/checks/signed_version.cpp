/*
 * Turns a signed DER file into its plain content, written beside it only after the signature has
 * verified against a CA bundle. OVRA_Unsign_Decrypt picks the action by file kind and, for a DER
 * file, tries the production and then the development bundle over several passes. Each try runs
 * the same steps in OVRA_Unsign_using_date: clear the old output, parse the PKCS7 structure, load
 * the bundle into a store, set the check time from the signer's certificate, verify, and write.
 * OpenSSL objects are held by owning pointers, so each early return frees them.
 */
#include "install/checks/signed_version.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "install/checks/crypto_support.h"
#include "install/log_scope.h"
#include "platform/kxlog.h"

using ovra_crypto::BioPtr;
using ovra_crypto::FilePresent;
using ovra_crypto::Pkcs7Ptr;
using ovra_crypto::StorePtr;
using ovra_crypto::VerifyParamPtr;

namespace {

// Each pass tries every bundle that is present, so with both on the unit a file that never
// verifies goes through ten attempts.
constexpr int kUnsignPasses = 5;

// The extracted "Version.der" unwraps to "Version.inf" beside it.
std::string UnwrappedName(const std::string& signed_path) {
    // Replaces the last three characters: "Version.der" becomes "Version.inf". A path too short
    // for that gives an empty name, which OutputCleared refuses.
    if (signed_path.size() < 3) {
        return std::string();
    }
    return signed_path.substr(0, signed_path.size() - 3) + "inf";
}

// On failure value holds whatever was read so far, so the caller must discard it. The caller must
// also guarantee that count characters exist.
bool ParseDigits(const unsigned char* text, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end, where it shifts no other month.
    y -= m <= 2;
    // Division in C++ rounds toward zero; subtracting 399 first makes it round down for negative
    // years, so yoe stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369 and doy 306. Then doe is 135080,
    // and 4 * 146097 + 135080 is 719468, which the last line subtracts to give day 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, because it indexes the table.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

bool WriteWhole(const std::string& path, const char* data, size_t length) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, length, f) == length;
    // Buffered data may fail to reach the file only at the flush or the close, so both results
    // count.
    const bool flushed = std::fflush(f) == 0;
    // The close stands first in the condition so that it runs even when writing failed; otherwise
    // the handle would leak.
    return (std::fclose(f) == 0) && written && flushed;
}

STACK_OF(X509) * SignedDataCertificates(PKCS7* p7) {
    // The content type says which member of the union d is in use, so it is tested before either
    // is touched. The returned stack still belongs to p7 and must not be freed or outlive it. Any
    // other type gives null, which SignerValidFrom counts as no certificates.
    const int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_signed && p7->d.sign != nullptr) {
        return p7->d.sign->cert;
    }
    if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped != nullptr) {
        return p7->d.signed_and_enveloped->cert;
    }
    KXLOG_ERR("Value of l_p7type = %d", type);
    return nullptr;
}

}  // namespace

const OVRA_CaBundles& OVRA_UnitCaBundles() {
    static const OVRA_CaBundles bundles{"/fs/mp/usr/share/varnek_prod_ca_certs.pem",
                                        "/fs/mp/usr/share/varnek_dev_ca_certs.pem"};
    return bundles;
}

int OVRA_Get_Security_Type(const std::string& name) {
    OVRA_LOG_SCOPE();
    KXLOG_INFO("File Ext %s", name.c_str());
    static const struct {
        const char* text;
        int kind;
        const char* log;
    } kinds[] = {
        {".lst", OVRA_SECURITY_LST, "LST File"}, {".der", OVRA_SECURITY_DER, "DER File"},
        {".enc", OVRA_SECURITY_ENC, "ENC File"}, {".tar.gz", OVRA_SECURITY_TAR, "TAR File"},
        {".tar", OVRA_SECURITY_TAR, "TAR File"}, {".xml", OVRA_SECURITY_XML, "xml File"},
        {".pfx", OVRA_SECURITY_PFX, "PFX File"},
    };
    // The text is searched for anywhere in the name, and the first matching row wins. The order of
    // the table therefore matters for a name with several endings: "a.der.tar" is a DER file here.
    for (const auto& k : kinds) {
        if (name.find(k.text) != std::string::npos) {
            KXLOG_INFO("%s", k.log);
            return k.kind;
        }
    }
    KXLOG_INFO("Invalid Security Type");
    return OVRA_SECURITY_OTHER;
}

// Converts the two ASN.1 time forms, YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ, to seconds since 1970.
// Other lengths, fractions of a second and offsets in place of the Z are refused, and out is set
// only on success.
int GetTimefrmASN1Format(const ASN1_TIME* time, time_t& out) {
    if (time == nullptr) {
        return -1;
    }
    const unsigned char* text = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    int year = 0;
    int pos = 0;
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        // The exact length is checked before any digit is read. It covers the fixed offsets used
        // below: the Z sits at pos + 10, which is index 12 of 13 here and index 14 of 15 in the
        // longer form.
        if (length != 13 || !ParseDigits(text, 2, year)) {
            return -1;
        }
        year += year < 70 ? 2000 : 1900;
        pos = 2;
    } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        if (length != 15 || !ParseDigits(text, 4, year)) {
            return -1;
        }
        pos = 4;
    } else {
        return -1;
    }
    int month, day, hour, minute, second;
    if (!ParseDigits(text + pos, 2, month) || !ParseDigits(text + pos + 2, 2, day) ||
        !ParseDigits(text + pos + 4, 2, hour) || !ParseDigits(text + pos + 6, 2, minute) ||
        !ParseDigits(text + pos + 8, 2, second) || text[pos + 10] != 'Z') {
        return -1;
    }
    // The month is checked before the day, since DaysInMonth indexes a table with it. Lower bounds
    // for the clock fields are not needed, as ParseDigits cannot yield a negative number.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return -1;
    }
    KXLOG_INFO("Time [@ DER] in GMT: %04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
               second);
    // Plain arithmetic keeps the unit's time zone out of the result. 240101000000Z is day 19723,
    // so it gives 19723 * 86400 = 1704067200.
    const int64_t seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    out = static_cast<time_t>(seconds);
    return 0;
}

// The caller owns the returned store. Until release() the owning pointer frees it on every early
// return, and the lookups added to it go with it.
X509_STORE* create_store(const char* ca_file, const char* ca_dir) {
    OVRA_LOG_SCOPE();
    StorePtr store(X509_STORE_new());
    if (!store) {
        KXLOG_ERR("Error in creating store!");
        return nullptr;
    }
    X509_LOOKUP* file_lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
    if (file_lookup == nullptr) {
        KXLOG_ERR("Error in adding lookup for CA File!");
        ERR_clear_error();
        return nullptr;
    }
    if (ca_file == nullptr) {
        KXLOG_ERR("CA File is Empty!");
        ERR_clear_error();
        return nullptr;
    }
    const bool file_loaded = X509_LOOKUP_load_file(file_lookup, ca_file, X509_FILETYPE_PEM) > 0;
    if (!file_loaded) {
        KXLOG_ERR("Error loading file %s\n", ca_file);
    }
    X509_LOOKUP* dir_lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    if (dir_lookup == nullptr) {
        KXLOG_ERR("Error in adding lookup for CA Path!");
        ERR_clear_error();
        return nullptr;
    }
    // Without a directory, as OVRA_Unsign_using_date calls it, the store is usable only if at
    // least one entry was loaded from the bundle file.
    bool usable = file_loaded;
    if (ca_dir != nullptr) {
        usable = X509_LOOKUP_add_dir(dir_lookup, ca_dir, X509_FILETYPE_PEM) > 0;
        if (!usable) {
            KXLOG_ERR("Error loading directory %s\n", ca_dir);
        }
    }
    // OpenSSL keeps errors in a queue per thread. Emptying it here keeps a loading error from
    // being reported later as the reason for a failed verification.
    ERR_clear_error();
    return usable ? store.release() : nullptr;
}

namespace {

// The signed file and the bundle exist, and nothing an earlier package left under
// the output name can stand in for this file's content when it fails to verify.
bool OutputCleared(const std::string& signed_path, const std::string& ca_bundle,
                   const std::string& out_name) {
    if (!FilePresent(signed_path) || !FilePresent(ca_bundle)) {
        KXLOG_ERR("Error: One of the file path does not exists! %s, %s", signed_path.c_str(),
                  ca_bundle.c_str());
        return false;
    }
    // The output must differ from the input, or the removal would delete the signed file before it
    // is read. This is tested before remove() runs. A failed removal is accepted only when no file
    // is there afterwards, which is the usual case of no earlier output.
    if (out_name.empty() || out_name == signed_path ||
        (std::remove(out_name.c_str()) != 0 && FilePresent(out_name))) {
        KXLOG_ERR("Failed to create output file:%s ", out_name.c_str());
        return false;
    }
    return true;
}

Pkcs7Ptr ReadSignedFile(const std::string& signed_path) {
    BioPtr in(BIO_new_file(signed_path.c_str(), "rb"));
    if (!in) {
        KXLOG_ERR("Failed to open file:%s \n", signed_path.c_str());
        ERR_clear_error();
        return nullptr;
    }
    // Parsing checks only the structure. Whether the signature holds is decided later, in
    // WriteVerifiedContent.
    Pkcs7Ptr p7(d2i_PKCS7_bio(in.get(), nullptr));
    if (!p7) {
        KXLOG_ERR("failed to create PKCS7 structure from given DER encrypted file:%s ",
                  signed_path.c_str());
        ERR_clear_error();
    }
    return p7;
}

// The unit has no trusted clock: the chain is checked at the instant the one
// signer's certificate became valid.
bool SignerValidFrom(PKCS7* p7, const std::string& signed_path, time_t& check_time) {
    STACK_OF(X509)* certs = SignedDataCertificates(p7);
    const int count = certs != nullptr ? sk_X509_num(certs) : 0;
    KXLOG_INFO("Number of certs in %s = %d", signed_path.c_str(), count);
    // Zero certificates are refused as well, which sk_X509_value at index 0 depends on. With
    // exactly one embedded, and none passed to PKCS7_verify, the certificate whose date is read
    // here is the only one that can be the signer, and its issuers have to come from the bundle.
    if (count != 1) {
        KXLOG_ERR("More than 1 Cert @ DER, can't proceed");
        return false;
    }
    if (GetTimefrmASN1Format(X509_get0_notBefore(sk_X509_value(certs, 0)), check_time) != 0) {
        KXLOG_ERR("Failed to read date from DER");
        return false;
    }
    KXLOG_INFO("Time used for unsigning: %lld", static_cast<long long>(check_time));
    return true;
}

// The store verifies S/MIME signers at `check_time`, a chain ending at any
// certificate of the bundle.
bool VerifyAt(X509_STORE* store, time_t check_time) {
    VerifyParamPtr param(X509_VERIFY_PARAM_new());
    if (!param) {
        KXLOG_ERR("Failed to create X509_VERIFY_PARAM_new()");
        return false;
    }
    // Setting a time also sets the flag that makes OpenSSL use it instead of the system clock. The
    // later set_flags call adds to the flags, so this one stays in force.
    X509_VERIFY_PARAM_set_time(param.get(), check_time);
    const int purpose_index = X509_PURPOSE_get_by_sname("smimesign");
    if (purpose_index < 0) {
        KXLOG_ERR("error: undefined purpose!");
        return false;
    }
    const int purpose = X509_PURPOSE_get_id(X509_PURPOSE_get0(purpose_index));
    if (X509_VERIFY_PARAM_set_purpose(param.get(), purpose) != 1 ||
        X509_VERIFY_PARAM_set_flags(param.get(), X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
        X509_STORE_set1_param(store, param.get()) != 1) {
        KXLOG_ERR("failed to add X509_VERIFY_PARAM to X509_STORE");
        ERR_clear_error();
        return false;
    }
    return true;
}

// The content is held in memory until the signature over it has verified, and
// written only then.
bool WriteVerifiedContent(PKCS7* p7, X509_STORE* store, const std::string& signed_path,
                          const std::string& ca_bundle, const std::string& out_name) {
    BioPtr content(BIO_new(BIO_s_mem()));
    if (!content) {
        KXLOG_ERR("Failed to create output file:%s ", out_name.c_str());
        return false;
    }
    // No separate data is passed in, so the content has to be embedded in the signed file; a
    // detached signature fails. Only 1 means success.
    if (PKCS7_verify(p7, nullptr, store, nullptr, content.get(), PKCS7_NOCRL) != 1) {
        const ovra_crypto::Error e = ovra_crypto::TakeFirstError();
        KXLOG_ERR("Verification failed with given DER encrypted File:%s, CertFile:%s: %s",
                  signed_path.c_str(), ca_bundle.c_str(), e.text.c_str());
        return false;
    }
    char* data = nullptr;
    // The pointer leads into the memory of the BIO, so content must live until the file is
    // written, and data must not be freed.
    const long length = BIO_get_mem_data(content.get(), &data);
    if (length < 0 || !WriteWhole(out_name, data, static_cast<size_t>(length))) {
        KXLOG_ERR("Failed to create output file:%s ", out_name.c_str());
        // A partly written file must not stay behind, as it would carry the name of a verified
        // one.
        std::remove(out_name.c_str());
        return false;
    }
    KXLOG_INFO("Verification Success with given DER encrypted File:%s, CertFile:%s ",
               signed_path.c_str(), ca_bundle.c_str());
    return true;
}

}  // namespace

int OVRA_Unsign_using_date(const std::string& signed_path, const std::string& ca_bundle) {
    OVRA_LOG_SCOPE();
    const std::string out_name = UnwrappedName(signed_path);
    // This step comes first so that any later failure leaves no output file from an earlier run.
    if (!OutputCleared(signed_path, ca_bundle, out_name)) {
        return -2;
    }
    const Pkcs7Ptr p7 = ReadSignedFile(signed_path);
    if (!p7) {
        return -2;
    }
    // A new store is built for each attempt, because the check time set on it comes from this
    // file's signer.
    StorePtr store(create_store(ca_bundle.c_str(), nullptr));
    if (!store) {
        KXLOG_ERR("Failed to create X509_STORE!");
        return -2;
    }
    KXLOG_INFO("store created successfully");
    time_t check_time = 0;
    if (!SignerValidFrom(p7.get(), signed_path, check_time) || !VerifyAt(store.get(), check_time)) {
        return -2;
    }
    return WriteVerifiedContent(p7.get(), store.get(), signed_path, ca_bundle, out_name) ? 0 : -2;
}

int OVRA_Unsign_Decrypt(const std::string& path, std::string& out_path,
                        const OVRA_CaBundles& bundles) {
    OVRA_LOG_SCOPE();
    if (!FilePresent(path)) {
        KXLOG_ERR("Unable to find the file %s", path.c_str());
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    KXLOG_INFO("Able to find the file %s", path.c_str());

    const int kind = OVRA_Get_Security_Type(path);
    // These kinds are not unwrapped: the caller gets back the path it passed in.
    if (kind == OVRA_SECURITY_TAR || kind == OVRA_SECURITY_PFX) {
        out_path = path;
        return 0;
    }
    if (kind != OVRA_SECURITY_DER) {
        return UNSIGN_ERROR;
    }

    const std::string out_name = UnwrappedName(path);
    // One bundle is enough to go on. Having neither gets its own code, so the caller can tell it
    // from a signature that did not verify.
    if (!FilePresent(bundles.production) && !FilePresent(bundles.development)) {
        KXLOG_ERR("Opps....None of the Certificates are found on this LUMO module");
        return SIGN_CERTS_NOT_PRESENT_ON_LUMO;
    }
    KXLOG_INFO("Required Certificates are on LUMO so can proceed with unsigning");

    for (int pass = 0; pass < kUnsignPasses; ++pass) {
        // Presence is tested again in each pass, so a bundle that appears or disappears between
        // passes is taken into account.
        if (FilePresent(bundles.production)) {
            KXLOG_INFO("Production Certificate %s is present", bundles.production.c_str());
            // The first success returns at once, so the development bundle is tried only after
            // production failed or was absent. out_path is set only on success.
            if (OVRA_Unsign_using_date(path, bundles.production) == 0) {
                out_path = out_name;
                KXLOG_INFO("Unsigned successfully in the path %s", out_path.c_str());
                return 0;
            }
            KXLOG_WARN("Unsign unsuccessfully using prod %s, so trying with dev cert %s",
                       bundles.production.c_str(), bundles.development.c_str());
        }
        if (FilePresent(bundles.development)) {
            KXLOG_INFO("Development Certificate %s is present", bundles.development.c_str());
            if (OVRA_Unsign_using_date(path, bundles.development) == 0) {
                out_path = out_name;
                KXLOG_INFO("Unsigned successfully in the path %s", out_path.c_str());
                return 0;
            }
            KXLOG_WARN("Unsign unsuccessfully using dev cert %s", bundles.development.c_str());
        }
    }
    return UNSIGN_ERROR;
}
