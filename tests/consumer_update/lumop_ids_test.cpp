// Message-id counters: how a pair advances, that concurrent advances lose
// nothing, and that the published pair is what the next process reads back.
#include "consumer_update/lumop_ids.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame/ovra_msg_ids.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "platform/kxlog.h"
#include "platform/np_store.h"
#include "platform/qel_framework.h"
#include "platform/qel_notify.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "tests/platform/unitroot_support.h"

// Found by argument lookup from GoogleTest's assertions: the pair's namespace.
static bool operator==(const OVRA_LumoPIds& a, const OVRA_LumoPIds& b) {
    // Both halves must match, so a right module id with a wrong server id still fails a check.
    return a.module_id == b.module_id && a.server_id == b.server_id;
}

// Lets a failed assertion print the two numbers, such as {42, 7}, instead of raw bytes.
static std::ostream& operator<<(std::ostream& os, const OVRA_LumoPIds& ids) {
    return os << "{" << ids.module_id << ", " << ids.server_id << "}";
}

namespace {

constexpr uint32_t kMax = 0xFFFFFFFFu;
// Must stay equal to the suite and test name of the disabled test below. If they drift apart the
// filter selects nothing, no id line is printed, and StartNextProcess reports that the process
// didn't run.
constexpr const char* kChildTest = "LumoPIdsNextProcess.DISABLED_ReadsBothPairsBack";
// These prefixes mark the lines the started process prints for its parent, so they can be picked
// out of GoogleTest's own output.
constexpr const char* kChildIdsTag = "LUMOP_IDS ";
constexpr const char* kChildLogTag = "LUMOP_LOG ";

// Counts lines and not occurrences: a line holding the text twice counts once. Tests use it to
// require exactly one publication where a plain search would accept several.
size_t CountLines(const qel::LogCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// Any selector other than the vehicle log maps to the status pair's notification, the same rule
// the counters follow.
const char* NameOf(int which) {
    return which == kLumoPIdsVehicleLog ? NTFY_OVRA_LUMOP_MIDSID : NTFY_OVRA_LUMOP_SM_MIDSID;
}

// Both pairs start from the unit's defaults in every test.
class LumoPIds : public testing::Test {
  protected:
    // The counters belong to the process and outlive a test, so they are put back explicitly. A
    // default-constructed pair is {0, 2}.
    void SetUp() override {
        OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, OVRA_LumoPIds());
        OVRA_Set_LumoP_IDs(kLumoPIdsStatus, OVRA_LumoPIds());
    }
    // Resets again afterwards, so tests outside this fixture in the same process don't inherit
    // changed ids.
    void TearDown() override { SetUp(); }
};

TEST_F(LumoPIds, StartAsZeroAndTwo) {
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog), (OVRA_LumoPIds{0, 2}));
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{0, 2}));
}

// Runs one table through the pure function LumoPNextIds and then through the stored counters,
// which must agree. The stored call must also leave the other pair alone, publish once under the
// right name and log the new values.
TEST_F(LumoPIds, AdvanceAsTheArgumentsAndTheStoredIdSay) {
    struct Case {
        const char* what;
        int which;
        OVRA_LumoPIds stored;
        uint32_t moduleId;
        uint32_t serverId;
        OVRA_LumoPIds expected;
    };
    // The new module id is the argument plus one, unless the stored id is already the maximum,
    // which gives 1 whatever the argument. So stored 5 with argument 41 gives 42, while stored 3
    // with the maximum as argument wraps to 0. The server id is always the argument's.
    const Case cases[] = {
        {"first vehicle log", 0, {0, 2}, 0, 2, {1, 2}},
        {"first status message", 1, {0, 2}, 0, 2, {1, 2}},
        {"current pair", 0, {7, 9}, 7, 9, {8, 9}},
        {"cloud's id list", 0, {5, 2}, 41, 7, {42, 7}},
        {"cloud's id list, status pair", 1, {5, 2}, 41, 7, {42, 7}},
        {"last id before the wrap", 0, {kMax - 1, 3}, kMax - 1, 3, {kMax, 3}},
        {"stored last id wraps to 1", 0, {kMax, 3}, kMax, 3, {1, 3}},
        {"stored last id wraps whatever the argument", 1, {kMax, 3}, 17, 4, {1, 4}},
        {"argument's last id is u32 arithmetic", 0, {3, 2}, kMax, 5, {0, 5}},
        {"server id is taken over", 1, {10, 2}, 10, 0, {11, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LumoPNextIds(c.stored, c.moduleId, c.serverId), c.expected);

        const int other = c.which == 0 ? 1 : 0;
        // Values that appear in no case, so a write to the wrong pair can't pass unnoticed.
        const OVRA_LumoPIds untouched{123, 456};
        OVRA_Set_LumoP_IDs(c.which, c.stored);
        OVRA_Set_LumoP_IDs(other, untouched);
        // Capturing starts after both pairs are set, so the counts below cover the increment
        // alone.
        qel::LogCapture log;
        EXPECT_EQ(OVRA_Incrmnt_LumoP_ModID_SerVerID(c.moduleId, c.serverId, c.which), c.expected);
        EXPECT_EQ(OVRA_Get_LumoP_IDs(c.which), c.expected);
        EXPECT_EQ(OVRA_Get_LumoP_IDs(other), untouched);
        EXPECT_EQ(CountLines(log, std::string("NPPublishNotification ") + NameOf(c.which)), 1u);
        EXPECT_EQ(CountLines(log, std::string("NPPublishNotification ") + NameOf(other)), 0u);
        const std::string text =
            std::string(c.which == 0 ? "SWHOOK:: Incremented Module ID = "
                                     : "SWHOOK:: Incremented [Status Message] Module ID = ") +
            std::to_string(c.expected.module_id) +
            "\t Server ID = " + std::to_string(c.expected.server_id);
        EXPECT_TRUE(log.Contains(text)) << text;
    }
}

TEST_F(LumoPIds, RepostAfterTheCloudsIdsCarriesTheNextId) {
    OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, {5, 2});
    OVRA_Incrmnt_LumoP_ModID_SerVerID(41, 7, kLumoPIdsVehicleLog);
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog), (OVRA_LumoPIds{42, 7}));
    // Advance works from the stored pair, so it continues from the 42 that the explicit ids left
    // behind and keeps server id 7. Continuing from the earlier 5 would give 6.
    EXPECT_EQ(OVRA_Advance_LumoP_IDs(kLumoPIdsVehicleLog), (OVRA_LumoPIds{43, 7}));
}

// Starting one below the maximum, three advances give the maximum, then 1, then 2. Zero is left
// out, and the server id stays 9 across the wrap.
TEST_F(LumoPIds, AdvancingFromTheCurrentPairRunsThroughTheWrapAndSkipsZero) {
    OVRA_Set_LumoP_IDs(kLumoPIdsStatus, {kMax - 1, 9});
    EXPECT_EQ(OVRA_Advance_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{kMax, 9}));
    EXPECT_EQ(OVRA_Advance_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{1, 9}));
    EXPECT_EQ(OVRA_Advance_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{2, 9}));
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog), (OVRA_LumoPIds{0, 2}));
}

// Writes through selector 7 and reads through 1 and -1: all of them reach one pair, so callers may
// pass any non-zero value. The vehicle log pair keeps its defaults.
TEST_F(LumoPIds, AnyNonZeroSelectorIsTheStatusPair) {
    OVRA_Incrmnt_LumoP_ModID_SerVerID(20, 3, 7);
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{21, 3}));
    EXPECT_EQ(OVRA_Get_LumoP_IDs(-1), (OVRA_LumoPIds{21, 3}));
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog), (OVRA_LumoPIds{0, 2}));
}

TEST_F(LumoPIds, FrameDefaultsGoThroughTheCounters) {
    OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, {7, 9});
    OVRA_Set_LumoP_IDs(kLumoPIdsStatus, {8, 10});
    // Selector 1 resets the status pair only; {7, 9} must survive in the other.
    OVRA_SetDefaultLumoPMIDSID(1);
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{0, 2}));
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog), (OVRA_LumoPIds{7, 9}));
}

// Encoders on the DIL, consumer-update and install threads advance at once:
// every message gets its own id, none is lost, and the stored value is the
// last one even though publications race.
TEST_F(LumoPIds, ConcurrentAdvancesLoseNothingAndStoreTheLastPair) {
    QUARV_REQUIRE_UNITROOT();
    {
        qeltest::MainDispatcher main("USBUPDT_MID");
        main.Run([](void* h) { ASSERT_EQ(OVRA_RegisterPublishedNotifications(h), 0); });
    }
    constexpr int kThreads = 8;
    constexpr int kEach = 60;
    // Server id 11 differs from the vehicle log's 2, so a thread that saw the wrong pair, or
    // halves of two pairs, would fail its server id check.
    OVRA_Set_LumoP_IDs(kLumoPIdsStatus, {0, 11});
    // One list per thread, all created before the threads start. Each thread touches only its own
    // list and the outer vector never changes size, so no lock is needed here.
    std::vector<std::vector<uint32_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &taken] {
            // Half the threads work on each pair; the reads in between must
            // always see a whole pair.
            const int which = t % 2 == 0 ? kLumoPIdsVehicleLog : kLumoPIdsStatus;
            const uint32_t server = which == kLumoPIdsVehicleLog ? 2u : 11u;
            for (int i = 0; i < kEach; ++i) {
                const OVRA_LumoPIds ids = OVRA_Advance_LumoP_IDs(which);
                EXPECT_EQ(ids.server_id, server);
                taken[t].push_back(ids.module_id);
                EXPECT_EQ(OVRA_Get_LumoP_IDs(which).server_id, server);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Four threads work on each pair and take 60 ids each, so every pair ends at 240.
    const uint32_t perPair = kThreads / 2 * kEach;
    for (int which : {kLumoPIdsVehicleLog, kLumoPIdsStatus}) {
        SCOPED_TRACE(which);
        std::set<uint32_t> ids;
        size_t count = 0;
        // Even-numbered threads used the vehicle log pair and odd-numbered ones the status pair,
        // as chosen in the thread body.
        for (int t = which == kLumoPIdsVehicleLog ? 0 : 1; t < kThreads; t += 2) {
            ids.insert(taken[t].begin(), taken[t].end());
            count += taken[t].size();
            // One thread's ids must rise in the order it took them. Equal neighbours would pass
            // this check, but the distinct count below catches them.
            EXPECT_TRUE(std::is_sorted(taken[t].begin(), taken[t].end()));
        }
        EXPECT_EQ(count, perPair);
        EXPECT_EQ(ids.size(), perPair) << "two messages took the same id";
        EXPECT_EQ(*ids.begin(), 1u);
        // 240 distinct ids with 1 as the lowest and 240 as the highest leave no room for a gap.
        EXPECT_EQ(*ids.rbegin(), perPair);
        const OVRA_LumoPIds final = OVRA_Get_LumoP_IDs(which);
        EXPECT_EQ(final.module_id, perPair);

        qel::StoredValue stored;
        // Reads the value back from storage and not from the counters: a correct counter in memory
        // doesn't show which of the racing publications was written last.
        ASSERT_TRUE(qel::LoadValue(NameOf(which), &stored));
        // The size must be checked before the copy below, which takes a whole pair from the stored
        // bytes.
        ASSERT_EQ(stored.data.size(), sizeof(OVRA_LumoPIds));
        OVRA_LumoPIds back;
        std::memcpy(&back, stored.data.data(), sizeof(back));
        EXPECT_EQ(back, final) << "an older pair was stored last";
    }
}

// Many quick advances on one pair from threads started together: without the
// lock, two threads read the same pair and one increment is lost.
TEST_F(LumoPIds, ConcurrentAdvancesOfOnePairTakeEveryIdOnce) {
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    std::vector<std::vector<uint32_t>> taken(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &taken, &ready] {
            // Reserving before the start signal keeps memory allocation out of the loop, so the
            // threads spend their time contending for the counter.
            taken[t].reserve(kEach);
            ready.fetch_add(1);
            // Spins until all eight threads have arrived. Without this the first threads could
            // finish before the last ones start, and the advances would hardly overlap.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kEach; ++i) {
                taken[t].push_back(OVRA_Advance_LumoP_IDs(kLumoPIdsStatus).module_id);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<uint32_t> all;
    for (const std::vector<uint32_t>& ids : taken) {
        all.insert(all.end(), ids.begin(), ids.end());
    }
    // std::unique removes only neighbouring duplicates, so the combined list has to be sorted
    // first.
    std::sort(all.begin(), all.end());
    const uint32_t total = kThreads * kEach;
    const size_t distinct = static_cast<size_t>(std::unique(all.begin(), all.end()) - all.begin());
    EXPECT_EQ(distinct, static_cast<size_t>(total)) << "two messages took the same id";
    // The pair starts at 0, so 8 times 5000 advances must end at 40000. A lost increment would
    // leave a lower number.
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsStatus), (OVRA_LumoPIds{total, 2}));
}

// Path of the running test program, so that it can start itself again. Returns an empty string if
// the link can't be read.
std::string SelfPath() {
    char path[4096] = {};
    // readlink doesn't end its result with a zero byte, so the returned length decides how much of
    // the buffer is used.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// What the next process of the unit read back at start.
struct NextProcess {
    // Set only once an id line with four readable numbers was found, so a process that printed
    // nothing isn't mistaken for one that read zeros.
    bool ran = false;
    // Indexed by selector: the vehicle log pair first, then the status pair.
    OVRA_LumoPIds ids[2];
    std::vector<std::string> log;
};

// Runs this same program again with only the disabled read-back test selected, and parses what it
// prints. A separate process is needed because this one still holds the pairs in memory, which
// would hide a value that was never stored.
NextProcess StartNextProcess() {
    NextProcess result;
    std::string out;
    const int status = qel_test::Run({SelfPath(), std::string("--gtest_filter=") + kChildTest,
                                      "--gtest_also_run_disabled_tests"},
                                     &out);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 matches only at the start of the line, so a tag appearing later in
        // some other message is ignored.
        if (line.rfind(kChildIdsTag, 0) == 0) {
            std::istringstream v(line.substr(std::strlen(kChildIdsTag)));
            uint32_t n[4] = {};  // the pair is packed: read into aligned words
            v >> n[0] >> n[1] >> n[2] >> n[3];
            result.ids[0] = {n[0], n[1]};
            result.ids[1] = {n[2], n[3]};
            // Reaching the end of the line after the fourth number isn't a failure; a number that
            // is absent or unreadable is.
            result.ran = !v.fail();
        } else if (line.rfind(kChildLogTag, 0) == 0) {
            result.log.push_back(line.substr(std::strlen(kChildLogTag)));
        }
    }
    EXPECT_TRUE(result.ran) << out;
    return result;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Runs only as the next process started by the tests below: the frame's
// start-up read-back of both pairs, then the pairs and the read-back's log.
TEST(LumoPIdsNextProcess, DISABLED_ReadsBothPairsBack) {
    // Must exist before the reads are requested, because the wait below counts acknowledgements
    // from the captured log.
    qel::LogCapture log;
    {
        qeltest::MainDispatcher main("USBUPDT_MID");
        main.Run([](void* h) {
            // Both the success and the failure callback are attached before any read is requested,
            // so whichever answer comes finds its handler.
            ASSERT_EQ(QelAttachCallbackToDispatcher(h, "KX_NPPService", NPS_GET_PERS_DATA_ACK,
                                                    &OVRA_GetPersDataAckCb),
                      0);
            ASSERT_EQ(
                QelAttachCallbackToDispatcher(h, "KX_NPPService", NPS_GET_PERS_DATA_FAILED_ACK,
                                              &OVRA_GetPersDataFailedCb),
                0);
            ASSERT_EQ(QelNPReadPersistedData(h, NTFY_OVRA_LUMOP_MIDSID), 0);
            ASSERT_EQ(QelNPReadPersistedData(h, NTFY_OVRA_LUMOP_SM_MIDSID), 0);
        });
        // The answers arrive asynchronously, one for each pair. Successes and failures are added
        // together, so one stored and one absent value also make 2 and end the wait.
        ASSERT_TRUE(qeltest::WaitFor([&] {
            return CountLines(log, "Ack :: NPS_GET_PERS_DATA_ACK RECEIVED for") +
                       CountLines(log, "Failed ack [Persistency] = ") ==
                   2;
        }));
    }
    const OVRA_LumoPIds a = OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog);
    const OVRA_LumoPIds b = OVRA_Get_LumoP_IDs(kLumoPIdsStatus);
    // Passes on only the lines about persistence. The capital "Persist" finds the success and
    // failure messages, and "persisted data" finds the size mismatch error.
    for (const std::string& line : log.Lines()) {
        if (line.find("Persist") != std::string::npos ||
            line.find("persisted data") != std::string::npos) {
            std::printf("%s%s\n", kChildLogTag, line.c_str());
        }
    }
    // Vehicle log pair first, module id before server id; StartNextProcess reads the four numbers
    // in this order.
    std::printf("%s%u %u %u %u\n", kChildIdsTag, a.module_id, a.server_id, b.module_id,
                b.server_id);
    std::fflush(stdout);
}

// The pairs published by this process are stored by the persistence service
// and are what the next process of the unit starts from.
TEST_F(LumoPIds, PublishedPairsAreReadBackAfterARestart) {
    QUARV_REQUIRE_UNITROOT();
    {
        qeltest::MainDispatcher main("USBUPDT_MID");
        main.Run([](void* h) { ASSERT_EQ(OVRA_RegisterPublishedNotifications(h), 0); });
        OVRA_Advance_LumoP_IDs(kLumoPIdsVehicleLog);
        OVRA_Advance_LumoP_IDs(kLumoPIdsVehicleLog);
        // The argument decides here and not the two advances before it: 0x7FFFFFFF plus one gives
        // 0x80000000, which also checks that an id with the top bit set survives storage and
        // reading back.
        OVRA_Incrmnt_LumoP_ModID_SerVerID(0x7FFFFFFF, 9, kLumoPIdsVehicleLog);
        OVRA_Incrmnt_LumoP_ModID_SerVerID(41, 7, kLumoPIdsStatus);
    }
    const OVRA_LumoPIds expected[2] = {{0x80000000u, 9}, {42, 7}};
    for (int which : {kLumoPIdsVehicleLog, kLumoPIdsStatus}) {
        // Written out in full so that a changed storage name is noticed: values stored under the
        // old name would no longer be found. The %2F is the slash of the notification name,
        // escaped to keep it in a single file name.
        const std::string path =
            std::string("/var/lib/qel/persist/") +
            (which == 0 ? "OVRA%2FOVRA_NTFY_LumoPMIDSID" : "OVRA%2FOVRA_NTFY_LumoP_SM_MIDSID");
        EXPECT_TRUE(qel_test::Exists(path)) << path;
        EXPECT_EQ(qel::StoredPath(NameOf(which)), path);
    }

    const NextProcess next = StartNextProcess();
    EXPECT_EQ(next.ids[0], expected[0]);
    EXPECT_EQ(next.ids[1], expected[1]);
    EXPECT_TRUE(AnyContains(next.log, "Persistence: Module ID = "));
}

// What the next process makes of each kind of stored value: a pair of the
// wrong size is refused and the defaults are used, as for a missing one.
TEST_F(LumoPIds, StoredValuesOfTheWrongSizeOrNoneGiveTheDefaults) {
    QUARV_REQUIRE_UNITROOT();
    struct Stored {
        // Tells an absent value from one stored with no bytes. Both lead to the defaults, but they
        // are logged differently.
        bool present;
        std::vector<uint8_t> bytes;
    };
    struct Case {
        const char* what;
        Stored stored[2];
        OVRA_LumoPIds expected[2];
        const char* logged;
    };
    // Two 32-bit numbers with the low byte first: module id 42, then server id 7. The seven- and
    // nine-byte values are this pair cut short by one byte and extended by one.
    const std::vector<uint8_t> pair42 = {42, 0, 0, 0, 7, 0, 0, 0};
    const std::vector<uint8_t> pair5 = {5, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<uint8_t> seven = {42, 0, 0, 0, 7, 0, 0};
    const std::vector<uint8_t> nine = {42, 0, 0, 0, 7, 0, 0, 0, 1};
    // In the two middle cases one pair is damaged and the other is good, which shows that each is
    // judged alone: seven bytes give {0, 2} while the status pair still loads as {5, 1}.
    const Case cases[] = {
        {"nothing stored",
         {{false, {}}, {false, {}}},
         {{0, 2}, {0, 2}},
         "Failed ack [Persistency]"},
        {"seven bytes",
         {{true, seven}, {true, pair5}},
         {{0, 2}, {5, 1}},
         "Error: Mismatch in size of persisted data [7 bytes] [required data = 8 bytes]"},
        {"nine bytes",
         {{true, pair42}, {true, nine}},
         {{42, 7}, {0, 2}},
         "Error: Mismatch in size of persisted data [9 bytes] [required data = 8 bytes]"},
        {"empty value",
         {{true, {}}, {false, {}}},
         {{0, 2}, {0, 2}},
         "Error: Mismatch in size of persisted data [0 bytes] [required data = 8 bytes]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int which : {kLumoPIdsVehicleLog, kLumoPIdsStatus}) {
            const Stored& s = c.stored[which];
            // Clears what an earlier case or test stored, since "nothing stored" must really find
            // no file. The result is ignored because the file may not exist.
            std::remove(qel::StoredPath(NameOf(which)).c_str());
            if (s.present) {
                ASSERT_EQ(qel::StoreValue(NameOf(which), qel::kStoredNotification,
                                          QEL_NP_CATEGORY_DEFAULT, s.bytes.data(),
                                          static_cast<uint32_t>(s.bytes.size())),
                          0);
            }
        }
        // Started only after both values are in place, because the new process reads them as soon
        // as its test begins.
        const NextProcess next = StartNextProcess();
        EXPECT_EQ(next.ids[0], c.expected[0]);
        EXPECT_EQ(next.ids[1], c.expected[1]);
        EXPECT_TRUE(AnyContains(next.log, c.logged)) << c.logged;
    }
}

}  // namespace
