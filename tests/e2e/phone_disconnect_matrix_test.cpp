// The disconnection matrix of a phone-link update of three packages: the
// phone goes away right after each chunk in turn (first, middle and last chunk
// of each package), the unit ends the download or, after the last chunk of the
// release, goes on without the phone; the phone registers again and the update
// goes on from the bytes in the cache. Each run must end as the uninterrupted
// update did: the same active partition and partition contents, image store,
// caches, version records and boot files. The chunk indices are shared out
// over several test cases (index k in shard k mod kShards).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/phone_matrix_support.h"
#include "tests/e2e/power_cut_matrix_support.h"

namespace {

using namespace power_cut;

constexpr int kShards = 4;
constexpr uint32_t kChunk = 8192;

class PhoneDisconnectMatrix : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(rig_.Prepare(&why)) << why;
    }
    phone_matrix::PhoneMatrixRig rig_{"410", kChunk};
};

TEST_P(PhoneDisconnectMatrix, EveryDisconnectionEndsAsTheUninterruptedUpdate) {
    const int shard = GetParam();
    const RunResult reference = RunUpdate(std::nullopt, rig_.Options(Ignition::kProcessRestart));
    ASSERT_TRUE(reference.settled) << reference.problem;
    ASSERT_TRUE(rig_.Installed()) << "the uninterrupted update did not install";
    const int chunks = rig_.Chunks();
    ASSERT_GE(chunks, 3 * 2);
    int tried = 0;
    int same = 0;
    std::vector<std::string> failures;
    std::map<std::string, int> outcomes;
    for (int k = 1 + shard; k <= chunks; k += kShards) {
        std::string err;
        ASSERT_TRUE(rig_.Snapshot().Restore(&err)) << err;
        const RunResult r = RunUpdate(std::nullopt, rig_.Options(Ignition::kProcessRestart, k));
        ++tried;
        std::vector<std::string> why;
        if (!r.problem.empty()) {
            why.push_back(r.problem);
        }
        const std::string& gone = rig_.Disconnection();
        ++outcomes[gone];
        if (gone != "ended the download" && gone != "came after the download") {
            why.push_back(gone);
        }
        for (const std::string& d : Differences(reference.state, r.state)) {
            why.push_back(d);
        }
        if (why.empty()) {
            ++same;
            continue;
        }
        std::string text = "gone after chunk " + std::to_string(k);
        for (const std::string& w : why) {
            text += "\n    " + w;
        }
        std::printf("%s\n", text.c_str());
        failures.push_back(text);
    }
    std::printf("shard %d of %d: %d of %d disconnections end in the same state (%d chunks)\n",
                shard, kShards, same, tried, chunks);
    for (const auto& [what, n] : outcomes) {
        std::printf("  %d %s\n", n, what.c_str());
    }
    // The last chunk of the release is in this shard or another: some end the download.
    EXPECT_GT(outcomes["ended the download"], 0);
    EXPECT_TRUE(failures.empty()) << failures.size() << " disconnections end in another state";
}

INSTANTIATE_TEST_SUITE_P(Shards, PhoneDisconnectMatrix, ::testing::Range(0, kShards));

}  // namespace
