#include "tools/sim/scenario.h"

#include <fstream>
#include <sstream>

#include "platform/mmcfg.h"
#include "platform/settings.h"
#include "tools/sim/peer_registry.h"
#include "tools/sim/stick.h"

namespace quarv_sim {

Scenario::Scenario(ScenarioOptions options)
    : options_(std::move(options)), host_(&journal_, this), unit_([this](pid_t pid, int status) {
          Event("unit ended",
                {{"pid", std::to_string(pid)}, {"status", DescribeWaitStatus(status)}});
      }) {}

Scenario::~Scenario() {
    closing_ = true;
    // No peer thread can ask for a reboot once the peers have stopped.
    host_.Stop();
    {
        std::lock_guard<std::mutex> lock(rebootThreadMutex_);
        if (rebootThread_.joinable()) {
            rebootThread_.join();
        }
    }
    if (cutObserver_ != 0) {
        journal_.RemoveObserver(cutObserver_);
    }
    unit_.Kill();
}

void Scenario::Event(const std::string& name, Fields fields) {
    SimMessage m;
    m.direction = Direction::kEvent;
    m.source = "quarv-sim";
    m.name = name;
    m.fields = std::move(fields);
    journal_.Append(std::move(m));
}

bool Scenario::Start() {
    const std::vector<std::string> queues =
        options_.peers.empty() ? PeerRegistry::Instance().Queues() : options_.peers;
    for (const auto& q : queues) {
        std::unique_ptr<quarv_sim::Peer> p = PeerRegistry::Instance().Make(q);
        if (!p) {
            error_ = "no peer plays the queue " + q;
            return false;
        }
        if (!host_.Add(std::move(p))) {
            error_ = "peer " + q + " given twice";
            return false;
        }
    }
    if (!host_.Start()) {
        error_ = "a peer queue cannot be bound in " + qel::RuntimeDir();
        return false;
    }
    if (options_.unitCommand.empty()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(controlMutex_);
    return StartUnitLocked();
}

bool Scenario::StartUnitLocked() {
    std::string err;
    if (!unit_.Start(options_.unitCommand, options_.unitEnvironment, options_.unitOutput, &err)) {
        error_ = err;
        return false;
    }
    ++starts_;
    Event("unit started", {{"pid", std::to_string(unit_.Pid())}});
    journal_.Poke();
    return true;
}

bool Scenario::Restart() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (unit_.Running()) {
        error_ = "the unit is still running";
        return false;
    }
    return StartUnitLocked();
}

bool Scenario::StopUnit() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    return unit_.Stop(options_.stopGrace);
}

void Scenario::PowerCut() {
    const pid_t pid = unit_.Pid();
    if (unit_.Running()) {
        Event("power cut", {{"pid", std::to_string(pid)}});
    }
    unit_.Kill();
}

void Scenario::PowerCutAt(const MessageMatch& at, int nth) {
    if (cutObserver_ != 0) {
        journal_.RemoveObserver(cutObserver_);
    }
    auto seen = std::make_shared<std::atomic<int>>(0);
    cutObserver_ = journal_.AddObserver([this, at, nth, seen](const SimMessage& m) {
        if (at.Matches(m) && seen->fetch_add(1) + 1 == nth) {
            PowerCut();
        }
    });
}

bool Scenario::RebootLocked() {
    unit_.Stop(options_.stopGrace);
    qel::BootState after;
    if (qel::ApplyBoot(&after) != 0) {
        error_ = "the unit's boot failed";
        return false;
    }
    Event("reboot", {{"active", std::string(1, after.active)},
                     {"image_update", std::to_string(after.imageUpdate)}});
    return StartUnitLocked();
}

bool Scenario::Reboot() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    return RebootLocked();
}

void Scenario::RequestReboot() {
    std::lock_guard<std::mutex> lock(rebootThreadMutex_);
    if (closing_ || rebooting_.exchange(true)) {
        return;  // one reboot at a time; the unit asks again if it must
    }
    if (rebootThread_.joinable()) {
        rebootThread_.join();
    }
    rebootThread_ = std::thread([this] {
        {
            std::lock_guard<std::mutex> lock(controlMutex_);
            RebootLocked();
        }
        rebooting_ = false;
        journal_.Poke();
    });
}

bool Scenario::MayStillHear() const {
    return options_.unitCommand.empty() || unit_.Running() || rebooting_.load();
}

std::optional<SimMessage> Scenario::WaitFor(const MessageMatch& match,
                                            std::chrono::milliseconds timeout, uint64_t since) {
    return journal_.WaitFor(match, timeout, since, [this] { return !MayStillHear(); });
}

bool Scenario::WaitForStarts(int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (starts_.load() >= count && !rebooting_.load() && unit_.Running()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool Scenario::Send(const std::string& asPeer, uint32_t command,
                    const std::vector<uint8_t>& payload, const std::string& to) {
    return host_.Send(asPeer, to, command, payload);
}

bool Scenario::Publish(const std::string& asPeer, const std::string& notification,
                       const std::vector<uint8_t>& data) {
    return host_.Publish(asPeer, notification, data);
}

PeerContext Scenario::Context(const std::string& queue) {
    return PeerContext(&host_, queue);
}

bool Scenario::InsertStick(const std::string& folder) {
    std::string err;
    if (!quarv_sim::InsertStick(folder, &err)) {
        error_ = err;
        return false;
    }
    Event("stick inserted", {{"folder", folder}});
    return true;
}

bool Scenario::RemoveStick() {
    std::string err;
    if (!quarv_sim::RemoveStick(&err)) {
        error_ = err;
        return false;
    }
    Event("stick removed", {});
    return true;
}

std::optional<std::string> Scenario::ReadUnitFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

std::string Scenario::UnitLog() const {
    if (qel::LogFile().empty()) {
        return "";
    }
    return ReadUnitFile(qel::LogFile()).value_or("");
}

}  // namespace quarv_sim
