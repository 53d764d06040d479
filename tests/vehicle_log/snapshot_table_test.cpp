// The log stays well-formed UTF-8, valid against its schema, and its body
// decodable, whatever the ECUs answer and whatever texts the ODL carries;
// a save that can't complete leaves no log; the VIN never runs past its 17
// characters.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "platform/bounded_copy.h"
#include "tests/common/test_files.h"
#include "tests/vehicle_log/log_check_support.h"
#include "tests/vehicle_log/snapshot_support.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

using vlog_test::EcuScript;
using vlog_test::LogDocument;
using vlog_test::OdlRow;

class LogTable : public vlog_test::LogWriterTest {
  protected:
    // Every node available with two DTCs; the log and body must be sound and UTF-8.
    void WriteAndCheck(const std::string& odl) {
        // The two DTCs are the ends of the hex forms the schema allows: 1 needs padding to "01" in
        // a node but not in the broadcast list, and FFFFFFFF fills all eight digits.
        ASSERT_EQ(Write(odl, true, {0x00000001, 0xFFFFFFFF}), 0);
        ExpectSound();
        std::string decoded;
        // Python's strict decoding raises an error on the first invalid byte, which gives a
        // nonzero exit status.
        EXPECT_EQ(vlog_test::Python("import sys; open(sys.argv[1], 'rb').read().decode('utf-8')",
                                    {kDilLogFile}, &decoded),
                  0);
    }
};

// Values wrap at 256: Bytes(64, 0, 7) has 259 - 256 = 3 at index 37. Bytes(12, 0x41, 1) spells
// "ABCDEFGHIJKL".
std::vector<uint8_t> Bytes(size_t n, uint8_t first, uint8_t step) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i * step);
    }
    return v;
}

// Every answer under every format: what the log makes of it must parse.
TEST_F(LogTable, EcuAnswersOfAnyContent) {
    // The expected texts show the rules for ASCII: no data reads "Blank", a NUL ends the text, and
    // invalid UTF-8 or control characters turn the whole answer into lower-case hex. Answers with
    // a null expectation must still leave a sound log.
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        const char* ascii;  // the ASCII Response; null: not checked
    } answers[] = {
        {"empty", {}, "Blank"},
        {"4092 data bytes", Bytes(4092, 0x20, 1), nullptr},
        {"binary", Bytes(64, 0, 7), nullptr},
        {"invalid UTF-8", {0xC3, 0x28, 0xA0, 0xA1, 0xFF}, "c328a0a1ff"},
        {"XML specials", {'&', '<', '>', '"', '\'', ']', ']', '>'}, "&<>\"']]>"},
        {"NUL inside", {'A', 'B', 0, 'D'}, "AB"},
        {"control characters", {'A', 0x01, 0x1B, '\n'}, "41011b0a"},
    };
    std::vector<OdlRow> rows;
    EcuScript ecu;
    uint16_t did = 0xF100;
    for (const auto& a : answers) {
        // ASCII has to stay first and the list five long, because the check below finds the ASCII
        // row of answer i at F100 + 5 * i.
        for (const char* format : {"ASCII", "State Encoded", "HEX", "Packeted", ""}) {
            rows.push_back({[](uint16_t d) {
                                char t[5];
                                std::snprintf(t, sizeof(t), "%04X", d);
                                return std::string(t);
                            }(did),
                            format});
            // The DID moves on only after both the row and the script have used it, so each pair
            // of answer and format has its own, from F100 to F122.
            ecu.dids[did++] = a.data;
        }
    }
    // Scripts are keyed by the low byte of the address, here 26 for "726".
    ecus_.SetEcu(0x26, ecu);
    WriteAndCheck(vlog_test::OdlText({"726"}, rows));
    LogDocument log(kDilLogFile);
    for (size_t i = 0; i < sizeof(answers) / sizeof(answers[0]); ++i) {
        if (answers[i].ascii == nullptr) {
            continue;
        }
        char d[5];
        // The XML specials, at index 4, are found under F114.
        std::snprintf(d, sizeof(d), "%04X", static_cast<unsigned>(0xF100 + 5 * i));
        EXPECT_EQ(log.Texts(std::string("//d2p1:DID[@didValue='") + d + "']/d2p1:Response"),
                  std::vector<std::string>{answers[i].ascii})
            << answers[i].what;
    }
}

// Two of the four addresses, "zz" and the empty one, are not hex numbers, yet their nodes are
// expected in the log.
TEST_F(LogTable, OdlTextsOfAnyContent) {
    // The ODL arrives as XML: its texts are whatever that may carry.
    const std::string odl = vlog_test::OdlText({"7D0", "7e0", "zz", ""},
                                               {{"F1&amp;0", "&lt;fmt&gt;"},
                                                {"\xC3\x9C"
                                                 "D",
                                                 "ASCII"}},
                                               "A&amp;B&lt;C&gt;&quot;&#x9;\xE2\x82\xAC");
    EcuScript ecu;
    ecus_.SetEcu(0xE0, ecu);
    WriteAndCheck(odl);
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Count("//p:Node"), 4u);
    // The parser has resolved the entities, so the markup characters compare as themselves. The
    // tab and the three bytes of the euro sign are expected as literal backslash escapes, which
    // keeps the attribute plain ASCII.
    EXPECT_EQ(log.Texts("//p:Node[1]//d2p1:ECUAcronym/@name"),
              std::vector<std::string>{"A&B<C>\"\\x09\\xe2\\x82\\xac"});
    // The parentheses pick the first DID of the whole document; without them, [1] would select the
    // first one under every parent.
    EXPECT_EQ(log.Texts("(//d2p1:DID)[1]/@didValue"), std::vector<std::string>{"F1&0"});
    EXPECT_EQ(log.Texts("(//d2p1:DID)[1]/@didFormat"), std::vector<std::string>{"<fmt>"});
}

TEST_F(LogTable, SixtyFourEcusOfTwentyThreeDids) {
    const std::vector<std::string> addresses = vlog_test::EcuAddresses(64);
    EcuScript ecu;
    for (const OdlRow& r : vlog_test::ReferenceRows()) {
        // The bytes 41 to 4C read "ABCDEFGHIJKL" as ASCII, the text that a query below looks for.
        ecu.dids[static_cast<uint16_t>(std::stoul(r.did, nullptr, 16))] = Bytes(12, 0x41, 1);
    }
    for (int i = 0; i < 64; ++i) {
        // Follows the numbering of EcuAddresses, D0 for index 0 and then the index itself, so each
        // node in the ODL has an ECU behind it.
        ecus_.SetEcu(static_cast<uint8_t>(i == 0 ? 0xD0 : i), ecu);
    }
    WriteAndCheck(vlog_test::OdlText(addresses, vlog_test::ReferenceRows()));
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Count("//p:Node"), 64u);
    EXPECT_EQ(log.Count("//d2p1:DID"), 64u * 23u);
    EXPECT_EQ(log.Count("//d2p1:DID[d2p1:Response='ABCDEFGHIJKL']"), 64u * 6u);
    // Of the 64 nodes, just one may carry the general information.
    EXPECT_EQ(log.Count("//d2p1:AdditionalAttributes"), 1u);
}

TEST_F(LogTable, UnsupportedDidsAndSilentEcus) {
    ecus_.SetEcu(0x11, EcuScript());  // every DID answered negatively
    ecus_.SetEcu(0x12, EcuScript::Status2());
    ecus_.SetEcu(0x13, EcuScript::Silent());
    WriteAndCheck(vlog_test::OdlText({"711", "712", "713"}, vlog_test::ReferenceRows()));
    LogDocument log(kDilLogFile);
    // A negative answer, a reported failure and plain silence must look the same in the log: all 3
    // * 23 = 69 DIDs are present and read "Blank".
    EXPECT_EQ(log.Count("//d2p1:DID[d2p1:Response='Blank']"), 3u * 23u);
}

// A save the file system can't hold must not leave a log to post.
TEST_F(LogTable, ASaveThatCantCompleteLeavesNoLog) {
    // A complete log is written first, so the failing save below has an older one that must
    // disappear too.
    ASSERT_EQ(Write(vlog_test::OdlText({"7D0"}, vlog_test::ReferenceRows()), false), 0);
    ASSERT_TRUE(qel_test::Exists(kDilLogFile));
    // Files can't grow beyond 2 KiB from here: the log does not fit.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not raise a lowered hard limit.
    small.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit is restored. An ASSERT failing in
    // between would leave the test and leave the small limit on the whole process.
    const int result = OVRA_CreateDIL(&tree_);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(result, -2);
    EXPECT_FALSE(qel_test::Exists(kDilLogFile));
    EXPECT_FALSE(qel_test::Exists(kDilBodyFile));
    EXPECT_FALSE(qel_test::Exists(kDilLogTempFile));
}

TEST_F(LogTable, AVinWithoutTerminatorIsCutToItsLength) {
    // Overwrites the VIN that SetUp stored and fills the array to its last byte, so no terminator
    // bounds a read; the writer has to stop at 17 characters by itself.
    std::memset(vindata, 'A', sizeof(vindata));
    ASSERT_EQ(Write(vlog_test::OdlText({"7D0"}, vlog_test::ReferenceRows()), false), 0);
    LogDocument log(kDilLogFile);
    EXPECT_EQ(log.Texts("/p:OTAModuleSnapShot/p:VIN"),
              std::vector<std::string>{std::string(17, 'A')});
    const auto blob = log.Texts("//d2p1:LumoData");
    ASSERT_EQ(blob.size(), 1u);
    // The blob is base64 around encrypted text, which the fixture's certificate can decrypt. Its
    // second line holds the VIN, so the cut is checked there as well as in the XML.
    const auto lines = vlog_test::Lines(cert_.Decrypt(vlog_test::Base64Decode(blob[0])));
    // An ASSERT, because the next line indexes the vector.
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::string(17, 'A'));
}

}  // namespace
