// The power-cut matrix of a USB update: the power is cut right after each
// durable step of one clean update in turn (every stored record, written,
// copied, renamed or removed file, new or emptied folder, command run,
// partition toggle, provisioning write), the unit starts again and finishes,
// and each run must end as the uninterrupted update did: the same active
// partition and partition contents, image store, caches, version records,
// boot files and stick, and the HMI told exactly once that the installation
// completed. Two kinds of cut: the unit's process alone is killed and started
// again, or the whole head unit loses its power and boots. The points are shared
// out over several test cases (point i runs in shard i mod kShards); each shard
// counts the steps afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/power_cut_matrix_support.h"
#include "tools/sim/stick.h"

namespace {

using namespace power_cut;

constexpr int kShards = 10;

// Points whose end state differs by design, found by their step name, and why.
// Empty: every point must end as the uninterrupted update did.
struct ByDesign {
    const char* step;
    const char* reason;
};
const std::vector<ByDesign> kDifferingByDesign = {};

const char* const kFactory = QUARV_SOURCE_DIR "/tools/factory/quarv-factory";

// An application package of a few small files, an image package copied into
// the cache and a map package installed from the stick; the manifest is renamed
// once it is processed.
constexpr const char* kStickSpec = R"({
  "manifest": "install.lst",
  "packages": [
    {"name": "pkg_app", "part_number": "QPN-APP-100", "version": "3.0.0", "type": "Application",
     "app_files": {"bin/matrix_app": "#!/bin/sh\necho matrix application 3.0.0\n",
                   "etc/matrix.conf": "level = 3\n",
                   "share/matrix/readme": "power-cut matrix\n"}},
    {"name": "pkg_gracenotes", "part_number": "QPN-GN-100", "version": "8.0", "type": "Gracenotes",
     "files": [{"name": "gracenotes.img", "size": 32768}]},
    {"name": "pkg_map", "part_number": "QPN-MAP-100", "version": "6.0", "type": "Map",
     "files": [{"name": "map_new.img", "size": 16384}]}
  ],
  "sections": [
    {"kind": "ALL", "options": ["RenameLst"],
     "packages": ["pkg_app", "pkg_gracenotes", "pkg_map"]}
  ]
})";

RunOptions Options(Ignition ignition) {
    RunOptions o;
    o.ignition = ignition;
    // The installation's fixed pauses, short.
    o.unitEnvironment = {"QEL_TIME_SCALE=0.01", "QEL_LOG_ZONES=0x20000000"};
    return o;
}

bool ByDesignReason(const CrashPoint& p, std::string* reason) {
    for (const ByDesign& d : kDifferingByDesign) {
        if (p.name.find(d.step) != std::string::npos) {
            *reason = d.reason;
            return true;
        }
    }
    return false;
}

const char* IgnitionName(Ignition i) {
    return i == Ignition::kBoot ? "Boot" : "ProcessRestart";
}

class PowerCutMatrix : public ::testing::TestWithParam<std::tuple<Ignition, int>> {
  protected:
    void SetUp() override {
        std::string err;
        const std::string pki = std::string(kHarnessDir) + "/pki";
        ASSERT_EQ(qel_test::Run({kFactory, "pki", "--pki", pki, "--no-dev", "--unit-root", "/"},
                                nullptr, &err),
                  0)
            << err;
        const std::string specFile = std::string(kHarnessDir) + "/stick.json";
        qel_test::WriteFile(specFile, kStickSpec);
        ASSERT_EQ(
            qel_test::Run({kFactory, "stick", "--pki", pki, "--out", quarv_sim::kStickMountPoint,
                           "--spec", specFile, "--unit-root", "/"},
                          nullptr, &err),
            0)
            << err;
        ASSERT_TRUE(snapshot_.Take(&err)) << err;
    }

    UnitSnapshot snapshot_{std::string(kHarnessDir) + "/snapshot"};
};

TEST_P(PowerCutMatrix, EveryCutEndsAsTheUninterruptedUpdate) {
    const RunOptions options = Options(std::get<0>(GetParam()));
    const int shard = std::get<1>(GetParam());
    const RunResult reference = RunUpdate(std::nullopt, options);
    ASSERT_TRUE(reference.settled) << reference.problem;
    EXPECT_EQ(reference.hmiCompleted, 1) << "the uninterrupted update told the HMI";
    const std::vector<CrashPoint> points = CrashPoints(reference);
    ASSERT_FALSE(points.empty());
    PrintPoints(reference, points, options);
    const ShardResult result =
        RunShard(reference, points, shard, kShards, options, snapshot_, &ByDesignReason);
    const int same = result.same;
    const int tried = result.tried;
    const std::vector<std::string>& failures = result.failures;
    std::printf("%s shard %d of %d: %d of %d points end in the same state (%zu points in all)\n",
                IgnitionName(options.ignition), shard, kShards, same, tried, points.size());
    EXPECT_TRUE(failures.empty()) << failures.size() << " points end in another state";
}

INSTANTIATE_TEST_SUITE_P(Shards, PowerCutMatrix,
                         ::testing::Combine(::testing::Values(Ignition::kProcessRestart,
                                                              Ignition::kBoot),
                                            ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<PowerCutMatrix::ParamType>& info) {
                             return IgnitionName(std::get<0>(info.param)) +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
