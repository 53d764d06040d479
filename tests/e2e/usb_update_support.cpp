/*
 * Helper layer for the USB update tests: it starts the unit to idle, has a factory script build
 * sticks, and reads back what the unit leaves behind. The log waits all poll through WaitForAnyLog
 * and return the position just past a match, so a test chains steps by passing one result as the
 * next start. File checks go through SnapshotFiles, taken before and after an action and compared
 * by TreeDifference. The factory's PKI has to be made before a stick is signed with it, which is
 * why the constructor runs that step.
 */
#include "tests/e2e/usb_update_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/test_files.h"
#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/can_shadow.h"
#include "tools/sim/peers/power_manager.h"

namespace e2e {

namespace fs = std::filesystem;
using quarv_sim::Scenario;

namespace {

const std::string kFactory = std::string(QUARV_SOURCE_DIR) + "/tools/factory/quarv-factory";
// The PKI, the stick descriptions and the sticks; /tmp is the unit root's own.
constexpr const char* kFactoryDir = "/tmp/factory";

// FNV-1a: tells changed contents apart; nothing here is adversarial.
uint64_t Digest(const std::string& bytes) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ULL;
    }
    return h;
}

// Matches whole path components: a skip of /a/b covers /a/b and /a/b/c but not /a/bc. Entries must
// come without a trailing slash, since one is appended for the prefix test.
bool Skipped(const std::string& path, const std::vector<std::string>& skip) {
    for (const std::string& s : skip) {
        if (path == s || path.compare(0, s.size() + 1, s + "/") == 0) {
            return true;
        }
    }
    return false;
}

// Two descriptions are equal exactly when nothing a test cares about changed; owner and times are
// left out, so rewriting a file with the same bytes and mode is no difference. lstat keeps a link
// from being described as its target, and an entry that vanished since it was listed becomes
// "gone".
std::string Describe(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
        return "gone";
    }
    std::ostringstream d;
    // The mode is octal, then the stream returns to decimal for the size: mode 0644 and 12 bytes
    // give "file 644 12 " and the digest in hex.
    d << std::oct << (st.st_mode & 07777) << std::dec;
    if (S_ISLNK(st.st_mode)) {
        return "link " + d.str() + " -> " + fs::read_symlink(p).string();
    }
    if (S_ISDIR(st.st_mode)) {
        return "dir " + d.str();
    }
    // Only regular files are read; opening a FIFO here could block the test.
    if (S_ISREG(st.st_mode)) {
        d << " " << st.st_size << " " << std::hex << Digest(qel_test::ReadFile(p.string()));
        return "file " + d.str();
    }
    return "other " + d.str();
}

}  // namespace

quarv_sim::ScenarioOptions UsbUpdateOptions() {
    quarv_sim::ScenarioOptions o = OptionsFor(Unit::kQuarv);
    // Information, warnings, errors and state entries; every wait a twentieth
    // (the reboot notice, the pause after an installation).
    o.unitEnvironment = {"QEL_LOG_ZONES=0xE0000020", "QEL_TIME_SCALE=0.05"};
    return o;
}

bool StartIdleUnit(Scenario& sim, std::string* why) {
    if (!sim.Start()) {
        *why = "no start: " + sim.Error();
        return false;
    }
    // The peers exist from the start on; the unit refuses the default VIN, so
    // the one announced now is the first it keeps.
    auto* canShadow = sim.Peer<quarv_sim::CanShadowPeer>();
    canShadow->SetVin(kUnitVin);
    quarv_sim::PeerContext ctx = sim.Context(quarv_sim::CanShadowPeer::kQueue);
    if (!canShadow->SendVin(ctx)) {
        *why = "the VIN could not be announced";
        return false;
    }
    if (!sim.WaitFor(quarv_sim::Received(quarv_sim::PowerManagerPeer::kQueue,
                                         quarv_sim::PowerManagerPeer::kWakeupComplete),
                     kWait)) {
        *why = "no wake-up";
        return false;
    }
    // This wait and the next search the log from its beginning, so the scenario must be fresh: an
    // entry from an earlier run would satisfy them at once.
    if (WaitForLog(sim, std::string("VIN got from GGC = ") + kUnitVin) == std::string::npos) {
        *why = "the unit did not take the VIN";
        return false;
    }
    if (WaitForLog(sim, "qelOnEntry of sIdle +") == std::string::npos) {
        *why = "the manager did not become idle";
        return false;
    }
    return true;
}

// EXPECT rather than ASSERT, because a constructor cannot use gtest's fatal assertions. A failed
// PKI step therefore marks the test failed while the object still gets built.
StickFactory::StickFactory(std::string dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_ + "/specs");
    // Only the production bundle: the unit verifies against it.
    EXPECT_EQ(
        qel_test::Run({kFactory, "pki", "--pki", dir_ + "/pki", "--no-dev", "--unit-root", "/"}),
        0);
}

// A repeated name overwrites the earlier description. On failure the test is already marked
// failed, so callers need the empty result only to stop early.
std::string StickFactory::Make(const std::string& name, const std::string& specJson,
                               std::string folder) {
    const std::string spec = dir_ + "/specs/" + name + ".json";
    qel_test::WriteFile(spec, specJson);
    if (folder.empty()) {
        folder = FolderOf(name);
    }
    std::string err;
    if (qel_test::Run({kFactory, "stick", "--pki", dir_ + "/pki", "--out", folder, "--spec", spec,
                       "--unit-root", "/"},
                      nullptr, &err) != 0) {
        ADD_FAILURE() << "the factory made no stick " << name << ": " << err;
        return std::string();
    }
    return folder;
}

// Agrees with FolderOf only while kFactoryDir equals the constructor's default argument in the
// header; change both together.
std::string StickFactory::StickFolder(const std::string& name) {
    return std::string(kFactoryDir) + "/sticks/" + name;
}

// Takes the first word of each output line: "abc some text" gives "abc", and a line without a
// space is taken whole. Empty lines and lines that begin with a space are dropped.
std::vector<std::string> StickFactory::BadKinds() {
    std::string out;
    EXPECT_EQ(qel_test::Run({kFactory, "bad-kinds"}, &out), 0);
    std::vector<std::string> kinds;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string kind = line.substr(0, line.find(' '));
        if (!kind.empty()) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

std::string SignedVersionInf(const std::string& archive) {
    std::string out;
    return qel_test::Run({kFactory, "verify", "--unit-root", "/", archive}, &out) == 0
               ? out
               : std::string();
}

std::string ArchiveMember(const std::string& archive, const std::string& member) {
    std::string out;
    qel_test::Run({"tar", "-x", "-z", "-O", "-f", archive, member}, &out);
    return out;
}

// A file shorter than size yields just the bytes it has, and one that cannot be opened yields an
// empty string, because gcount reports what was really read.
std::string FileHead(const std::string& path, size_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

size_t WaitForLog(Scenario& sim, const std::string& text, size_t from,
                  std::chrono::milliseconds timeout) {
    return WaitForAnyLog(sim, {text}, from, timeout);
}

// When several texts are present in one look, the earliest in the list wins, not the earliest in
// the log.
size_t WaitForAnyLog(Scenario& sim, const std::vector<std::string>& texts, size_t from,
                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string log = sim.UnitLog();
        for (const std::string& text : texts) {
            const size_t at = log.find(text, from);
            if (at != std::string::npos) {
                return at + text.size();
            }
        }
        // Checked after the search, so even a zero timeout looks at the log once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool PullStick(Scenario& sim) {
    // Taken before the removal, so that messages from an earlier pull do not count and a quick
    // reaction to this one is not missed.
    const size_t from = sim.UnitLog().size();
    return sim.RemoveStick() &&
           WaitForAnyLog(sim, {"USB mount point set as unavailable", "is ejection detected"},
                         from) != std::string::npos;
}

// Each search resumes behind the previous match, so a text listed twice must occur twice: "ab",
// "ab" holds for "ab ab" but not for "ab". An empty list is true.
bool LogInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        at = log.find(t, at);
        if (at == std::string::npos) {
            return false;
        }
        at += t.size();
    }
    return true;
}

// Pairs two log lines. "Sending 1805 with error 3 in phase 2" followed by "Error info is 3:and
// error happened in phase2" gives command 1805, result 3, phase 2. Each of the two waits has the
// full timeout, so the call can take twice that. A timeout returns nothing quietly, whereas lines
// that cannot be parsed or that disagree also fail the test.
std::optional<ErrorRecord> WaitForErrorRecord(Scenario& sim, size_t from,
                                              std::chrono::milliseconds timeout) {
    // The install thread's "Sending <command> with error <result> in phase <phase>".
    const size_t with = WaitForLog(sim, " with error ", from, timeout);
    const size_t info =
        with == std::string::npos ? with : WaitForLog(sim, "Error info is ", with, timeout);
    if (info == std::string::npos) {
        return std::nullopt;
    }
    const std::string log = sim.UnitLog();
    const std::string sending = "Sending ";
    // The wait matched the middle of the line, so its start is searched backwards. A start before
    // from belongs to a record the caller has already passed.
    size_t sent = log.rfind(sending, with);
    if (sent == std::string::npos || sent < from) {
        ADD_FAILURE() << "no sending line before " << with;
        return std::nullopt;
    }
    sent += sending.size();
    ErrorRecord r;
    unsigned command = 0, sentResult = 0, sentPhase = 0, result = 0, phase = 0;
    if (std::sscanf(log.c_str() + sent, "%u with error %u in phase %u", &command, &sentResult,
                    &sentPhase) != 3 ||
        std::sscanf(log.c_str() + info, "%u:and error happened in phase%u", &result, &phase) != 2 ||
        sentResult != result || sentPhase != phase) {
        ADD_FAILURE() << "unreadable or unequal error lines at " << sent << " and " << info;
        return std::nullopt;
    }
    r.command = command;
    r.result = result;
    r.phase = phase;
    r.end = log.find('\n', info);
    return r;
}

FileTree SnapshotFiles(const std::vector<std::string>& roots,
                       const std::vector<std::string>& skip) {
    FileTree tree;
    for (const std::string& root : roots) {
        std::error_code ec;
        // symlink_status does not follow links, so a root that is a dangling link is still
        // recorded; only a root that does not exist is left out.
        if (!fs::exists(fs::symlink_status(root, ec))) {
            continue;
        }
        tree[root] = Describe(root);
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string path = it->path().string();
            if (Skipped(path, skip)) {
                // Leaving out the entry alone would still descend into it, so recursion is
                // switched off too. is_directory follows links, hence the extra link test.
                if (it->is_directory(ec) && !it->is_symlink(ec)) {
                    it.disable_recursion_pending();
                }
                continue;
            }
            tree[path] = Describe(it->path());
        }
    }
    return tree;
}

// Both trees must come from the same roots and skips, or the mismatch shows up as added and
// removed entries. Removed and changed paths come first, then added ones, each group in path
// order.
std::string TreeDifference(const FileTree& before, const FileTree& after) {
    std::string out;
    for (const auto& [path, was] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            out += "removed " + path + " (" + was + ")\n";
        } else if (now->second != was) {
            out += "changed " + path + ": " + was + " -> " + now->second + "\n";
        }
    }
    for (const auto& [path, is] : after) {
        if (before.count(path) == 0) {
            out += "added " + path + " (" + is + ")\n";
        }
    }
    return out;
}

// The order is whatever the directory iteration gives, so sort before comparing with a fixed list.
// Links to files are left out, which is_regular_file alone would let through.
std::vector<std::string> FilesBelow(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            files.push_back(it->path().string());
        }
    }
    return files;
}

}  // namespace e2e
