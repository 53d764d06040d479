// quarv-sim: plays the head unit's peers around the unit's process and runs
// a script of scenario steps, showing every message as it passes.
//
//   quarv-sim [--quiet] [--peers Q1,Q2,...] [--script FILE] [--] PROGRAM [ARGS...]
//   quarv-sim demo --quarv PROGRAM [--stick FOLDER] [--idle SECONDS] [--time-scale FACTOR]
//                  [--verbose]
//
// The second form starts the unit, inserts the stick (default: the one laid
// out on the mount point) and narrates the update as the head unit shows it.
//
// Runs inside a unit root (quarv-unitroot [--keep DIR] quarv-sim ...). Steps
// are read one a line from FILE or standard input; '#' starts a comment.
//   wait COMMAND [QUEUE] [SECONDS]   a message the unit sent since the last step that was
//                                    not a wait (default any queue, 10 s)
//   send PEER COMMAND [HEX]          a message from PEER to the unit
//   publish PEER NAME [HEX]          a notification from PEER to its subscribers
//   subscribe PEER NAME              PEER hears the notification NAME from now on
//   wakeup | shutdown | eshutdown | suspend TYPE | resume | vhm
//   heartbeat                        one liveness poll on the unit's heartbeat session
//   hmi COMMAND                      a user's request
//   insert FOLDER | remove           the USB stick
//   powercut | powercut-at COMMAND [QUEUE] | restart | reboot | stop
//   powercut-at-write RECORD [N]     at the N-th (default 1) completed write of RECORD
//   sleep SECONDS
// Exit status: 0 when every step succeeded, 1 at the first failed step or when a
// sanitizer of the unit's processes reported, 2 for usage.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/entry/demo_mode.h"
#include "tools/sim/peers/heartbeat.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/sanitizer_reports.h"
#include "tools/sim/scenario.h"

using namespace quarv_sim;

namespace {

constexpr const char* kUsage =
    "usage: quarv-sim [--quiet] [--peers Q1,Q2,...] [--script FILE] [--] PROGRAM [ARGS...]\n"
    "       quarv-sim demo --quarv PROGRAM [--stick FOLDER] [--idle SECONDS] "
    "[--time-scale FACTOR] [--verbose]\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseNumber(const std::string& s, uint32_t* out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseHex(const std::string& s, std::vector<uint8_t>* out) {
    if (s.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < s.size(); i += 2) {
        uint32_t b;
        if (!ParseNumber("0x" + s.substr(i, 2), &b)) {
            return false;
        }
        out->push_back(static_cast<uint8_t>(b));
    }
    return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep)) {
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

bool Check(bool ok, std::string* why, const std::string& text) {
    if (!ok) {
        *why = text;
    }
    return ok;
}

// Waits look at what came after the last step that did something, so that
// several waits after one step find their messages in whatever order they came.
uint64_t g_cursor = 0;

// Runs one step; false with *why when it failed.
bool Step(Scenario& sim, const std::vector<std::string>& w, std::string* why) {
    const std::string& verb = w[0];
    PeerContext pm = sim.Context(PowerManagerPeer::kQueue);
    PowerManagerPeer* power = sim.Peer<PowerManagerPeer>();
    uint32_t n = 0;
    if (verb == "wait" && w.size() >= 2 && ParseNumber(w[1], &n)) {
        MessageMatch m;
        m.command = n;
        if (w.size() >= 3) {
            m.queue = w[2];
        }
        uint32_t secs = 10;
        if (w.size() >= 4 && !ParseNumber(w[3], &secs)) {
            *why = "bad time-out";
            return false;
        }
        const std::optional<SimMessage> got = sim.WaitFor(m, std::chrono::seconds(secs), g_cursor);
        if (!got) {
            *why = "no " + m.Describe() + " within " + std::to_string(secs) + " s";
            return false;
        }
        return true;
    }
    g_cursor = sim.Mark();
    if (verb == "send" && w.size() >= 3 && ParseNumber(w[2], &n)) {
        std::vector<uint8_t> data;
        if (w.size() >= 4 && !ParseHex(w[3], &data)) {
            *why = "bad payload";
            return false;
        }
        return Check(sim.Send(w[1], n, data), why, "send failed");
    }
    if (verb == "publish" && w.size() >= 3) {
        std::vector<uint8_t> data;
        if (w.size() >= 4 && !ParseHex(w[3], &data)) {
            *why = "bad data";
            return false;
        }
        return Check(sim.Publish(w[1], w[2], data), why, "publish failed");
    }
    if (verb == "subscribe" && w.size() == 3) {
        return Check(sim.Subscribe(w[1], w[2]), why, "subscription failed");
    }
    if (power != nullptr) {
        if (verb == "wakeup") {
            return Check(power->SendWakeup(pm), why, "failed");
        }
        if (verb == "resume") {
            return Check(power->SendResume(pm), why, "failed");
        }
        if (verb == "shutdown") {
            return Check(power->SendShutdown(pm), why, "failed");
        }
        if (verb == "eshutdown") {
            return Check(power->SendEmergencyShutdown(pm), why, "failed");
        }
        if (verb == "vhm") {
            return Check(power->SendVhmTargetMode(pm), why, "failed");
        }
        if (verb == "suspend" && w.size() == 2 && ParseNumber(w[1], &n)) {
            return Check(power->SendSuspend(pm, n), why, "failed");
        }
    }
    if (verb == "heartbeat" && sim.Peer<HeartBeatPeer>() != nullptr) {
        PeerContext hb = sim.Context(HeartBeatPeer::kQueue);
        return Check(sim.Peer<HeartBeatPeer>()->Poll(hb), why, "no heartbeat session is open");
    }
    if (verb == "hmi" && w.size() == 2 && ParseNumber(w[1], &n) && sim.Peer<HmiPeer>() != nullptr) {
        PeerContext hmi = sim.Context(HmiPeer::kQueue);
        return Check(sim.Peer<HmiPeer>()->Request(hmi, n), why, "failed");
    }
    if (verb == "insert" && w.size() == 2) {
        return Check(sim.InsertStick(w[1]), why, sim.Error());
    }
    if (verb == "remove") {
        return Check(sim.RemoveStick(), why, sim.Error());
    }
    if (verb == "powercut") {
        sim.PowerCut();
        return true;
    }
    if (verb == "powercut-at" && w.size() >= 2 && ParseNumber(w[1], &n)) {
        MessageMatch m;
        m.command = n;
        if (w.size() >= 3) {
            m.queue = w[2];
        }
        sim.PowerCutAt(m);
        return true;
    }
    if (verb == "powercut-at-write" && (w.size() == 2 || w.size() == 3)) {
        n = 1;
        if (w.size() == 3 && (!ParseNumber(w[2], &n) || n == 0 || n > 0x7FFFFFFF)) {
            *why = "bad count";
            return false;
        }
        sim.PowerCutAtWrite(w[1], static_cast<int>(n));
        return true;
    }
    if (verb == "restart") {
        return Check(sim.Restart(), why, sim.Error());
    }
    if (verb == "reboot") {
        return Check(sim.Reboot(), why, sim.Error());
    }
    if (verb == "stop") {
        sim.StopUnit();
        return true;
    }
    if (verb == "sleep" && w.size() == 2 && ParseNumber(w[1], &n)) {
        std::this_thread::sleep_for(std::chrono::seconds(n));
        return true;
    }
    *why = "unknown step";
    return false;
}

}  // namespace

namespace {

// A sanitizer report of a process of the unit makes the run a failure, however
// its steps went.
std::atomic<bool> g_sanitizerReported{false};

int RunScript(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
    quarv_sim::SetSanitizerReportHandler([](const std::string& report) {
        std::fprintf(stderr, "quarv-sim: %s\n", report.c_str());
        g_sanitizerReported = true;
    });
    const int rc = RunScript(argc, argv);
    return rc == 0 && g_sanitizerReported.load() ? 1 : rc;
}

namespace {

int RunScript(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::getenv("QUARV_UNITROOT") == nullptr) {
        std::fprintf(stderr,
                     "quarv-sim: run it inside a unit root (quarv-unitroot quarv-sim ...)\n");
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) {
        return RunDemo(argc - 2, argv + 2);
    }
    ScenarioOptions options;
    bool quiet = false;
    std::string script;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "--peers" && i + 1 < argc) {
            options.peers = Split(argv[++i], ',');
        } else if (a == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (a == "--") {
            ++i;
            break;
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        options.unitCommand.push_back(argv[i]);
    }
    std::ifstream file;
    if (!script.empty()) {
        file.open(script);
        if (!file) {
            std::fprintf(stderr, "quarv-sim: %s cannot be read\n", script.c_str());
            return 2;
        }
    }
    Scenario sim(options);
    if (!quiet) {
        sim.GetJournal().AddObserver([](const SimMessage& m) {
            std::printf("%s\n", m.Describe().c_str());
            std::fflush(stdout);
        });
    }
    if (!sim.Start()) {
        std::fprintf(stderr, "quarv-sim: %s\n", sim.Error().c_str());
        return 1;
    }
    std::istream& in = script.empty() ? std::cin : file;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        const std::vector<std::string> words = Split(line, ' ');
        if (words.empty()) {
            continue;
        }
        if (words[0] == "quit") {
            break;
        }
        std::string why;
        if (!Step(sim, words, &why)) {
            std::fprintf(stderr, "quarv-sim: line %d (%s): %s\n", lineNo, line.c_str(),
                         why.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace
