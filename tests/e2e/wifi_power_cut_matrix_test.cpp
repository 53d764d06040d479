// The power-cut matrix of a cloud update over Wi-Fi: the power is cut right
// after each durable step of one clean update in turn (the vehicle log and its
// upload body, the stored manifest, every stored record, each download's synced
// bytes and its end, the moves, extractions, partition toggle and version
// records), the unit starts again, joins the network (and is asked again while
// no manifest is in its cache) and finishes; each run must end as the
// uninterrupted update did: the same active partition and partition contents,
// image store, manifests and packages in the caches, version records and boot
// files. Two kinds of cut, as for a stick: the process alone, or a boot. The
// points are shared out over several test cases (point i in shard i mod kShards).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/e2e/power_cut_matrix_support.h"
#include "tests/e2e/wifi_update_support.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

namespace {

using namespace power_cut;
using namespace std::chrono_literals;

constexpr int kShards = 10;
constexpr const char* kCache = "/fs/images/ovra_cache/";

// The cloud exchange's and the vehicle log's working files: their content
// follows the clock (dates, message ids), not the update.
const std::vector<std::string> kFollowTheClock = {
    "Interrogator_Log.xml",
    "Encoded_Interrogator_Log.xml",
    "Lumop_Interrogator_Log.xml",
    "Signed_Interrogator_Log.der",
    "ODL_DIL.xml",
    "Ovra_cloud_msg.txt",
    "Ovra_base64_cloud_msg.txt",
    "Ovra_lumop_cloud_msg.txt",
    "data_blob.txt",
    "encrypted_data_blob.txt",
    "encoded_data_blob.txt",
    "decoded",
    "todecode",
    "ODL",
};

std::vector<std::string> NotCompared() {
    std::vector<std::string> out;
    for (const std::string& name : kFollowTheClock) {
        out.push_back(kCache + name);
    }
    return out;
}

// The log of the `start`-th process of the unit in this run, from its first line.
size_t StartOf(const std::string& log, int start) {
    size_t at = 0;
    for (int i = 0; i < start; ++i) {
        const size_t next = log.find("OVRA : Starting Application", i == 0 ? 0 : at + 1);
        if (next == std::string::npos) {
            return std::string::npos;
        }
        at = next;
    }
    return at;
}

// Waits for `texts` in the start's log while that process runs.
bool WaitInStart(quarv_sim::Scenario& sim, int start, const std::vector<const char*>& texts) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        if (!sim.UnitRunning() || sim.UnitStarts() != start) {
            return false;
        }
        const std::string log = sim.UnitLog();
        const size_t from = StartOf(log, start);
        bool all = from != std::string::npos;
        for (const char* t : texts) {
            all = all && log.find(t, from) != std::string::npos;
        }
        if (all) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Every start: the network is joined; while no manifest is in the cache, the
// user asks (again) for the update.
void JoinAndAsk(quarv_sim::Scenario& sim, int start) {
    // The vehicle's VIN, as the CAN shadow tells every start.
    auto* canShadow = sim.Peer<quarv_sim::CanShadowPeer>();
    canShadow->SetVin(e2e::kUnitVin);
    quarv_sim::PeerContext can = sim.Context(quarv_sim::CanShadowPeer::kQueue);
    canShadow->SendVin(can);
    if (!WaitInStart(sim, start,
                     {"VIN got from GGC = ", "Starting OvraWifiConsUpdatThread",
                      "Success: Creating receiving handle", "qelOnEntry of sIdle +"})) {
        return;  // cut during the start: the next start is given its own
    }
    sim.Peer<quarv_sim::OutboundDiagPeer>()->SetEcu(quarv_sim::OutboundDiagPeer::kUnitAddress,
                                                    quarv_sim::OutboundDiagPeer::UnitItself());
    quarv_sim::PeerContext wifi = sim.Context(quarv_sim::WifiServicePeer::kQueue);
    sim.Peer<quarv_sim::WifiServicePeer>()->SendConnected(wifi, "HomeNet");
    if (!WaitInStart(sim, start, {"Medium Connected is 2:"})) {
        return;
    }
    const std::string manifest = wifi_e2e::kManifest;
    if (!qel_test::Exists(manifest) && !qel_test::Exists(manifest + ".old")) {
        wifi_e2e::AskForUpdate(sim);
    }
}

RunOptions Options(Ignition ignition) {
    RunOptions o;
    o.ignition = ignition;
    o.unitEnvironment = {"QEL_TIME_SCALE=0.01", "QEL_LOG_ZONES=0xE0000020"};
    o.insertStick = false;
    o.afterStart = &JoinAndAsk;
    o.notCompared = NotCompared();
    o.quiet = 1500ms;
    o.limit = 120s;
    return o;
}

const char* IgnitionName(Ignition i) {
    return i == Ignition::kBoot ? "Boot" : "ProcessRestart";
}

class WifiPowerCutMatrix : public ::testing::TestWithParam<std::tuple<Ignition, int>> {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(unit_.Ok(&why)) << why;
        // An image larger than the download's sync interval: its partial file is a step.
        ASSERT_TRUE(release_.Make(factory_, 6u << 20)) << "no release";
        // The unit's /tmp goes with each boot: the cloud serves copies kept beside the harness.
        quarv_cloud::HeaderList files;
        for (const auto& [path, archive] : release_.Files()) {
            const std::string kept = std::string(kHarnessDir) + "/cloud" + path;
            std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
            std::filesystem::copy_file(archive, kept,
                                       std::filesystem::copy_options::overwrite_existing);
            files.emplace_back(path, kept);
        }
        unit_.Cloud().Script(
            {quarv_cloud::ReplyRule({quarv_cloud::Manifest(release_.Manifest(unit_.Cloud()))})},
            files);
        std::string err;
        ASSERT_TRUE(snapshot_.Take(&err)) << err;
    }

    wifi_e2e::CloudUnit unit_{kHarnessDir};
    e2e::StickFactory factory_;
    wifi_e2e::CloudRelease release_{"500"};
    UnitSnapshot snapshot_{std::string(kHarnessDir) + "/snapshot"};
};

TEST_P(WifiPowerCutMatrix, EveryCutEndsAsTheUninterruptedUpdate) {
    const RunOptions options = Options(std::get<0>(GetParam()));
    const int shard = std::get<1>(GetParam());
    const RunResult reference = RunUpdate(std::nullopt, options);
    ASSERT_TRUE(reference.settled) << reference.problem;
    EXPECT_EQ(reference.state.count("file " + std::string(wifi_e2e::kManifest) + ".old"), 1u)
        << "the uninterrupted update ran to its end";
    const std::vector<CrashPoint> points = CrashPoints(reference);
    ASSERT_FALSE(points.empty());
    PrintPoints(reference, points, options);
    const ShardResult result =
        RunShard(reference, points, shard, kShards, options, snapshot_, nullptr);
    std::printf("%s shard %d of %d: %d of %d points end in the same state (%zu points in all)\n",
                IgnitionName(options.ignition), shard, kShards, result.same, result.tried,
                points.size());
    EXPECT_TRUE(result.failures.empty())
        << result.failures.size() << " points end in another state";
}

INSTANTIATE_TEST_SUITE_P(Shards, WifiPowerCutMatrix,
                         ::testing::Combine(::testing::Values(Ignition::kProcessRestart,
                                                              Ignition::kBoot),
                                            ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<WifiPowerCutMatrix::ParamType>& info) {
                             return IgnitionName(std::get<0>(info.param)) +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
