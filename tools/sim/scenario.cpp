/*
 * Drives one simulated unit and its peers through a scenario and records what happens in a
 * journal. Starts, stops and reboots hold controlMutex_, which the methods named Locked expect;
 * stickMutex_ is taken inside it, not the other way round. Planned power cuts are journal
 * observers, and completed store writes become journal events, so that a write can trigger a cut
 * just as a message does. When the unit's process ends, its sanitizer reports are collected, and
 * the destructor collects once more.
 */
#include "tools/sim/scenario.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/mmcfg.h"
#include "platform/np_names.h"
#include "platform/np_store.h"
#include "platform/settings.h"
#include "platform/unit_control.h"
#include "tools/sim/peer_registry.h"
#include "tools/sim/sanitizer_reports.h"
#include "tools/sim/stick.h"

namespace quarv_sim {

namespace {

// The notification a stored file holds, from its file name (letters, digits,
// '_' and '-' as they are, every other byte as %XX); empty for other files
// (the store's temporary files carry a '.').
std::string RecordOfFile(const std::string& file) {
    std::string name;
    for (size_t i = 0; i < file.size(); ++i) {
        const char c = file[i];
        // A percent sign needs two characters after it: in "%2F" the test at index 0 is 2 < 3, and
        // the pair gives '/'. The index then moves by two here and by one in the loop.
        if (c == '%' && i + 2 < file.size() &&
            std::isxdigit(static_cast<unsigned char>(file[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(file[i + 2]))) {
            name.push_back(
                static_cast<char>(std::strtoul(file.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
            name.push_back(c);
        } else {
            return "";
        }
    }
    // Encoding the result again must give the same file name, which turns away spellings that
    // decode but that the store would not write itself.
    return qel::NotificationFileName(name) == file ? name : "";
}

}  // namespace

// ReportFolder is called once, as each call names a new folder; later the folder is cut from the
// prefix. The callback for an ended process uses the journal and the findings, so both are
// declared before unit_ and outlive it.
Scenario::Scenario(ScenarioOptions options)
    : options_(std::move(options)),
      reportPrefix_(ReportFolder() + "/unit"),
      host_(&journal_, this),
      unit_([this](pid_t pid, int status) {
          Event("unit ended",
                {{"pid", std::to_string(pid)}, {"status", DescribeWaitStatus(status)}});
          CheckSanitizers(pid, status);
      }) {
    std::error_code ec;
    std::filesystem::create_directories(ReportFolderOf(reportPrefix_), ec);
}

Scenario::~Scenario() {
    // Set before the peers stop, so that a reboot asked for meanwhile is turned down. One already
    // under way is joined below, ahead of the kill, as it would otherwise start the unit again.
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
    // Cut off like a power cut; what its sanitizers reported until then counts.
    unit_.Kill();
    CheckSanitizers(0, 0);
    std::error_code ec;
    std::filesystem::remove_all(ReportFolderOf(reportPrefix_), ec);
}

// The process id and a counter from 1 keep scenarios apart: the first two of process 4242 get
// 4242-1 and 4242-2.
std::string Scenario::ReportFolder() {
    static std::atomic<int> scenarios{0};
    return "/tmp/quarv-sim-reports/" + std::to_string(::getpid()) + "-" +
           std::to_string(++scenarios);
}

std::string Scenario::ReportFolderOf(const std::string& prefix) {
    return prefix.substr(0, prefix.rfind('/'));
}

// Taking the reports removes their files, so a later call does not count them again. A bad end
// counts even without a file: exit status 23 and no report still give a finding. With pid 0 the
// status is not looked at.
void Scenario::CheckSanitizers(pid_t pid, int status) {
    const std::string reports = TakeSanitizerReports(reportPrefix_);
    const bool badEnd = pid != 0 && IsSanitizerOrCrashEnd(status);
    if (reports.empty() && !badEnd) {
        return;
    }
    std::string what = "a process of the unit reported to its sanitizer";
    if (badEnd) {
        what = "process " + std::to_string(pid) + " of the unit ended with " +
               DescribeWaitStatus(status);
    }
    Event("sanitizer report", {{"pid", std::to_string(pid)}, {"what", what}});
    {
        std::lock_guard<std::mutex> lock(findingsMutex_);
        findings_.push_back(what + "\n" + reports);
    }
    // Told after findingsMutex_ is released, so a handler may call SanitizerFindings.
    TellSanitizerReport(what + "\n" + reports);
}

std::vector<std::string> Scenario::SanitizerFindings() const {
    std::lock_guard<std::mutex> lock(findingsMutex_);
    return findings_;
}

void Scenario::Event(const std::string& name, Fields fields) {
    SimMessage m;
    m.direction = Direction::kEvent;
    m.source = "quarv-sim";
    m.name = name;
    m.fields = std::move(fields);
    journal_.Append(std::move(m));
}

// The peers' queues are bound before the unit runs, so its first messages find them. A failure up
// to there returns without starting the unit.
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
        error_ =
            "a peer queue cannot be bound, or a peer cannot subscribe, in " + qel::RuntimeDir();
        return false;
    }
    // Watched before the unit starts, so that its first writes are counted too.
    WatchStore();
    if (options_.unitCommand.empty()) {
        return true;
    }
    std::lock_guard<std::mutex> lock(controlMutex_);
    return StartUnitLocked();
}

// Needs controlMutex_. The announcement is made without a stick too, with false, but only an
// inserted stick gets an event.
bool Scenario::AnnounceStickLocked() {
    std::lock_guard<std::mutex> lock(stickMutex_);
    std::string err;
    if (!AnnounceToNewReader(!stickFolder_.empty(), &err)) {
        error_ = "the stick cannot be announced: " + err;
        return false;
    }
    if (!stickFolder_.empty()) {
        Event("stick announced", {{"folder", stickFolder_}});
    }
    return true;
}

// Needs controlMutex_. A failed announcement or start leaves starts_ as it was, so WaitForStarts
// counts only starts that succeeded.
bool Scenario::StartUnitLocked() {
    if (!AnnounceStickLocked()) {
        return false;
    }
    std::string err;
    std::vector<std::string> environment = SanitizerLogEnvironment(reportPrefix_);
    environment.insert(environment.end(), options_.unitEnvironment.begin(),
                       options_.unitEnvironment.end());
    if (!unit_.Start(options_.unitCommand, environment, options_.unitOutput, &err)) {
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

// Takes no controlMutex_, so a cut need not wait for a stop or reboot that holds it. The event is
// recorded before the kill, so the journal shows the cut ahead of the end it causes.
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
    // Shared, because the observer may be copied and an atomic cannot be. With nth 2 the first
    // match gives 0 + 1 and no cut, the second 1 + 1 and the cut, the third 2 + 1 and nothing
    // more.
    auto seen = std::make_shared<std::atomic<int>>(0);
    cutObserver_ = journal_.AddObserver([this, at, nth, seen](const SimMessage& m) {
        if (at.Matches(m) && seen->fetch_add(1) + 1 == nth) {
            PowerCut();
        }
    });
}

void Scenario::WatchStore() {
    // Outside a unit root the store may not be ours to make: no record events then.
    if (qel::MakeDirs(qel::kPersistDir)) {
        storeWatch_.Add(qel::kPersistDir, IN_MOVED_TO | IN_DELETE,
                        [this](const std::string&, const std::string& entry, uint32_t mask) {
                            OnStoreEntry(entry, mask);
                        });
    }
}

void Scenario::OnStoreEntry(const std::string& entry, uint32_t mask) {
    const std::string record = RecordOfFile(entry);
    if (record.empty()) {
        return;
    }
    if ((mask & IN_DELETE) != 0) {
        Event("record removed", {{"record", record}});
        return;
    }
    int count;
    {
        // The count is copied out so that the event is recorded without storeMutex_, as an
        // observer may cut the power from it. A removal keeps the count: stored, removed and
        // stored again gives write 2.
        std::lock_guard<std::mutex> lock(storeMutex_);
        count = ++writes_[record];
    }
    Event("record stored", {{"record", record}, {"write", std::to_string(count)}});
}

// Rests on the events of OnStoreEntry, so without a store watch no cut comes.
void Scenario::PowerCutAtWrite(const std::string& record, int nth) {
    PowerCutAt(RecordStored(record), nth);
}

// Needs controlMutex_ from the stop to the start, so that no Restart slips in while the boot state
// changes. A failed boot leaves the unit stopped.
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

// Does not wait for the new reboot, so the peer that asks can go on with its work.
void Scenario::RequestReboot() {
    std::lock_guard<std::mutex> lock(rebootThreadMutex_);
    if (closing_ || rebooting_.exchange(true)) {
        return;  // one reboot at a time; the unit asks again if it must
    }
    // A finished thread is still joinable, and assigning over it would terminate the program. The
    // wait is short: rebooting_ was false, so that thread has at most its poke left.
    if (rebootThread_.joinable()) {
        rebootThread_.join();
    }
    rebootThread_ = std::thread([this] {
        {
            std::lock_guard<std::mutex> lock(controlMutex_);
            RebootLocked();
        }
        // Cleared once the start has succeeded or failed, and ahead of the poke, so that a look at
        // MayStillHear prompted by it finds the reboot over.
        rebooting_ = false;
        journal_.Poke();
    });
}

// rebooting_ is set before the old process stops, so the gap between two processes does not end a
// wait. Without a unit command there is no end to notice, and waits run their full time.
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
        // starts_ rises while the reboot is still under way, so the count alone is not enough. It
        // includes the first start: after one reboot, wait for 2.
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

bool Scenario::Subscribe(const std::string& asPeer, const std::string& notification) {
    return host_.Subscribe(asPeer, notification);
}

PeerContext Scenario::Context(const std::string& queue) {
    return PeerContext(&host_, queue);
}

bool Scenario::InsertStick(const std::string& folder) {
    std::lock_guard<std::mutex> lock(stickMutex_);
    std::string err;
    // The qualified name is needed because the member hides the free function. The folder is
    // stored only on success, so a failed insert does not change what the next process is told.
    if (!quarv_sim::InsertStick(folder, &err)) {
        error_ = err;
        return false;
    }
    stickFolder_ = folder;
    Event("stick inserted", {{"folder", folder}});
    return true;
}

bool Scenario::RemoveStick() {
    std::lock_guard<std::mutex> lock(stickMutex_);
    std::string err;
    // Pulled even when a step fails: the mount point may already be emptied.
    stickFolder_.clear();
    if (!quarv_sim::RemoveStick(&err)) {
        error_ = err;
        return false;
    }
    Event("stick removed", {});
    return true;
}

bool Scenario::StickInserted() const {
    std::lock_guard<std::mutex> lock(stickMutex_);
    return !stickFolder_.empty();
}

bool Scenario::SetUnitControl(const std::string& name, const std::string& line) {
    const std::string path = qel::ControlPath(name);
    if (line.empty()) {
        // A file that was not there counts as removed, so clearing a control twice succeeds.
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    ::mkdir(qel::kControlDir, 0755);
    return qel::WriteFileAtomic(path, line + "\n") == 0;
}

// A file that cannot be opened gives nullopt, an empty one an empty string; UnitLog returns "" for
// both.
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
