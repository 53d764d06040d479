// The diagnostic routines of quarv under the simulator: the diagnostic
// service asks for every routine of the unit's table and holds each answer
// against its own length table; expected values are computed here from the
// unit's files with Python's CRC-32 and raw reads of the flash device.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/mmcfg.h"
#include "tests/common/test_files.h"
#include "tests/e2e/diag_unit_support.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/diag_service.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;
using namespace diag_e2e;
using e2e::kWait;

namespace {

constexpr uint32_t kOk = 0;
// The status of a refused or failed routine. Such an answer still has the routine's full length,
// with zeros for data.
constexpr uint32_t kFailed = 128;

// Images of the checksum routine, one per size class of the block reads.
struct Image {
    // The byte routine 31 is asked with. It also seeds the file's content, so the images differ in
    // more than size.
    uint32_t type;
    const char* path;
    const char* partNumber;
    const char* recordType;
    size_t size;
};
// Empty, below one KiB, 3145745 bytes (17 past a whole MiB) and exactly 5242880 bytes. These reach
// a read loop that gets nothing, a single short read, a short last read and an even end.
const Image kImages[] = {
    {2, "/fs/images/gracenotes.img", "QPN-GN-1", "Gracenotes", 0},
    {4, "/fs/images/voice.img", "QPN-VO-1", "Voice", 1000},
    {5, "/fs/images/voice_nav.img", "QPN-NV-1", "Nav_Voice", 3 * 1024 * 1024 + 17},
    {6, "/fs/images/map.img", "QPN-MAP-1", "Map", 5 * 1024 * 1024},
};
constexpr const char* kMapExt = "/fs/images/map_ext.img";  // type 7, not on the unit

// Repeatable content from a linear congruential generator; unsigned overflow wraps by definition.
// The byte is taken from bits 16 to 23 because the lowest bits of such a generator repeat after
// few steps.
std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// SetUp only prepares files, flash and store; a test starts the unit itself with StartAwake. That
// leaves room to change files before the unit runs, as the test without a version does.
class DiagRoutines : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallRecord("LU5T-APP-77", "LUMO3_24.1.7", "Application");
        for (const Image& i : kImages) {
            InstallRecord(i.partNumber, "1.0", i.recordType);
            qel_test::WriteFile(i.path, Pattern(i.size, i.type));
        }
        // These sixteen and the four images make twenty records besides the application, more than
        // the sixteen slots of one part number answer, so the second answer is needed too.
        for (int n = 1; n <= 16; ++n) {
            InstallRecord("QPN-UT-" + std::to_string(100 + n), "2.0", "Utility");
        }
        provision_ = ProvisionData(7);
        ASSERT_TRUE(qel_test::WriteStoreBytes(kProvisionDataOffset, provision_));
        ASSERT_TRUE(SetProvisioned(1, 1));
        // The active application partition holds more than zeros.
        qel_test::WriteFile("/tmp/apps_head", Pattern(300000, 3));
        // conv=notrunc writes over the start and leaves what lies behind it in place.
        ASSERT_EQ(qel_test::Run({"dd", "if=/tmp/apps_head", "of=/dev/hd0t177", "conv=notrunc",
                                 "status=none"}),
                  0);
    }
    void TearDown() override {
        // Runs before sim_ is destroyed, so the journal and the unit's log can still be read.
        if (HasFailure()) {
            for (const auto& m : sim_.GetJournal().All()) {
                std::printf("%s\n", m.Describe().c_str());
            }
            std::printf("%s\n", sim_.UnitLog().c_str());
        }
    }
    void StartAwake() {
        ASSERT_TRUE(sim_.Start()) << sim_.Error();
        // Requests go out only after the unit has reported that its wake-up is complete.
        ASSERT_TRUE(sim_.WaitFor(
            Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete), kWait));
    }
    // The answer to `id`; checks the service found its length right and that
    // it answered the request asked.
    SimMessage Answer(uint32_t id, const std::vector<uint8_t>& data = {}) {
        const auto m = tester_.Ask(id, data);
        EXPECT_TRUE(m) << "no answer to " << id;
        // EXPECT_TRUE goes on after a failure, so an absent answer must be caught before it is
        // dereferenced.
        if (!m) {
            return SimMessage{};
        }
        EXPECT_TRUE(m->sizeOk) << m->Describe();
        EXPECT_EQ(m->Field("check"), "ok") << id;
        EXPECT_EQ(m->Field("answers_request"), "1") << id;
        EXPECT_EQ(m->Field("routineId"), std::to_string(id));
        return *m;
    }
    void ExpectAnswer(uint32_t id, uint32_t status, const std::vector<uint8_t>& data,
                      const std::vector<uint8_t>& request = {}) {
        SCOPED_TRACE("routine " + std::to_string(id));
        const SimMessage m = Answer(id, request);
        EXPECT_EQ(m.Field("status"), std::to_string(status));
        EXPECT_EQ(AnswerData(m), data);
        // A DID's answer doesn't come under the id that was asked, so the command is worked out
        // from the id.
        EXPECT_EQ(m.command, AnswerCommand(id));
    }
    // Routine 31 answers eight bytes: the CRC low byte first, then four zeros. 0xFFFFFFFF becomes
    // FF FF FF FF 00 00 00 00.
    static std::vector<uint8_t> Checksum31(int64_t crc) {
        std::vector<uint8_t> d = Le32(static_cast<uint32_t>(crc));
        d.resize(8, 0);
        return d;
    }

    Scenario sim_{QuarvOptions()};
    // Holds the address of sim_, so it is declared after it.
    Tester tester_{&sim_};
    std::vector<uint8_t> provision_;
};

TEST_F(DiagRoutines, EveryRoutineIsAnsweredWithItsLengthCommandAndTransaction) {
    StartAwake();
    // The record installed in SetUp says LUMO3_24.1.7; the answers carry only what follows the
    // underscore, filled with zeros to 24 or 32 bytes.
    const std::vector<uint8_t> version24 = Text("24.1.7", 24);
    ExpectAnswer(17, kOk, version24);
    ExpectAnswer(19, kOk, version24);
    ExpectAnswer(173, kOk, Text("24.1.7", 32));
    ExpectAnswer(174, kOk, Text("LU5T-APP-77", 24));
    // The ESN is the provision block from byte 128 to its end, filled with zeros to the 16 bytes
    // of the answer.
    std::vector<uint8_t> esn(provision_.begin() + 128, provision_.end());
    esn.resize(16, 0);
    ExpectAnswer(190, kOk, esn);
    ExpectAnswer(32, kOk,
                 Le32(static_cast<uint32_t>(qel_test::ComplementedCrc32OfBytes(provision_))));

    // The part numbers of the twenty records that are not the application,
    // sixteen in the first answer and four in the second.
    std::set<std::string> parts;
    size_t filled[2] = {0, 0};
    for (uint32_t id : {148u, 149u}) {
        const SimMessage m = Answer(id);
        EXPECT_EQ(m.Field("status"), "0");
        const std::vector<uint8_t> list = AnswerData(m);
        ASSERT_EQ(list.size(), 384u);
        for (size_t slot = 0; slot < 16; ++slot) {
            const std::string part = ReadText(list, slot * 24, 24);
            if (!part.empty()) {
                parts.insert(part);
                // Index 0 counts the slots used in the answer to 148, index 1 those in the answer
                // to 149.
                ++filled[id - 148];
            }
        }
    }
    EXPECT_EQ(filled[0], 16u);
    EXPECT_EQ(filled[1], 4u);
    // Twenty filled slots and twenty different numbers: no record is listed twice across the two
    // answers.
    EXPECT_EQ(parts.size(), 20u);
    EXPECT_EQ(parts.count("LU5T-APP-77"), 0u);

    // 146 on a provisioned unit: refused, nothing changed.
    ExpectAnswer(146, kFailed, {});
    EXPECT_EQ(qel_test::ReadStoreBytes(kProvFlagOffset, 1), std::vector<uint8_t>{1});

    // 33 with the whole block, then the CRC of what it stored.
    const std::vector<uint8_t> next = ProvisionData(8);
    // Comes after the checks of 190 and 32 above, which compare with the block this request
    // replaces.
    ExpectAnswer(33, kOk, {}, next);
    EXPECT_EQ(qel_test::ReadStoreBytes(kProvisionDataOffset, kProvisionDataBytes), next);
    ExpectAnswer(32, kOk, Le32(static_cast<uint32_t>(qel_test::ComplementedCrc32OfBytes(next))));
}

TEST_F(DiagRoutines, ChecksumsOfEveryTypeAreTheComplementOfPythonsCrc32) {
    StartAwake();
    uint8_t ifsSlot = 'A';
    {
        qel::BootState state;
        // The active slot is read from the boot state, so the test holds whichever slot the unit
        // runs from.
        qel::ReadBootState(&state);
        ifsSlot = static_cast<uint8_t>(state.active);
    }
    struct Case {
        uint32_t type;
        std::string path;
    };
    std::vector<Case> cases = {{1, qel::kMloPath},
                               {8, qel::IfsImagePath(static_cast<char>(ifsSlot))},
                               {3, "/dev/hd0t177"}};
    for (const Image& i : kImages) {
        cases.push_back({i.type, i.path});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " " + c.path);
        // Negative when the file can't be read, which is why the CRC is held in 64 bits.
        const int64_t crc = qel_test::ComplementedCrc32OfFile(c.path);
        ASSERT_GE(crc, 0);
        ExpectAnswer(31, kOk, Checksum31(crc), {static_cast<uint8_t>(c.type)});
    }
    // The CRC-32 of no bytes is 0, and its complement is 0xFFFFFFFF.
    EXPECT_EQ(qel_test::ComplementedCrc32OfFile("/fs/images/gracenotes.img"), 0xFFFFFFFF)
        << "an empty file leaves the start value";
    // 178 is the active application partition whatever its data holds.
    const int64_t apps = qel_test::ComplementedCrc32OfFile("/dev/hd0t177");
    ExpectAnswer(178, kOk, Le32(static_cast<uint32_t>(apps)), {6});
    // No such image, no such type: 128 and zeros.
    ASSERT_FALSE(qel_test::Exists(kMapExt));
    // 7 is a known type whose image is missing; 0 and 9 lie on either side of the types 1 to 8.
    for (uint8_t type : {7, 0, 9}) {
        ExpectAnswer(31, kFailed, std::vector<uint8_t>(8, 0), {type});
    }

    // The cache files hold what was computed, and the next answers come from them.
    const std::string map = qel_test::ReadFile("/fs/rwdata/.chksum/map.cksum");
    char line[64];
    std::snprintf(
        line, sizeof(line), "Checksum = 0x%llx\n",
        static_cast<unsigned long long>(qel_test::ComplementedCrc32OfFile("/fs/images/map.img")));
    // Size is the image's 5 * 1024 * 1024 bytes. The application's file below has Size 0 and names
    // its device instead.
    EXPECT_EQ(map, std::string("Varnek Part Number = QPN-MAP-1\n") + line + "Size = 5242880\n");
    const std::string appsFile = qel_test::ReadFile("/fs/rwdata/.chksum/apps.cksum");
    EXPECT_NE(appsFile.find("Varnek Part Number = LU5T-APP-77\n"), std::string::npos) << appsFile;
    EXPECT_NE(appsFile.find("Size = 0\n"), std::string::npos) << appsFile;
    EXPECT_NE(appsFile.find("Device = /dev/hd0t177\n"), std::string::npos) << appsFile;
    // Remembers the log so far, so that the searches below see only lines written for the two
    // repeated requests.
    const std::string before = sim_.UnitLog();
    ExpectAnswer(31, kOk, Checksum31(qel_test::ComplementedCrc32OfFile("/fs/images/map.img")), {6});
    ExpectAnswer(178, kOk, Le32(static_cast<uint32_t>(apps)));
    const std::string after = sim_.UnitLog().substr(before.size());
    EXPECT_NE(after.find("SWHOOK::CRC for partition type 6 is 0x"), std::string::npos);
    EXPECT_NE(after.find("SWHOOK::CRC for partition type 3 is 0x"), std::string::npos);
    EXPECT_EQ(after.find("The partition CRC value is"), std::string::npos) << "nothing read again";
}

TEST_F(DiagRoutines, TheApplicationChecksumFollowsThePartitionThatRuns) {
    StartAwake();
    const int64_t a = qel_test::ComplementedCrc32OfFile("/dev/hd0t177");
    ExpectAnswer(178, kOk, Le32(static_cast<uint32_t>(a)));
    // The other partition of the pair, same part number, other bytes; it runs
    // after the next boot.
    qel_test::WriteFile("/tmp/apps_b", Pattern(70000, 11));
    ASSERT_EQ(
        qel_test::Run({"dd", "if=/tmp/apps_b", "of=/dev/hd0t178", "conv=notrunc", "status=none"}),
        0);
    const int64_t b = qel_test::ComplementedCrc32OfFile("/dev/hd0t178");
    // With equal checksums the test could not tell an answer for the new partition from the stored
    // one for the old.
    ASSERT_NE(a, b);
    ASSERT_EQ(mmc_toggle_apps_ifs(), 0);
    // Taken before the reboot; without it the wake-up message of the first start would end the
    // wait at once.
    const uint64_t mark = sim_.Mark();
    ASSERT_TRUE(sim_.Reboot());
    ASSERT_TRUE(sim_.WaitFor(Received(PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete),
                             kWait, mark));
    // The part number is unchanged, so an answer stored for hd0t177 must not be given for hd0t178.
    // The Device line in the cache file tells the two apart.
    ExpectAnswer(178, kOk, Le32(static_cast<uint32_t>(b)));
    EXPECT_NE(qel_test::ReadFile("/fs/rwdata/.chksum/apps.cksum").find("Device = /dev/hd0t178\n"),
              std::string::npos);
}

TEST_F(DiagRoutines, ProvisionDataIsStoredOnlyAsAWholeBlock) {
    StartAwake();
    // Nothing, far too little, one byte below and one above the whole block of 136, and the
    // fullest record. The store is read after each, so a partial write would show.
    for (size_t length :
         {size_t{0}, size_t{1}, size_t{10}, size_t{135}, size_t{137}, size_t{4062}}) {
        SCOPED_TRACE(length);
        ExpectAnswer(33, kFailed, {}, std::vector<uint8_t>(length, 0x5A));
        EXPECT_EQ(qel_test::ReadStoreBytes(kProvisionDataOffset, kProvisionDataBytes), provision_);
    }
    ExpectAnswer(32, kOk,
                 Le32(static_cast<uint32_t>(qel_test::ComplementedCrc32OfBytes(provision_))));
}

TEST_F(DiagRoutines, AStoreThatCantBeReadAnswers128) {
    StartAwake();
    // Broken only after the unit is up, so the routines meet the fault and not the start.
    ASSERT_TRUE(BreakStore());
    ExpectAnswer(32, kFailed, std::vector<uint8_t>(4, 0));
    ExpectAnswer(33, kFailed, {}, ProvisionData(9));
    ExpectAnswer(146, kFailed, {});
    EXPECT_EQ(sim_.UnitLog().find("Subscribed with Callbacks wifiClientNotificationHandlers"),
              std::string::npos)
        << "the Wi-Fi client was started";
    // The checks since BreakStore are EXPECTs, which go on after a failure, so the store is
    // restored even when one of them fails.
    ASSERT_TRUE(RestoreStore());
}

TEST_F(DiagRoutines, WithoutAVersionTheVersionRoutinesAnswer128OrNothing) {
    ::unlink("/fs/rwdata/.Version/LU5T-APP-77_Version.inf");
    ::unlink("/fs/mp/Version.inf");
    // The version files are removed before the unit starts, so it can't have read them earlier.
    StartAwake();
    ExpectAnswer(19, kFailed, std::vector<uint8_t>(24, 0));
    ExpectAnswer(17, kFailed, std::vector<uint8_t>(24, 0));
    // 173 and 174 are not answered; a later request of the same service shows
    // they were handled.
    const uint8_t t173 = tester_.NextTransaction();
    const uint8_t t174 = tester_.NextTransaction();
    PeerContext ctx = sim_.Context(DiagServicePeer::kQueue);
    // Sent directly and not through Answer, which would wait for a reply and report its absence as
    // a failure.
    ASSERT_TRUE(sim_.Peer<DiagServicePeer>()->Request(ctx, 173, t173));
    ASSERT_TRUE(sim_.Peer<DiagServicePeer>()->Request(ctx, 174, t174));
    Answer(148);
    EXPECT_FALSE(tester_.AnswerWith(t173));
    EXPECT_FALSE(tester_.AnswerWith(t174));
}

}  // namespace
