#include "tools/sim/entry/demo_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/settings.h"
#include "platform/unique_fd.h"
#include "tools/cloud/cloud_reply.h"
#include "tools/cloud/fake_cloud.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/tethra_service.h"
#include "tools/sim/peers/wifi_service.h"
#include "tools/sim/scenario.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCloudPath = "/lumo/consumerupdate";
constexpr const char* kVin = "1HGCM82633A004352";
constexpr const char* kEsn = "ESN20260";
// The provisioning store: the last MiB of the flash device, eight device keys
// and the ESN from its second byte on.
constexpr off_t kStoreBytes = 1 << 20;
constexpr off_t kProvisionOffset = 1;
constexpr const char* kModuleCertificate = "/fs/mp/usr/share/dev-lumogen3-enc-1-pub.pem";
constexpr uint32_t kUserSelectedRequest = 34048;
// The phone's application and the size of the chunks it writes a package in.
constexpr uint32_t kPhoneAppId = 7;
constexpr uint32_t kPhoneChunkBytes = 64 * 1024;

// The unit's keys and ESN as provisioning leaves them, new ones for this unit.
bool Provision(std::string* why) {
    std::random_device random;
    std::string data;
    for (int i = 0; i < 8 * 16; ++i) {
        data += static_cast<char>(random() & 0xFF);
    }
    data += kEsn;
    qel::UniqueFd fd(::open("/dev/hd0", O_WRONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || st.st_size <= kStoreBytes ||
        ::pwrite(fd.Get(), data.data(), data.size(), st.st_size - kStoreBytes + kProvisionOffset) !=
            static_cast<ssize_t>(data.size())) {
        *why = "the provisioning store cannot be written";
        return false;
    }
    return true;
}

// The certificate the vehicle data blob is encrypted to.
bool ModuleCertificate(std::string* why) {
    const std::string dir = "/tmp/demo-module";
    fs::create_directories(dir);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir +
                            "/module.key -out " + kModuleCertificate +
                            " -subj '/CN=demo module encryption' -days 2 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        *why = "no module certificate";
        return false;
    }
    return true;
}

bool NoPreparation(const MediumArgs&, MediumRun*, std::string*) {
    return true;
}

bool InsertStick(quarv_sim::Scenario& sim, const MediumArgs& args, MediumRun*, std::string* why) {
    if (!sim.InsertStick(args.stick)) {
        *why = "the stick cannot be inserted: " + sim.Error();
        return false;
    }
    return true;
}

bool StartCloud(const MediumArgs& args, MediumRun* run, std::string* why) {
    if (!Provision(why) || !ModuleCertificate(why)) {
        return false;
    }
    try {
        run->cloud = std::make_unique<quarv_cloud::FakeCloud>();
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
    std::string manifest = "[LUMOGen3.0_ALL]\n";
    quarv_cloud::HeaderList files;
    int n = 0;
    std::error_code ec;
    std::vector<fs::path> archives;
    for (const auto& e : fs::directory_iterator(args.packages, ec)) {
        if (e.path().extension() == ".gz") {
            archives.push_back(e.path());
        }
    }
    std::sort(archives.begin(), archives.end());
    for (const fs::path& a : archives) {
        const std::string served = "/pkg/" + a.filename().string();
        files.emplace_back(served, a.string());
        manifest += "Open" + std::to_string(++n) + " = " + run->cloud->Url(served) + "\n";
    }
    if (n == 0) {
        *why = "no packages for the cloud in " + args.packages;
        return false;
    }
    // The log's post is answered with the manifest; every later post (the
    // status messages, the log after the installation) with "{}".
    quarv_cloud::FakeCloud* cloud = run->cloud.get();
    run->offerRelease = [cloud, manifest, files] {
        cloud->Script({quarv_cloud::ReplyRule({quarv_cloud::Manifest(manifest)}, 1),
                       quarv_cloud::BodyRule("{}")},
                      files);
    };
    run->offerRelease();
    run->cloud->WriteUnitCloudAddress(kCloudPath);
    std::printf("  The cloud: %s offers %d packages of %s\n", run->cloud->Url(kCloudPath).c_str(),
                n, args.packages.c_str());
    return true;
}

// Waits until the unit's log holds `text` after its first `from` bytes.
bool WaitForLogAfter(quarv_sim::Scenario& sim, const char* text, size_t from, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (sim.UnitLog().find(text, from) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Waits until the manager's last state since `from` is its idle state and has
// been for a while (the checks a start makes of itself are over).
bool WaitForSettledIdle(quarv_sim::Scenario& sim, size_t from, int seconds) {
    constexpr const char* kEntering = "Entering state ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t last = std::string::npos;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        const std::string log = sim.UnitLog();
        const size_t at = log.rfind(kEntering);
        const auto now = std::chrono::steady_clock::now();
        if (at != last) {
            last = at;
            since = now;
        } else if (at != std::string::npos && at >= from &&
                   log.compare(at + std::strlen(kEntering), 5, "sIdle") == 0 &&
                   now - since >= std::chrono::seconds(2)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool WaitForLog(quarv_sim::Scenario& sim, const char* text, int seconds) {
    return WaitForLogAfter(sim, text, 0, seconds);
}

bool JoinAndAsk(quarv_sim::Scenario& sim, const MediumArgs& args, MediumRun*, std::string* why) {
    auto* can = sim.Peer<quarv_sim::CanShadowPeer>();
    can->SetVin(kVin);
    quarv_sim::PeerContext canCtx = sim.Context(quarv_sim::CanShadowPeer::kQueue);
    // The vehicle log is built by a thread that takes requests once it listens.
    if (!can->SendVin(canCtx) ||
        !WaitForLog(sim, "Success: Creating receiving handle", args.waitSeconds)) {
        *why = "the unit's vehicle-log thread did not start";
        return false;
    }
    quarv_sim::PeerContext wifi = sim.Context(quarv_sim::WifiServicePeer::kQueue);
    quarv_sim::PeerContext hmi = sim.Context(quarv_sim::HmiPeer::kQueue);
    if (!sim.Peer<quarv_sim::WifiServicePeer>()->SendConnected(wifi, "HomeNet") ||
        !WaitForLog(sim, "Medium Connected is 2:", args.waitSeconds) ||
        !sim.Peer<quarv_sim::HmiPeer>()->Request(hmi, kUserSelectedRequest)) {
        *why = "the unit did not join the network or take the user's request";
        return false;
    }
    return true;
}

// The vehicle's VIN, then the phone's application registers with the phone-link
// service and the user asks for an update; the phone posts what the unit hands
// it to the cloud and fetches the packages for it.
bool RegisterPhoneAndAsk(quarv_sim::Scenario& sim, const MediumArgs& args, MediumRun* run,
                         std::string* why) {
    auto* can = sim.Peer<quarv_sim::CanShadowPeer>();
    can->SetVin(kVin);
    quarv_sim::PeerContext canCtx = sim.Context(quarv_sim::CanShadowPeer::kQueue);
    if (!can->SendVin(canCtx) ||
        !WaitForLog(sim, "Success: Creating receiving handle", args.waitSeconds) ||
        !WaitForLog(sim, "Starting OvraAppConsUpdatThread", args.waitSeconds)) {
        *why = "the unit's vehicle-log or phone-link thread did not start";
        return false;
    }
    quarv_sim::TethraServicePeer::Settings phone;
    phone.cloudUrl = run->cloud->Url(kCloudPath);
    phone.appId = kPhoneAppId;
    phone.chunkBytes = kPhoneChunkBytes;
    auto* tethra = sim.Peer<quarv_sim::TethraServicePeer>();
    tethra->Configure(phone);
    quarv_sim::PeerContext ctx = sim.Context(quarv_sim::TethraServicePeer::kQueue);
    quarv_sim::PeerContext hmi = sim.Context(quarv_sim::HmiPeer::kQueue);
    const bool activating = sim.UnitLog().find("System is activated") != std::string::npos;
    const size_t before = sim.UnitLog().size();
    if (activating) {
        run->cloud->Script({quarv_cloud::BodyRule("{}")});
    }
    if (!tethra->Register(ctx) || !WaitForLog(sim, "Medium Connected is 3:", args.waitSeconds)) {
        *why = "the phone did not register";
        return false;
    }
    // A start that activates an update from the cloud hands the phone the log of
    // that installation first; the user's check comes once the manager is idle.
    if (activating) {
        if (!WaitForSettledIdle(sim, before, args.waitSeconds)) {
            *why = "the unit did not end the activation";
            return false;
        }
        run->offerRelease();
    }
    if (!sim.Peer<quarv_sim::HmiPeer>()->Request(hmi, kUserSelectedRequest)) {
        *why = "the phone did not register or the unit did not take the user's request";
        return false;
    }
    return true;
}

}  // namespace

MediumRun::MediumRun() = default;
MediumRun::~MediumRun() = default;

const std::vector<DemoMedium>& DemoMedia() {
    static const std::vector<DemoMedium> media = {
        {"usb", "A USB update from a stick", &NoPreparation, &InsertStick, true},
        {"wifi", "A cloud update over Wi-Fi", &StartCloud, &JoinAndAsk, false},
        {"phone", "A cloud update through the phone link", &StartCloud, &RegisterPhoneAndAsk,
         false},
    };
    return media;
}

const DemoMedium* FindMedium(const std::string& name) {
    for (const DemoMedium& m : DemoMedia()) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}

}  // namespace demo
