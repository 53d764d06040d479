#include "tests/e2e/power_cut_matrix_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/mmcfg.h"
#include "platform/np_store.h"
#include "platform/unique_fd.h"
#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/scenario.h"
#include "tools/sim/stick.h"
#include "tools/unitroot/empty_folder.h"
#include "vehicle_data/ovra_dps.h"

namespace power_cut {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Folders copied whole; the unit's /tmp apart from the harness's own folder.
const char* const kTrees[] = {"/fs", "/var/lib/qel", "/boot"};
const char* const kPartitions[] = {"/dev/hd0t177", "/dev/hd0t178"};
constexpr const char* kTmp = "/tmp";
constexpr const char* kMountObject = "/pps/qnx/mount/umass0";
constexpr const char* kRuntimeDir = "/run/qel";
constexpr const char* kUnitLog = "/run/qel/unit.log";

// Folders whose every file is part of the end state.
const char* const kStateTrees[] = {
    "/fs/images", "/fs/rwdata/.Version", "/fs/rwdata/.Pending", "/fs/mp", "/boot", "/fs/usb0"};

// Run by the simulator as the unit: counts the starts of the run, gives each
// process its own step log and the start named in the crash file its crash
// point (once: the process started after the cut has none).
constexpr const char* kStartScript = R"(d=$1; shift
n=$(( $(cat "$d/starts" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$d/starts"
export QEL_STEP_LOG="$d/steps.$n"
if [ -f "$d/crash" ]; then
  read -r p k < "$d/crash"
  if [ "$p" = "$n" ]; then export QEL_CRASH_AT="$k"; rm -f "$d/crash"; fi
fi
exec "$@"
)";

std::string Flat(const std::string& path) {
    std::string name = path.substr(1);
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

bool Command(const std::vector<std::string>& argv, std::string* error) {
    std::string err;
    if (qel_test::Run(argv, nullptr, &err) == 0) {
        return true;
    }
    *error = argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " ... failed: " + err;
    return false;
}

// Empties a folder (it stays: it may be a mount point of the root), sparing `keep`.
// What the unit keeps in /tmp, which lives in memory on the unit.
bool ClearUnitTmp(std::string* error) {
    return unitroot::EmptyFolder(kTmp, fs::path(kHarnessDir).filename().string(), error);
}

// The provisioning store: the last kDpsStoreBytes of the flash device, which
// is too large to copy whole.
bool StoreBytes(std::string* bytes, bool write) {
    qel::UniqueFd fd(::open(kDpsDevice, (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 ||
        st.st_size < static_cast<off_t>(kDpsStoreBytes)) {
        return false;
    }
    const off_t at = st.st_size - static_cast<off_t>(kDpsStoreBytes);
    if (write) {
        return bytes->size() == kDpsStoreBytes &&
               ::pwrite(fd.Get(), bytes->data(), bytes->size(), at) ==
                   static_cast<ssize_t>(bytes->size());
    }
    bytes->assign(kDpsStoreBytes, '\0');
    return ::pread(fd.Get(), &(*bytes)[0], bytes->size(), at) ==
           static_cast<ssize_t>(bytes->size());
}

// Size and digest of a file's content; holes and zero blocks read alike, so
// two files of equal bytes give the same text however sparse each is.
std::string ContentDigest(const std::string& path) {
    qel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        return "unreadable";
    }
    constexpr off_t kBlock = 64 * 1024;
    std::vector<char> block(kBlock);
    const std::vector<char> zeros(kBlock, '\0');
    uint32_t crc = 0;
    off_t at = 0;
    while (at < st.st_size) {
        off_t data = ::lseek(fd.Get(), at, SEEK_DATA);
        if (data < 0) {
            break;  // only a hole is left
        }
        data -= data % kBlock;
        const ssize_t n = ::pread(fd.Get(), block.data(), kBlock, data);
        if (n <= 0) {
            return "unreadable";
        }
        if (std::memcmp(block.data(), zeros.data(), static_cast<size_t>(n)) != 0) {
            const uint64_t index = static_cast<uint64_t>(data / kBlock);
            crc = qel::Crc32(crc, &index, sizeof(index));
            crc = qel::Crc32(crc, block.data(), static_cast<size_t>(n));
        }
        at = data + n;
    }
    char text[48];
    std::snprintf(text, sizeof(text), "%lld bytes, crc %08x", static_cast<long long>(st.st_size),
                  crc);
    return text;
}

bool NotCompared(const std::string& path, const std::vector<std::string>& notCompared) {
    for (const std::string& p : notCompared) {
        if (path.compare(0, p.size(), p) == 0) {
            return true;
        }
    }
    return false;
}

void AddTree(const std::string& root, EndState* state, const std::vector<std::string>& skip) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        (*state)["folder " + root] = "missing";
        return;
    }
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status s = it->symlink_status(ec);
        const std::string path = it->path().string();
        if (NotCompared(path, skip)) {
            continue;
        }
        if (fs::is_symlink(s)) {
            (*state)["link " + path] = fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(s)) {
            (*state)["folder " + path] = "present";
        } else {
            (*state)["file " + path] = ContentDigest(path);
        }
    }
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

// "<n> <what>" -> "<what>".
std::string StepName(const std::string& line) {
    const size_t space = line.find(' ');
    return space == std::string::npos ? line : line.substr(space + 1);
}

// A command that changes nothing (the free-space query): concurrent threads run
// such commands in either order, and a cut after one is a cut after the step before.
bool ReadsOnly(const std::string& step) {
    return step.rfind("command df ", 0) == 0;
}

// Two threads whose durable steps meet (a chunk's counters on the main thread,
// the end of the download on the install thread) take them in either order:
// the step at the point is the counting run's step next to it, and a cut
// there is a cut after one of the two.
bool Neighbours(const RunResult& reference, const CrashPoint& p, const std::string& step) {
    if (reference.steps.size() < static_cast<size_t>(p.start)) {
        return false;
    }
    const std::vector<std::string>& steps = reference.steps[p.start - 1];
    const size_t at = static_cast<size_t>(p.step) - 1;
    return (at >= 1 && at - 1 < steps.size() && steps[at - 1] == step) ||
           (at + 1 < steps.size() && steps[at + 1] == step);
}

// The last start of the unit's process in the journal (nothing when none).
std::optional<quarv_sim::SimMessage> LastStart(quarv_sim::Scenario& sim) {
    const auto starts = sim.GetJournal().Matching(quarv_sim::Event("unit started"));
    if (starts.empty()) {
        return std::nullopt;
    }
    return starts.back();
}

// The unit's current process has told the power manager `command`.
bool SentSinceTheStart(quarv_sim::Scenario& sim, uint32_t command) {
    const auto start = LastStart(sim);
    return !sim.GetJournal()
                .Matching(quarv_sim::Received(quarv_sim::PowerManagerPeer::kQueue, command),
                          start ? start->seq : 0)
                .empty();
}

// A reboot asked for by the unit's current process and not yet carried out.
bool RebootUnderWay(quarv_sim::Scenario& sim) {
    return SentSinceTheStart(sim, quarv_sim::PowerManagerPeer::kColdRebootReq);
}

// The state letter and the parent of a process or thread, from its /proc stat
// line; false when it is gone.
bool ProcStat(const std::string& statPath, char* state, pid_t* parent) {
    std::ifstream in(statPath);
    std::string line;
    std::getline(in, line);
    const size_t end = line.rfind(") ");  // the name may hold anything but is in parentheses
    if (end == std::string::npos || end + 4 >= line.size()) {
        return false;
    }
    *state = line[end + 2];
    *parent = static_cast<pid_t>(std::atol(line.c_str() + end + 4));
    return true;
}

// A thread of the unit's process, or of a process it started, runs, waits to
// run or waits for the disk: the unit is at work, however slowly the machine
// lets it go on.
bool UnitAtWork(pid_t unit) {
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char state = 0;
        pid_t parent = 0;
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            ProcStat(it->path().string() + "/stat", &state, &parent)) {
            parents[static_cast<pid_t>(std::atol(name.c_str()))] = parent;
        }
    }
    std::vector<pid_t> tree = {unit};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    for (const pid_t pid : tree) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
            char state = 0;
            pid_t parent = 0;
            if (ProcStat(it->path().string() + "/stat", &state, &parent) &&
                (state == 'R' || state == 'D')) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> Differences(const EndState& reference, const EndState& got) {
    std::vector<std::string> out;
    for (const auto& [aspect, value] : reference) {
        const auto it = got.find(aspect);
        if (it == got.end()) {
            out.push_back(aspect + ": " + value + " | missing");
        } else if (it->second != value) {
            out.push_back(aspect + ": " + value + " | " + it->second);
        }
    }
    for (const auto& [aspect, value] : got) {
        if (reference.count(aspect) == 0) {
            out.push_back(aspect + ": absent | " + value);
        }
    }
    return out;
}

bool UnitSnapshot::Take(std::string* error) const {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::create_directories(folder_ + "/tmp", ec);
    if (ec) {
        *error = folder_ + ": " + ec.message();
        return false;
    }
    for (const char* tree : kTrees) {
        if (!Command({"cp", "-a", "--sparse=always", tree, folder_ + "/" + Flat(tree)}, error)) {
            return false;
        }
    }
    // Listed first: copying makes capture folders of its own in /tmp.
    std::vector<std::string> tmpEntries;
    for (fs::directory_iterator it(kTmp, ec), end; !ec && it != end; it.increment(ec)) {
        // Host folders bound into the root are no part of the unit's state.
        if (it->path().string().rfind(kHarnessDir, 0) != 0 &&
            !unitroot::HoldsBoundFolder(it->path().string())) {
            tmpEntries.push_back(it->path().string());
        }
    }
    for (const std::string& entry : tmpEntries) {
        if (!Command({"cp", "-a", entry, folder_ + "/tmp/"}, error)) {
            return false;
        }
    }
    for (const char* part : kPartitions) {
        if (!Command({"cp", "--sparse=always", part, folder_ + "/" + Flat(part)}, error)) {
            return false;
        }
    }
    std::string store;
    if (!StoreBytes(&store, false)) {
        *error = "the provisioning store cannot be read";
        return false;
    }
    qel_test::WriteFile(folder_ + "/dps_store", store);
    return true;
}

bool UnitSnapshot::Restore(std::string* error) const {
    for (const char* tree : kTrees) {
        if (!unitroot::EmptyFolder(tree, "", error) ||
            !Command({"cp", "-a", "--sparse=always", folder_ + "/" + Flat(tree) + "/.", tree},
                     error)) {
            return false;
        }
    }
    if (!ClearUnitTmp(error) || !Command({"cp", "-a", folder_ + "/tmp/.", kTmp}, error)) {
        return false;
    }
    for (const char* part : kPartitions) {
        if (!Command({"cp", "--sparse=always", folder_ + "/" + Flat(part), part}, error)) {
            return false;
        }
    }
    std::string store = qel_test::ReadFile(folder_ + "/dps_store");
    if (!StoreBytes(&store, true)) {
        *error = "the provisioning store cannot be written";
        return false;
    }
    std::error_code ec;
    fs::remove(kMountObject, ec);
    // The runtime folder: what the processes of the last run left (sockets,
    // subscriptions); the log file stays, emptied.
    if (!unitroot::EmptyFolder(kRuntimeDir, fs::path(kUnitLog).filename().string(), error)) {
        return false;
    }
    fs::resize_file(kUnitLog, 0, ec);
    return true;
}

EndState CaptureEndState(const std::vector<std::string>& notCompared) {
    EndState s;
    qel::BootState boot;
    s["boot state"] = qel::ReadBootState(&boot)
                          ? "active=" + std::string(1, boot.active) + " next=" + boot.next +
                                " image_update=" + std::to_string(boot.imageUpdate)
                          : "not valid";
    for (const char* part : kPartitions) {
        s[std::string("partition ") + part] = ContentDigest(part);
    }
    std::string store;
    s["provisioning store"] = StoreBytes(&store, false)
                                  ? std::to_string(qel::Crc32(0, store.data(), store.size()))
                                  : "unreadable";
    for (const char* tree : kStateTrees) {
        AddTree(tree, &s, notCompared);
    }
    return s;
}

std::vector<std::string> StepLines(const std::string& dir, int start) {
    return ReadLines(dir + "/steps." + std::to_string(start));
}

std::vector<std::string> CountedUnitCommand(const std::string& dir) {
    return {"/bin/sh", "-c", kStartScript, "quarv-start", dir, e2e::ProgramPath(e2e::Unit::kQuarv)};
}

RunResult RunUpdate(const std::optional<CrashPoint>& cut, const RunOptions& options) {
    RunResult r;
    const std::string dir = std::string(kHarnessDir) + "/run";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (cut) {
        qel_test::WriteFile(dir + "/crash",
                            std::to_string(cut->start) + " " + std::to_string(cut->step) + "\n");
    }
    quarv_sim::ScenarioOptions so;
    so.unitCommand = CountedUnitCommand(dir);
    so.unitEnvironment = options.unitEnvironment;
    so.unitOutput = dir + "/unit.out";
    quarv_sim::Scenario sim(so);
    if (!sim.Start()) {
        r.problem = "the scenario did not start: " + sim.Error();
        return r;
    }
    // A cut during the start-up ends the unit before it wakes up: the wait gives up then.
    sim.WaitFor(quarv_sim::Received(quarv_sim::PowerManagerPeer::kQueue,
                                    quarv_sim::PowerManagerPeer::kWakeupComplete),
                e2e::kWait);
    if (options.insertStick && !sim.InsertStick(quarv_sim::kStickMountPoint)) {
        r.problem = "the stick cannot be inserted: " + sim.Error();
        return r;
    }
    int given = 0;  // the starts handed to afterStart
    auto giveStarts = [&] {
        if (!options.afterStart) {
            return false;
        }
        bool gave = false;
        while (given < sim.UnitStarts() && sim.UnitRunning()) {
            options.afterStart(sim, ++given);
            gave = true;
        }
        return gave;
    };

    auto stepsSoFar = [&] {
        size_t n = 0;
        for (int i = 1; i <= sim.UnitStarts(); ++i) {
            n += StepLines(dir, i).size();
        }
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool restarted = false;
    // The unit is not running: the next ignition.
    auto ignition = [&] {
        if (options.ignition == Ignition::kProcessRestart) {
            return sim.Restart();
        }
        std::string err;
        if (!ClearUnitTmp(&err)) {
            r.problem = err;
            return false;
        }
        return sim.Reboot();
    };
    // Until no step, start or reboot has come for the quiet time, while the
    // process was awake and nothing of it was at work; the process of the crash
    // point, once it has killed itself, is started again (the next ignition).
    auto settle = [&] {
        auto lastChange = std::chrono::steady_clock::now();
        auto lastWork = lastChange;
        std::tuple<int, size_t, bool, bool> last{-1, 0, false, false};
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            if (giveStarts()) {
                last = {-1, 0, false, false};
                lastChange = std::chrono::steady_clock::now();
                continue;
            }
            const int starts = sim.UnitStarts();
            const bool running = sim.UnitRunning();
            const bool reboot = RebootUnderWay(sim);
            if (!running && !reboot) {
                const std::optional<int> status = sim.UnitLastStatus();
                const bool killed = status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
                if (cut && !restarted && starts == cut->start && killed) {
                    restarted = true;
                    if (!ignition()) {
                        r.problem = "the unit cannot be started again: " + sim.Error();
                        return false;
                    }
                    continue;
                }
                r.problem = "process " + std::to_string(starts) + " of the unit ended (" +
                            (status ? quarv_sim::DescribeWaitStatus(*status) : "?") + ")";
                return false;
            }
            const std::tuple<int, size_t, bool, bool> now{starts, stepsSoFar(), running, reboot};
            const auto t = std::chrono::steady_clock::now();
            const auto start = LastStart(sim);
            if (!start || !SentSinceTheStart(sim, quarv_sim::PowerManagerPeer::kWakeupComplete) ||
                UnitAtWork(static_cast<pid_t>(std::atol(start->Field("pid").c_str())))) {
                lastWork = t;
            }
            if (now != last) {
                if (std::get<0>(last) >= 0) {
                    r.longestPause = std::max(
                        r.longestPause,
                        std::chrono::duration_cast<std::chrono::milliseconds>(t - lastChange));
                }
                last = now;
                lastChange = t;
            } else if (running && !reboot && t - std::max(lastChange, lastWork) >= options.quiet) {
                return true;
            }
        }
        r.problem = "the unit did not come to rest within the time limit";
        return false;
    };
    // The update, then one more ignition: what the next start does with the
    // records the update left belongs to its outcome.
    if (settle()) {
        sim.StopUnit();
        const std::optional<int> status = sim.UnitLastStatus();
        if (cut && !restarted && sim.UnitStarts() == cut->start && status && WIFSIGNALED(*status) &&
            WTERMSIG(*status) == SIGKILL) {
            restarted = true;  // cut while it shut down: this start is the one after the cut
        }
        if (!ignition()) {
            r.problem = "the unit cannot be started again: " + sim.Error();
        } else {
            r.settled = settle();
        }
    }
    if (!r.settled && r.problem.empty()) {
        r.problem = "the unit did not come to rest within the time limit";
    }
    r.starts = sim.UnitStarts();
    for (int i = 1; i <= r.starts; ++i) {
        std::vector<std::string> names;
        for (const std::string& line : StepLines(dir, i)) {
            names.push_back(StepName(line));
        }
        r.steps.push_back(std::move(names));
    }
    if (cut && r.problem.empty() &&
        (static_cast<int>(r.steps.size()) < cut->start ||
         r.steps[cut->start - 1].size() != cut->step)) {
        r.problem = "the cut was not where it was meant to be: process " +
                    std::to_string(cut->start) + " made " +
                    (static_cast<int>(r.steps.size()) < cut->start
                         ? std::string("no")
                         : std::to_string(r.steps[cut->start - 1].size())) +
                    " steps";
    }
    r.hmiCompleted = static_cast<int>(
        sim.GetJournal()
            .Matching(quarv_sim::Received(quarv_sim::HmiPeer::kQueue,
                                          quarv_sim::HmiPeer::kInstallationCompleted))
            .size());
    r.state = CaptureEndState(options.notCompared);
    return r;
}

std::vector<CrashPoint> CrashPoints(const RunResult& counting) {
    std::vector<CrashPoint> points;
    for (size_t p = 0; p < counting.steps.size(); ++p) {
        for (size_t k = 0; k < counting.steps[p].size(); ++k) {
            points.push_back({static_cast<int>(p + 1), k + 1, counting.steps[p][k]});
        }
    }
    return points;
}

void PrintPoints(const RunResult& reference, const std::vector<CrashPoint>& points,
                 const RunOptions& options) {
    std::printf(
        "counting run: %zu steps in %d processes, longest pause %lld ms (at rest after %lld ms)\n",
        points.size(), reference.starts, static_cast<long long>(reference.longestPause.count()),
        static_cast<long long>(options.quiet.count()));
    for (size_t i = 0; i < points.size(); ++i) {
        std::printf("  step %zu: process %d step %llu %s\n", i + 1, points[i].start,
                    static_cast<unsigned long long>(points[i].step), points[i].name.c_str());
    }
}

ShardResult RunShard(const RunResult& reference, const std::vector<CrashPoint>& points, int shard,
                     int shards, const RunOptions& options, const UnitSnapshot& snapshot,
                     const std::function<bool(const CrashPoint&, std::string*)>& byDesign) {
    ShardResult out;
    for (size_t i = static_cast<size_t>(shard); i < points.size(); i += shards) {
        const CrashPoint& p = points[i];
        std::string err;
        if (!snapshot.Restore(&err)) {
            out.failures.push_back("the snapshot can't be restored: " + err);
            return out;
        }
        const RunResult r = RunUpdate(p, options);
        ++out.tried;
        std::vector<std::string> why;
        if (!r.problem.empty()) {
            why.push_back(r.problem);
        }
        if (r.steps.size() >= static_cast<size_t>(p.start) &&
            r.steps[p.start - 1].size() >= p.step && r.steps[p.start - 1][p.step - 1] != p.name &&
            !(ReadsOnly(p.name) && ReadsOnly(r.steps[p.start - 1][p.step - 1])) &&
            !Neighbours(reference, p, r.steps[p.start - 1][p.step - 1])) {
            why.push_back("the step at this point was " + r.steps[p.start - 1][p.step - 1] +
                          " (the counting run's order is not repeated)");
        }
        if (r.hmiCompleted != reference.hmiCompleted) {
            why.push_back("the HMI was told " + std::to_string(r.hmiCompleted) +
                          " times that the installation completed");
        }
        for (const std::string& d : Differences(reference.state, r.state)) {
            why.push_back(d);
        }
        if (why.empty()) {
            ++out.same;
            continue;
        }
        std::string reason;
        const bool expected = byDesign && byDesign(p, &reason);
        std::string text = "point " + std::to_string(i + 1) + " (process " +
                           std::to_string(p.start) + ", step " + std::to_string(p.step) + ": " +
                           p.name + ")" + (expected ? " differs by design: " + reason : "");
        for (const std::string& w : why) {
            text += "\n    " + w;
        }
        std::printf("%s\n", text.c_str());
        if (!expected) {
            out.failures.push_back(text);
        }
    }
    return out;
}

}  // namespace power_cut
