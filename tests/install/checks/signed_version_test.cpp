/*
 * Signs a small version text with certificates from a throw-away PKI and checks how the signed
 * file is verified, unwrapped and classified. The suite builds its CAs and signers once; each test
 * signs into its own folder, may damage the result, and then calls the code with a CA certificate
 * as trust bundle. Verification is judged at the signer's start of validity, which is why many
 * certificates differ only in their dates. Separate tests cover file kinds by name, ASN.1 time
 * conversion and the loading of trust stores.
 */
#include "install/checks/signed_version.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "platform/kxlog.h"
#include "tests/common/test_files.h"
#include "tests/install/checks/test_pki.h"

using install_test::TestPki;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::TempDir;
using qel_test::WriteFile;

namespace {

// This text is what gets signed, and a successful unwrap must give it back byte for byte. The
// tamper case looks for QPN-SIGNED in it.
const char kInf[] =
    "Varnek Part Number = QPN-SIGNED\n"
    "Version Number = A1_1.0.0\n"
    "Type = Application\n"
    "Save Location = /fs/mp/\n";

// The ordinary CAs are valid from 2019 to 2040, which covers the signers' start in 2020.
const char kFrom[] = "20190101000000Z";
const char kUntil[] = "20400101000000Z";
const char kSignerStart[] = "20200101000000Z";

// Shared by the whole suite: SetUpTestSuite creates it and TearDownTestSuite frees it. Tests only
// sign with it and read its certificates.
TestPki* g_pki = nullptr;

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t CountLines(const qel::LogCapture& log, const std::string& text) {
    const auto lines = log.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

class SignedVersion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_pki = new TestPki();
        TestPki& p = *g_pki;
        p.MakeCa("root", kFrom, kUntil);
        p.MakeCa("other", kFrom, kUntil);
        // signer and codesigner differ in their extension section, and with it in their extended
        // key usage: emailProtection against codeSigning.
        p.MakeCert("signer", "root", "smime", kSignerStart, "20300101000000Z");
        p.MakeCert("codesigner", "root", "codesign", kSignerStart, "20300101000000Z");
        // Its validity ended in 2021, yet it must still verify, because the time used is its
        // notBefore and not today.
        p.MakeCert("expired", "root", "smime", kSignerStart, "20210101000000Z");
        // An issuer has to exist before it signs, so inter comes after root and before leaf.
        p.MakeCert("inter", "root", "intermediate", kFrom, kUntil);
        p.MakeCert("leaf", "inter", "smime", kSignerStart, "20300101000000Z");
        // CAs whose validity does not cover their signer's start of validity.
        p.MakeCa("late_ca", "20220101000000Z", kUntil);
        p.MakeCert("before_ca", "late_ca", "smime", kSignerStart, "20300101000000Z");
        p.MakeCa("old_ca", "20100101000000Z", "20150101000000Z");
        p.MakeCert("after_ca", "old_ca", "smime", kSignerStart, "20300101000000Z");
        // Signer and CA valid from the same second.
        p.MakeCa("edge_ca", kSignerStart, kUntil);
        p.MakeCert("edge", "edge_ca", "smime", kSignerStart, "20300101000000Z");
        WriteFile(p.dir() + "/content.inf", kInf);
    }
    static void TearDownTestSuite() {
        delete g_pki;
        g_pki = nullptr;
    }

    // A signed file under the test's own folder, named "Version.der".
    std::string SignedFile(const std::string& signer, const std::vector<std::string>& extra = {}) {
        // The name is the same on every call, so a new signing replaces the file of an earlier one
        // in the same test.
        const std::string path = dir_ / "Version.der";
        g_pki->Sign(g_pki->dir() + "/content.inf", signer, path, extra);
        return path;
    }
    std::string Bundle(const std::string& ca) const { return g_pki->CertOf(ca); }

    TempDir dir_;
};

// What is done to a signed file before it is verified. kTwoCerts acts at signing time, through an
// extra embedded certificate; the other changes edit the finished bytes.
enum class Change { kNone, kTamper, kTruncate, kNotDer, kTwoCerts, kBadNotBefore };

// The signer's notBefore made unreadable inside the signed file.
void BreakNotBefore(std::string& der) {
    // Certificates hold dates before 2050 as UTCTime with a two-digit year, so kSignerStart
    // appears in the file without its leading 20.
    const size_t at = der.find("200101000000Z");
    ASSERT_NE(at, std::string::npos);
    // Both texts have 13 characters, so the DER lengths stay right and only the last digit of the
    // seconds becomes unreadable.
    der.replace(at, 13, "20010100000AZ");
}

// signer and bundle are names given to the PKI: whose key signs, and which certificate alone is
// trusted.
struct VerifyCase {
    const char* name;
    const char* signer;
    const char* bundle;
    Change change;
    int result;
};

}  // namespace

TEST_F(SignedVersion, VerificationTable) {
    // Each refusal changes one thing against the good case. The leaf rows show that an
    // intermediate suffices as trust anchor, while root alone fails because inter is neither
    // embedded nor trusted. In the two CA date rows the right CA is trusted, but its validity does
    // not cover the signer's notBefore.
    const VerifyCase cases[] = {
        {"good", "signer", "root", Change::kNone, 0},
        {"wrong CA", "signer", "other", Change::kNone, -2},
        {"codeSigning-only signer", "codesigner", "root", Change::kNone, -2},
        {"two certificates embedded", "signer", "root", Change::kTwoCerts, -2},
        {"tampered content", "signer", "root", Change::kTamper, -2},
        {"truncated DER", "signer", "root", Change::kTruncate, -2},
        {"not DER at all", "signer", "root", Change::kNotDer, -2},
        {"expired signer still verifies", "expired", "root", Change::kNone, 0},
        {"intermediate as trust anchor", "leaf", "inter", Change::kNone, 0},
        {"intermediate's root only", "leaf", "root", Change::kNone, -2},
        {"CA not yet valid at notBefore", "before_ca", "late_ca", Change::kNone, -2},
        {"CA expired at notBefore", "after_ca", "old_ca", Change::kNone, -2},
        {"notBefore unreadable", "signer", "root", Change::kBadNotBefore, -2},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            SignedFile(c.signer, c.change == Change::kTwoCerts
                                     ? std::vector<std::string>{g_pki->CertOf("root")}
                                     : std::vector<std::string>{});
        std::string der = ReadFile(path);
        switch (c.change) {
            case Change::kTamper: {
                const size_t at = der.find("QPN-SIGNED");
                ASSERT_NE(at, std::string::npos);
                // The replacement has the same length, so the DER still parses and only the signed
                // digest no longer fits the content.
                der.replace(at, 10, "QPN-EVILED");
                break;
            }
            case Change::kTruncate:
                // The outer DER length now promises more bytes than the file holds.
                der.resize(der.size() / 2);
                break;
            case Change::kNotDer:
                der = kInf;
                break;
            case Change::kBadNotBefore:
                BreakNotBefore(der);
                break;
            default:
                break;
        }
        WriteFile(path, der);
        const std::string out = dir_ / "Version.inf";
        // An old output is planted before each call. Success must replace it and failure must
        // remove it, so a caller never picks up the text of an earlier package.
        WriteFile(out, "Varnek Part Number = STALE-FROM-EARLIER-PACKAGE\n");

        EXPECT_EQ(OVRA_Unsign_using_date(path, Bundle(c.bundle)), c.result);
        if (c.result == 0) {
            EXPECT_EQ(ReadFile(out), kInf);
        } else {
            EXPECT_FALSE(Exists(out)) << "no output, stale or unverified, after a failure";
        }
    }
}

TEST_F(SignedVersion, FailureStepsAreLogged) {
    // The extra certificate joins the signer's own, which makes the two that the log reports.
    const std::string path = SignedFile("signer", {g_pki->CertOf("root")});
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Unsign_using_date(path, Bundle("root")), -2);
    EXPECT_TRUE(log.Contains("Number of certs in " + path + " = 2"));
    EXPECT_TRUE(log.Contains("More than 1 Cert @ DER, can't proceed"));
    EXPECT_EQ(OVRA_Unsign_using_date(dir_ / "absent.der", Bundle("root")), -2);
    EXPECT_TRUE(
        log.Contains("Error: One of the file path does not exists! " + (dir_ / "absent.der")));
}

TEST_F(SignedVersion, UnreadableNotBeforeFails) {
    const std::string path = SignedFile("signer");
    std::string der = ReadFile(path);
    BreakNotBefore(der);
    WriteFile(path, der);
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Unsign_using_date(path, Bundle("root")), -2);
    EXPECT_TRUE(log.Contains("Failed to read date from DER"));
    // No verification time may be logged, which shows that the code did not fall back to another
    // time.
    EXPECT_FALSE(log.Contains("Time used for unsigning"));
}

TEST_F(SignedVersion, VerificationTimeIsUtcWhateverTheZone) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old != nullptr ? old : "";
    // In POSIX notation JST-9 means nine hours ahead of UTC. Read as local time, the signer's
    // notBefore would become 2019-12-31 15:00 UTC, before edge_ca is valid, and verification would
    // fail.
    setenv("TZ", "JST-9", 1);
    tzset();
    const std::string path = SignedFile("edge");
    EXPECT_EQ(OVRA_Unsign_using_date(path, Bundle("edge_ca")), 0);
    // An unset TZ is not the same as an empty one, so the variable is removed again if it was
    // absent.
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(SignedVersion, UnwrapWithProductionBundleFirst) {
    const std::string path = SignedFile("signer");
    // The production bundle comes first and the development bundle second.
    const OVRA_CaBundles bundles{Bundle("root"), Bundle("other")};
    std::string out;
    qel::LogCapture log;
    ASSERT_EQ(OVRA_Unsign_Decrypt(path, out, bundles), 0);
    EXPECT_EQ(out, dir_ / "Version.inf");
    EXPECT_EQ(ReadFile(out), kInf);
    EXPECT_TRUE(log.Contains("Unsigned successfully in the path " + out));
    EXPECT_FALSE(log.Contains("Development Certificate")) << "dev bundle never tried";
}

TEST_F(SignedVersion, UnwrapFallsBackToDevelopmentBundle) {
    const std::string path = SignedFile("signer");
    std::string out;
    {
        // The production bundle does not exist here, so only the development bundle can be used,
        // and one log line shows that it worked at once.
        const OVRA_CaBundles dev_only{dir_ / "no_prod.pem", Bundle("root")};
        qel::LogCapture log;
        ASSERT_EQ(OVRA_Unsign_Decrypt(path, out, dev_only), 0);
        EXPECT_EQ(CountLines(log, "Development Certificate"), 1u);
    }
    {
        // Here the production bundle exists but does not verify the file, so the fallback follows
        // a failed attempt and not a missing file.
        const OVRA_CaBundles wrong_prod{Bundle("other"), Bundle("root")};
        qel::LogCapture log;
        // Cleared so that the path checked below must come from this call.
        out.clear();
        ASSERT_EQ(OVRA_Unsign_Decrypt(path, out, wrong_prod), 0);
        EXPECT_EQ(out, dir_ / "Version.inf");
        EXPECT_TRUE(log.Contains("Unsign unsuccessfully using prod"));
    }
}

TEST_F(SignedVersion, UnwrapRefusals) {
    const std::string path = SignedFile("signer");
    // A marker that all the refusals below must leave alone; it is checked once at the end.
    std::string out = "unchanged";
    {
        // Neither CA issued the signer. The log names each bundle on five lines before the unwrap
        // gives up.
        const OVRA_CaBundles neither{Bundle("other"), Bundle("late_ca")};
        qel::LogCapture log;
        EXPECT_EQ(OVRA_Unsign_Decrypt(path, out, neither), UNSIGN_ERROR);
        EXPECT_EQ(CountLines(log, "Production Certificate"), 5u);
        EXPECT_EQ(CountLines(log, "Development Certificate"), 5u);
        EXPECT_FALSE(Exists(dir_ / "Version.inf"));
    }
    {
        // With no bundle on disk the result has its own code, and no attempt with a certificate is
        // logged.
        const OVRA_CaBundles none{dir_ / "a.pem", dir_ / "b.pem"};
        qel::LogCapture log;
        EXPECT_EQ(OVRA_Unsign_Decrypt(path, out, none), SIGN_CERTS_NOT_PRESENT_ON_LUMO);
        EXPECT_TRUE(log.Contains("Opps....None of the Certificates are found on this LUMO module"));
        EXPECT_FALSE(log.Contains("Production Certificate"));
    }
    const OVRA_CaBundles good{Bundle("root"), Bundle("root")};
    EXPECT_EQ(OVRA_Unsign_Decrypt(dir_ / "missing.der", out, good), VER_UNABLE_TO_FIND_VER_FILE);
    EXPECT_EQ(out, "unchanged");
}

// Archives and .pfx files are handed back under their own path without unwrapping. The other kinds
// listed are refused, among them a.lst.der, because .lst decides before .der does.
TEST_F(SignedVersion, FileKindsDecideTheUnwrap) {
    const OVRA_CaBundles good{Bundle("root"), Bundle("root")};
    const struct {
        const char* name;
        int result;
        bool same_path;
    } cases[] = {
        {"pkg.tar.gz", 0, true},
        {"pkg.tar", 0, true},
        {"keys.pfx", 0, true},
        {"notes.txt", UNSIGN_ERROR, false},
        {"a.lst.der", UNSIGN_ERROR, false},
        {"blob.enc", UNSIGN_ERROR, false},
        {"odl.xml", UNSIGN_ERROR, false},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ / c.name;
        WriteFile(path, "x");
        std::string out;
        EXPECT_EQ(OVRA_Unsign_Decrypt(path, out, good), c.result) << c.name;
        EXPECT_EQ(out == path, c.same_path) << c.name;
    }
}

// The text may stand anywhere in the name, so a.der.tar.gz counts as DER and x.lst.der as LST.
// Letter case matters: c.TAR.GZ is no archive here.
TEST(SecurityType, FirstContainedTextWins) {
    const struct {
        const char* name;
        int kind;
    } cases[] = {
        {"install.lst", OVRA_SECURITY_LST},
        {"x.lst.der", OVRA_SECURITY_LST},
        {"/tmp/Version.der", OVRA_SECURITY_DER},
        {"a.der.tar.gz", OVRA_SECURITY_DER},
        {"b.enc", OVRA_SECURITY_ENC},
        {"c.tar.gz", OVRA_SECURITY_TAR},
        {"c.TAR.GZ", OVRA_SECURITY_OTHER},
        {"d.tar", OVRA_SECURITY_TAR},
        {"e.xml", OVRA_SECURITY_XML},
        {"f.pfx", OVRA_SECURITY_PFX},
        {"Version.inf", OVRA_SECURITY_OTHER},
        {"", OVRA_SECURITY_OTHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OVRA_Get_Security_Type(c.name), c.kind) << c.name;
    }
}

// Two-digit years from 70 on belong to the 1900s and lower ones to the 2000s: 70 gives second 0,
// 69 gives the last second of 2069. 4294967296 is 2 to the power 32, so the result must not be cut
// to 32 bits. Missing seconds or Z, offsets, fractions, days that do not exist and a form that
// does not fit the type are refused.
TEST(Asn1Time, TableOfTimes) {
    const struct {
        int type;
        const char* text;
        int result;
        long long seconds;
    } cases[] = {
        {V_ASN1_UTCTIME, "200101000000Z", 0, 1577836800},
        {V_ASN1_UTCTIME, "700101000000Z", 0, 0},
        {V_ASN1_UTCTIME, "691231235959Z", 0, 3155759999},
        {V_ASN1_UTCTIME, "240229120000Z", 0, 1709208000},
        {V_ASN1_GENERALIZEDTIME, "20200101000000Z", 0, 1577836800},
        {V_ASN1_GENERALIZEDTIME, "21060207062816Z", 0, 4294967296},
        {V_ASN1_UTCTIME, "2001010000Z", -1, 0},
        {V_ASN1_UTCTIME, "200101000000", -1, 0},
        {V_ASN1_UTCTIME, "200101000000+0100", -1, 0},
        {V_ASN1_UTCTIME, "20a101000000Z", -1, 0},
        {V_ASN1_UTCTIME, "201301000000Z", -1, 0},
        {V_ASN1_UTCTIME, "230229000000Z", -1, 0},
        {V_ASN1_UTCTIME, "200101250000Z", -1, 0},
        {V_ASN1_GENERALIZEDTIME, "200101000000Z", -1, 0},
        {V_ASN1_GENERALIZEDTIME, "20200101000000.5Z", -1, 0},
        {V_ASN1_OCTET_STRING, "200101000000Z", -1, 0},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> t(ASN1_STRING_type_new(c.type),
                                                                    ASN1_STRING_free);
        ASSERT_TRUE(t);
        // A length of -1 makes OpenSSL measure the text itself.
        ASSERT_EQ(ASN1_STRING_set(t.get(), c.text, -1), 1);
        // Preset to a value that no row expects, so even the row for second 0 proves that the call
        // wrote the result.
        time_t out = 12345;
        const int rc = GetTimefrmASN1Format(t.get(), out);
        // Any nonzero code counts as failure; the table does not fix which one.
        EXPECT_EQ(rc != 0 ? -1 : 0, c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(static_cast<long long>(out), c.seconds) << c.text;
        }
    }
    time_t out = 0;
    EXPECT_NE(GetTimefrmASN1Format(nullptr, out), 0);
}

TEST(CreateStore, TrustsOnlyWhatLoads) {
    TempDir dir;
    // X509_STORE_free accepts null, so this line holds whether or not a store comes back.
    X509_STORE_free(create_store(nullptr, nullptr));
    EXPECT_EQ(create_store(nullptr, nullptr), nullptr);
    // A file that exists but holds no certificate must give no store, just like an absent file.
    WriteFile(dir / "empty.pem", "no certificate here\n");
    EXPECT_EQ(create_store((dir / "empty.pem").c_str(), nullptr), nullptr);
    EXPECT_EQ(create_store((dir / "absent.pem").c_str(), nullptr), nullptr);
}
