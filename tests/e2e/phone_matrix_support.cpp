#include "tests/e2e/phone_matrix_support.h"

#include <chrono>
#include <thread>
#include <vector>

#include "frame/util/ovra_cache_paths.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/outbound_diag_service.h"
#include "tools/sim/peers/tethra_service.h"

namespace phone_matrix {

using namespace std::chrono_literals;
using namespace phone_e2e;
using quarv_sim::Scenario;

namespace {

const std::string kHarness = power_cut::kHarnessDir;

// The cloud exchange's and the vehicle log's working files: their content
// follows the clock (dates, message ids), not the update.
const char* const kFollowTheClock[] = {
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
};

// Where the `start`-th process's log begins in the run's log; npos before it started.
size_t StartOf(const std::string& log, int start) {
    size_t at = std::string::npos;
    for (int i = 0; i < start; ++i) {
        at = log.find("OVRA : Starting Application", at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) {
            return at;
        }
    }
    return at;
}

// Waits until one of `texts` shows in the start's log after `from` (a
// position in it); its position and *which (its index), npos when that
// process ended or the time ran out.
size_t WaitInStart(Scenario& sim, int start, const std::vector<const char*>& texts, size_t from = 0,
                   size_t* which = nullptr) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && sim.UnitRunning() &&
           sim.UnitStarts() == start) {
        const std::string log = sim.UnitLog();
        const size_t begin = StartOf(log, start);
        for (size_t i = 0; begin != std::string::npos && i < texts.size(); ++i) {
            const size_t at = log.find(texts[i], std::max(begin, from));
            if (at != std::string::npos) {
                if (which != nullptr) {
                    *which = i;
                }
                return at;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::string::npos;
}
size_t WaitInStart(Scenario& sim, int start, const char* text, size_t from = 0) {
    return WaitInStart(sim, start, std::vector<const char*>{text}, from);
}

}  // namespace

PhoneMatrixRig::PhoneMatrixRig(const std::string& tag, uint32_t chunkBytes)
    : chunkBytes_(chunkBytes), release_(tag, ThreePackages()), snapshot_(kHarness + "/snapshot") {}

bool PhoneMatrixRig::Prepare(std::string* why) {
    if (!PrepareVehicleLog(why)) {
        return false;
    }
    // What the cloud serves lives beside the harness: no cut or boot touches it.
    factory_ = std::make_unique<e2e::StickFactory>(kHarness + "/factory");
    cloud_ = std::make_unique<quarv_cloud::FakeCloud>(0, kHarness);
    return release_.Make(*factory_, *cloud_, why) && snapshot_.Take(why);
}

int PhoneMatrixRig::Chunks() const {
    int n = 0;
    for (const Package& p : release_.Packages()) {
        n += static_cast<int>((release_.ArchiveBytes(p) + chunkBytes_ - 1) / chunkBytes_);
    }
    return n;
}

bool PhoneMatrixRig::Installed() const {
    const Package& app = release_.Packages()[0];
    const std::string record = release_.Qpn(app) + OVRA_VERSION_INF_SUFFIX;
    return qel_test::Exists(std::string(OVRA_VERSION_DIR) + record) ||
           qel_test::Exists(std::string(OVRA_PENDING_DIR) + record);
}

void PhoneMatrixRig::ScriptCloud() {
    if (Installed()) {
        cloud_->Script({quarv_cloud::ReplyRule({quarv_cloud::Odl(OdlInForce())})},
                       release_.Files());
    } else {
        cloud_->Script({quarv_cloud::ReplyRule({quarv_cloud::Manifest(release_.Manifest())})},
                       release_.Files());
    }
}

void PhoneMatrixRig::Greet(Scenario& sim, int start, int disconnectAt) {
    auto* can = sim.Peer<quarv_sim::CanShadowPeer>();
    can->SetVin(e2e::kUnitVin);
    quarv_sim::PeerContext canCtx = sim.Context(quarv_sim::CanShadowPeer::kQueue);
    can->SendVin(canCtx);
    // A registration or a check before the threads that take them listen is lost.
    if (WaitInStart(sim, start, "Starting OvraAppConsUpdatThread") == std::string::npos ||
        WaitInStart(sim, start, "qelOnEntry of sIdle +") == std::string::npos ||
        !e2e::DilThreadListens(sim, StartOf(sim.UnitLog(), start))) {
        return;  // cut during the start: the next start is greeted on its own
    }
    sim.Peer<quarv_sim::OutboundDiagPeer>()->SetEcu(quarv_sim::OutboundDiagPeer::kUnitAddress,
                                                    quarv_sim::OutboundDiagPeer::UnitItself());
    ScriptCloud();
    auto* phone = sim.Peer<quarv_sim::TethraServicePeer>();
    quarv_sim::TethraServicePeer::Settings s = PhoneSettings(*cloud_, chunkBytes_);
    s.unregisterAfterChunk = start == 1 ? disconnectAt : 0;
    phone->Configure(s);
    quarv_sim::PeerContext ctx = sim.Context(quarv_sim::TethraServicePeer::kQueue);
    phone->Register(ctx);
    if (WaitInStart(sim, start, "Medium Connected is 3:") == std::string::npos) {
        return;
    }
    if (start == 1 || (!Installed() && !qel_test::Exists(kManifestFile))) {
        AskForUpdate(sim);
    }
    if (start != 1 || disconnectAt == 0) {
        return;
    }
    disconnection_.clear();
    // The phone goes away after its chunk; once the unit has taken the loss
    // (the download ended, or it had ended already) the phone comes back.
    disconnection_ = "the phone did not go away";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (phone->Registered() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    const size_t gone = WaitInStart(sim, start, "SWHOOK:: Tethra application 7 unregistered");
    if (gone == std::string::npos) {
        disconnection_ = "the unit did not hear of the phone's going";
        return;
    }
    size_t which = 0;
    const size_t took = WaitInStart(sim, start,
                                    {"Sending 1805 with error 16 in phase 1",
                                     "The loss of the phone belongs to no running Tethra"},
                                    gone, &which);
    if (took == std::string::npos) {
        disconnection_ = "the unit took the loss neither way";
        return;
    }
    if (which == 0) {
        // With no medium left the manager ends the download in its error state.
        WaitInStart(sim, start, "qelOnEntry of sIdle +", took);
        disconnection_ = "ended the download";
    } else {
        disconnection_ = "came after the download";
    }
    s.unregisterAfterChunk = 0;
    phone->Configure(s);
    phone->Register(ctx);
}

power_cut::RunOptions PhoneMatrixRig::Options(power_cut::Ignition ignition, int disconnectAt) {
    power_cut::RunOptions o;
    o.ignition = ignition;
    o.unitEnvironment = {"QEL_TIME_SCALE=0.01", "QEL_LOG_ZONES=0xE0000020"};
    o.insertStick = false;
    o.afterStart = [this, disconnectAt](Scenario& sim, int start) {
        Greet(sim, start, disconnectAt);
    };
    for (const char* name : kFollowTheClock) {
        o.notCompared.push_back(kCache + std::string(name));
    }
    o.quiet = 1500ms;
    o.limit = 120s;
    return o;
}

}  // namespace phone_matrix
