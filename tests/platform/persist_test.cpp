// Immediately persisted records: stored before the publication returns, read
// back whole or not at all, across kills of the writer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/np_store.h"
#include "platform/qel_framework.h"
#include "platform/qel_notify.h"
#include "tests/platform/peer_process_support.h"
#include "tests/platform/qel_test_support.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"

namespace {

// Opens a sender for this one publication and hands back the status unchanged, so that tests can
// check refusals as well as successes.
eQelStatus Publish(const char* name, const void* data, uint32_t size) {
    McHandle np = McOpenSender("KX_NPPService");
    EXPECT_NE(np, nullptr);
    const eQelStatus st = NPPublishNotification(np, "USBUPDT_MID", name, data, size);
    McClose(np);
    return st;
}

// Counts the directory entries with ".tmp." in their name, the traces of writes that did not
// finish. A folder that cannot be opened counts as zero.
size_t LeftOverFiles() {
    size_t n = 0;
    DIR* d = ::opendir(qel::kPersistDir);
    if (d == nullptr) {
        return 0;
    }
    while (dirent* e = ::readdir(d)) {
        n += std::strstr(e->d_name, ".tmp.") != nullptr ? 1 : 0;
    }
    ::closedir(d);
    return n;
}

TEST(Persistence, RecordIsOnDiskWhenThePublicationReturnsAndReadsBackOnlyWhole) {
    QUARV_REQUIRE_UNITROOT();
    qeltest::MainDispatcher main("PersistHost");
    uint8_t record[16];
    for (uint8_t i = 0; i < 16; ++i) {
        // Gives 1, 8, 15 and so on up to 15 * 7 + 1 = 106: sixteen different values, none zero, so
        // a shifted, repeated or zeroed byte shows in the comparison.
        record[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    ASSERT_EQ(QelNPRegisterImmediatePersistNotification(main.Handle(), "Test/Rec01", 16, 1), 0);
    ASSERT_EQ(Publish("Test/Rec01", record, 16), 0);
    // The slash of the name is stored as %2F, which keeps the record a single file in the folder
    // instead of a path into a subfolder.
    EXPECT_TRUE(qel_test::Exists("/var/lib/qel/persist/Test%2FRec01"));

    uint8_t back[16] = {};
    EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/Rec01", back, 16,
                                              QEL_NP_CATEGORY_DEFAULT),
              0);
    EXPECT_EQ(std::memcmp(back, record, 16), 0);
    uint8_t other[8];
    // The fill value makes a write visible: a refused read must leave the caller's buffer as it
    // was.
    std::memset(other, 0xEE, sizeof(other));
    EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/Rec01", other, 8, 1),
              QEL_STATUS_INVALID_ARGUMENT)
        << "a record of another size is not this record";
    EXPECT_EQ(other[0], 0xEE);
    EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/NoRecord", back, 16, 1),
              QEL_STATUS_NOT_FOUND);

    // One byte more than the 16 registered above. The read that follows must still find the
    // earlier record, so the refusal has to come before the stored file is touched.
    const uint8_t tooBig[17] = {};
    EXPECT_EQ(Publish("Test/Rec01", tooBig, 17), QEL_STATUS_TOO_LARGE);
    EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/Rec01", back, 16, 1), 0);
    EXPECT_EQ(std::memcmp(back, record, 16), 0) << "a refused publication leaves the record";
}

TEST(Persistence, CategoryIsStoredWithTheRecord) {
    QUARV_REQUIRE_UNITROOT();
    qeltest::MainDispatcher main("CategoryHost");
    // A category can be set only for a registered name, so the registration has to come before the
    // setter, and both before the publication that stores them.
    EXPECT_EQ(QelNPSetPersistentNotfnType(main.Handle(), "Test/Unknown", 16), QEL_STATUS_NOT_FOUND);
    ASSERT_EQ(QelNPRegisterImmediatePersistNotification(main.Handle(), "Test/Rec03", 8, 1), 0);
    ASSERT_EQ(QelNPSetPersistentNotfnType(main.Handle(), "Test/Rec03", QEL_NP_CATEGORY_FACTORY), 0);
    const uint64_t v = 0x1122334455667788ULL;
    ASSERT_EQ(Publish("Test/Rec03", &v, 8), 0);
    qel::StoredValue stored;
    // Looks at the stored form directly, because the public read returns the data but not the
    // category or kind.
    ASSERT_TRUE(qel::LoadValue("Test/Rec03", &stored));
    EXPECT_EQ(stored.category, QEL_NP_CATEGORY_FACTORY);
    EXPECT_EQ(stored.kind, qel::kStoredRecord);
    uint64_t back = 0;
    EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/Rec03", &back, 8,
                                              QEL_NP_CATEGORY_FACTORY),
              0);
    EXPECT_EQ(back, v);
}

TEST(Persistence, DamagedFileReadsAsNoData) {
    QUARV_REQUIRE_UNITROOT();
    qeltest::MainDispatcher main("DamageHost");
    ASSERT_EQ(QelNPRegisterImmediatePersistNotification(main.Handle(), "Test/Good", 32, 1), 0);
    ASSERT_EQ(QelNPRegisterImmediatePersistNotification(main.Handle(), "Test/Victim", 32, 1), 0);
    const std::string value(32, 'v');
    ASSERT_EQ(Publish("Test/Good", value.data(), 32), 0);
    // A genuine file is the template for the damaged ones. The size check shows that it is the
    // header plus the 32 data bytes and nothing else, so back() below is a data byte.
    const std::string good = qel_test::ReadFile(qel::StoredPath("Test/Good"));
    ASSERT_EQ(good.size(), sizeof(qel::StoredHeader) + 32);

    struct Damage {
        const char* what;
        std::string content;
    };
    std::string flippedData = good;
    flippedData.back() ^= 0x01;
    std::string flippedHeader = good;
    flippedHeader[8] ^= 0x10;  // the category
    std::string longer = good + "x";
    // The list includes the untouched file of Test/Good. Its content is consistent in itself, yet
    // it must be refused under the path of Test/Victim, so a check of the content without the name
    // would not be enough.
    const Damage damages[] = {
        {"empty", ""},
        {"header cut", good.substr(0, 20)},
        {"data cut", good.substr(0, good.size() - 1)},
        {"data bit flipped", flippedData},
        {"header bit flipped", flippedHeader},
        {"trailing byte", longer},
        {"record of another name", good},
        {"garbage", std::string(sizeof(qel::StoredHeader) + 32, '\x5a')},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        qel_test::WriteFile(qel::StoredPath("Test/Victim"), d.content);
        char buf[32];
        // The buffer is filled afresh in each pass, so that data copied out before the damage was
        // noticed would show up as a change from 'k'.
        std::memset(buf, 'k', sizeof(buf));
        EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/Victim", buf, 32, 1),
                  QEL_STATUS_NOT_FOUND);
        EXPECT_EQ(std::string(buf, 32), std::string(32, 'k'));
    }
    ASSERT_EQ(Publish("Test/Victim", value.data(), 32), 0) << "a damaged file is replaced";
    char buf[32];
    EXPECT_EQ(NPSynchronousReadPersistentData("USBUPDT_MID", "Test/Victim", buf, 32, 1), 0);
}

// The writer publishes records of 1, 2, 3, ... (every word of a record holds
// its number) and is killed at random moments. After each kill the record
// holds, whole, the last number whose publication returned or the next one.
TEST(Persistence, RecordSurvivesAKillOfTheWriterAtAnyMoment) {
    QUARV_REQUIRE_UNITROOT();
    const char* kName = "Test/KillRecord";
    const uint32_t kSize = qel::kNpMaxData;  // large, so kills land inside writes
    // The fixed seed repeats the same series of pauses in each run; where a kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pause(0, 25);
    // The loop ends after 40 rounds or 20 seconds, whichever comes first. The time is looked at
    // between rounds, so a round that has begun is finished.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint32_t last = 0;  // last number whose publication returned
    int rounds = 0;
    int killedInFlight = 0;
    for (; rounds < 40 && std::chrono::steady_clock::now() < until; ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        qeltest::PeerProcess writer(qeltest::PlatformPeerPath(), {"quarv_platformpeer", "persist",
                                                                  kName, std::to_string(kSize)});
        ASSERT_TRUE(writer.Running());
        std::string line;
        ASSERT_TRUE(writer.ReadLine(&line));
        ASSERT_EQ(line.rfind("ready ", 0), 0u) << line;
        const uint32_t start = static_cast<uint32_t>(std::stoul(line.substr(6)));
        // The writer reports the number it found on disk. That number becomes the base for the
        // acknowledgements: after "ready 7" the first one must be 8.
        ASSERT_TRUE(start == last || start == last + 1)
            << "restart read " << start << " after " << last;
        last = start;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
        writer.Kill(SIGKILL);
        // Here -1 is the expected result, since the writer dies by the signal. Waiting before
        // draining the pipe means that the writer can add no more output while its lines are
        // counted.
        EXPECT_EQ(writer.Wait(), -1);
        // These lines were already in the pipe when the writer died. Each is the number of a
        // publication that returned, so last rises by one per line.
        for (const std::string& l : writer.RestOfOutput()) {
            ASSERT_NE(l.rfind("failed", 0), 0u) << l;
            const uint32_t acked = static_cast<uint32_t>(std::stoul(l));
            ASSERT_EQ(acked, last + 1) << "acknowledged in order";
            last = acked;
        }
        std::vector<uint32_t> record(kSize / 4);
        const eQelStatus st = NPSynchronousReadPersistentData("USBUPDT_MID", kName, record.data(),
                                                              kSize, QEL_NP_CATEGORY_DEFAULT);
        // A missing record is acceptable only while no number has been acknowledged. Later it
        // would be a lost record, and the assertion below fails.
        if (last == 0 && st == QEL_STATUS_NOT_FOUND) {
            continue;  // killed before the first record was stored
        }
        ASSERT_EQ(st, 0);
        const uint32_t v = record[0];
        // The words of a record are all equal by construction, so one that differs from the first
        // reveals a partly replaced record.
        for (size_t i = 1; i < record.size(); ++i) {
            ASSERT_EQ(record[i], v) << "word " << i << ": a mix of two records";
        }
        // With 7 as the last acknowledged number, the record may hold 7, or 8 if the kill came
        // after the store but before the line for 8 was written. A 6 would be a lost record, and a
        // 9 would have skipped an acknowledgement.
        ASSERT_TRUE(v == last || v == last + 1) << "read " << v << " after " << last;
        killedInFlight += v == last + 1 ? 1 : 0;
        // The number on disk is the new base, even if it was never acknowledged, because the next
        // writer starts from it.
        last = v;
    }
    EXPECT_GT(last, 0u) << "some records were written in " << rounds << " rounds";
    RecordProperty("rounds", rounds);
    RecordProperty("killed_after_store_before_return", killedInFlight);

    // The temporary files of killed writers are cleaned by the next writer.
    qeltest::MainDispatcher main("KillCleaner");
    // This process has not registered the name yet; the earlier registrations were made in the
    // killed writers.
    ASSERT_EQ(QelNPRegisterImmediatePersistNotification(main.Handle(), kName, kSize, 1), 0);
    // Continues the numbering, so the final record has the same form as the writer's own. Its
    // publication must succeed before the leftovers are counted.
    std::vector<uint32_t> record(kSize / 4, last + 1);
    ASSERT_EQ(Publish(kName, record.data(), kSize), 0);
    EXPECT_EQ(LeftOverFiles(), 0u);
}

}  // namespace
