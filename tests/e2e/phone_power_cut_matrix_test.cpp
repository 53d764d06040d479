// The power-cut matrix of a phone-link update: the power is cut right after
// each durable step of one clean update in turn (every stored record, the
// vehicle log and its upload body, the cloud's manifest, the counters of each
// chunk the phone writes, moved packages, extractions, commands run, partition
// toggles, version records), the unit starts again and finishes, and each run
// must end as the uninterrupted update did. At every start the phone registers
// again; a user whose check was cut before the cloud's manifest came asks
// again, and the cloud offers the release until the vehicle has it. Two kinds
// of cut: the unit's process alone, or the whole head unit (its /tmp lost, then
// its boot). The points are shared out over several test cases (point i in
// shard i mod kShards); each counts the steps afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/phone_matrix_support.h"
#include "tests/e2e/power_cut_matrix_support.h"

namespace {

using namespace power_cut;

constexpr int kShards = 12;
// A few chunks per package: each chunk's counters are steps of their own.
constexpr uint32_t kChunk = 16384;

const char* IgnitionName(Ignition i) {
    return i == Ignition::kBoot ? "Boot" : "ProcessRestart";
}

class PhonePowerCutMatrix : public ::testing::TestWithParam<std::tuple<Ignition, int>> {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(rig_.Prepare(&why)) << why;
    }
    phone_matrix::PhoneMatrixRig rig_{"400", kChunk};
};

TEST_P(PhonePowerCutMatrix, EveryCutEndsAsTheUninterruptedUpdate) {
    const RunOptions options = rig_.Options(std::get<0>(GetParam()));
    const int shard = std::get<1>(GetParam());
    const RunResult reference = RunUpdate(std::nullopt, options);
    ASSERT_TRUE(reference.settled) << reference.problem;
    ASSERT_TRUE(rig_.Installed()) << "the uninterrupted update did not install";
    const std::vector<CrashPoint> points = CrashPoints(reference);
    ASSERT_FALSE(points.empty());
    PrintPoints(reference, points, options);
    const ShardResult result =
        RunShard(reference, points, shard, kShards, options, rig_.Snapshot(), nullptr);
    std::printf("%s shard %d of %d: %d of %d points end in the same state (%zu points in all)\n",
                IgnitionName(options.ignition), shard, kShards, result.same, result.tried,
                points.size());
    EXPECT_TRUE(result.failures.empty())
        << result.failures.size() << " points end in another state";
}

INSTANTIATE_TEST_SUITE_P(Shards, PhonePowerCutMatrix,
                         ::testing::Combine(::testing::Values(Ignition::kProcessRestart,
                                                              Ignition::kBoot),
                                            ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<PhonePowerCutMatrix::ParamType>& info) {
                             return IgnitionName(std::get<0>(info.param)) +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
