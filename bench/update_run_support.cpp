/*
 * Follows a simulated unit's messages until it asks for a reboot or fails, and runs tar and
 * openssl over the same kind of work on the host. HostExtract fills one folder per name, which
 * HostHash then reads through RegularFiles, so extraction comes first. LogTail cuts the end off a
 * log for reports.
 */
#include "bench/update_run_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "bench/tool_run_support.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<quarv_sim::SimMessage> WaitForRebootRequest(quarv_sim::Scenario* sim, uint64_t mark,
                                                          int timeoutSeconds,
                                                          std::string* failure) {
    using quarv_sim::HmiPeer;
    using quarv_sim::PowerManagerPeer;
    // One deadline for the whole wait; each pass gets what is left of it, so a steady flow of
    // messages cannot prolong it.
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string errorText;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The match names no queue or command, because the loop must see the HMI's error messages
        // as well as the reboot request.
        const auto m =
            left.count() > 0 ? sim->WaitFor(quarv_sim::MessageMatch{}, left, mark) : std::nullopt;
        if (!m) {
            *failure = sim->UnitRunning() ? "time-out" : "the unit ended";
            return std::nullopt;
        }
        // Moves past this message, whatever it is, so that the next pass does not return it again.
        mark = m->seq;
        if (m->direction != quarv_sim::Direction::kReceived) {
            continue;
        }
        if (m->queue == PowerManagerPeer::kQueue &&
            m->command == PowerManagerPeer::kColdRebootReq) {
            return m;
        }
        // An error code alone does not end the wait. Its text is kept for the failure message in
        // case an error state follows; the latest text wins.
        if (m->queue == HmiPeer::kQueue && m->command == HmiPeer::kErrorCode) {
            errorText = m->Field("text");
        }
        if (m->queue == HmiPeer::kQueue && m->command == HmiPeer::kErrorState) {
            *failure = "error state shown (" + errorText + ")";
            return std::nullopt;
        }
    }
}

std::string LogTail(const std::string& log, size_t lines) {
    size_t at = log.size();
    // The first step back finds the newline that ends the log, hence one step more than lines. For
    // "a\nb\nc\n" and 2 the newlines at 5, 3 and 1 are found and "b\nc\n" is returned. With too
    // few newlines the whole log comes back.
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) {
        at = log.rfind('\n', at - 1);
    }
    return at == std::string::npos ? log : log.substr(at + 1);
}

std::vector<std::string> RegularFiles(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    // Errors of the walk go to ec instead of being thrown: a folder that cannot be opened gives an
    // empty list, and a later error ends the walk with the files found so far.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path().string());
        }
    }
    // Directory order is unspecified; sorting gives openssl the same argument order on each run.
    std::sort(files.begin(), files.end());
    return files;
}

bool HostExtract(const std::vector<std::string>& archives, const std::string& dir,
                 const std::vector<std::string>& names) {
    // Archives and names are paired by index, so lists of unequal length fail before tar is run.
    // The first failed extraction ends the loop.
    bool ok = archives.size() == names.size();
    for (size_t i = 0; ok && i < archives.size(); ++i) {
        const std::string out = dir + "/" + names[i];
        std::error_code ec;
        fs::create_directories(out, ec);
        ok = RunTool({"tar", "-x", "-z", "-f", archives[i], "-C", out});
    }
    return ok;
}

bool HostHash(const std::string& dir, const std::vector<std::string>& names) {
    bool ok = true;
    for (const std::string& name : names) {
        std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
        for (const std::string& f : RegularFiles(dir + "/" + name)) {
            dgst.push_back(f);
        }
        // One openssl process takes all files of a folder; after a failure no further one is
        // started.
        ok = ok && RunTool(dgst);
    }
    return ok;
}

}  // namespace bench
