/*
 * Runs the unit in the simulator at the DIL tests' time scale and turns its log into facts a test
 * can check. DilUnit owns the scenario; after Start, RequestLog sends one request as the utility
 * module, waits for the answer and returns the log text written since. EcusFound, GenerationMs and
 * CountOf then read that text.
 */
#include "tests/e2e/dil_e2e_support.h"

#include <cstdlib>
#include <sstream>

#include "tests/e2e/e2e_support.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/peers/utility.h"

namespace e2e {

namespace {

quarv_sim::ScenarioOptions Options(const std::vector<std::string>& prefix,
                                   const std::vector<std::string>& environment) {
    quarv_sim::ScenarioOptions o = OptionsFor(Unit::kQuarv);
    // The prefix goes before the unit's own command, so the unit becomes the program that the tool
    // launches.
    o.unitCommand.insert(o.unitCommand.begin(), prefix.begin(), prefix.end());
    // Information and errors.
    o.unitEnvironment = {"QEL_LOG_ZONES=0xA0000000",
                         "QEL_TIME_SCALE=" + std::to_string(kDilTimeScale)};
    o.unitEnvironment.insert(o.unitEnvironment.end(), environment.begin(), environment.end());
    return o;
}

}  // namespace

DilUnit::DilUnit(std::vector<std::string> prefix, std::vector<std::string> environment)
    : sim_(Options(prefix, environment)) {}

bool DilUnit::Start() {
    if (!sim_.Start()) {
        return false;
    }
    return sim_.WaitFor(quarv_sim::Received(quarv_sim::PowerManagerPeer::kQueue, 0xF301), kWait)
        .has_value();
}

std::optional<std::string> DilUnit::RequestLog(std::chrono::milliseconds wait) {
    // Position and mark are both taken before the request, so that neither early log lines nor a
    // quick answer is missed.
    const size_t from = LogSize();
    const uint64_t mark = sim_.Mark();
    auto* util = sim_.Peer<quarv_sim::UtilityPeer>();
    quarv_sim::PeerContext ctx = sim_.Context(quarv_sim::UtilityPeer::kQueue);
    if (util == nullptr || !util->RequestLog(ctx)) {
        return std::nullopt;
    }
    if (!sim_.WaitFor(
            quarv_sim::Received(quarv_sim::UtilityPeer::kQueue, quarv_sim::UtilityPeer::kLogDone),
            wait, mark)) {
        return std::nullopt;
    }
    return LogSince(from);
}

size_t DilUnit::UtilityAnswers() {
    auto* util = sim_.Peer<quarv_sim::UtilityPeer>();
    return util != nullptr ? util->Answers().size() : 0;
}

size_t DilUnit::LogSize() const {
    return sim_.UnitLog().size();
}

std::string DilUnit::LogSince(size_t from) const {
    const std::string log = sim_.UnitLog();
    // substr throws when the start lies past the end.
    return from < log.size() ? log.substr(from) : std::string();
}

std::map<uint32_t, EcuFound> EcusFound(const std::string& log) {
    std::map<uint32_t, EcuFound> out;
    std::istringstream in(log);
    std::string line;
    const std::string marker = "SWHOOK:: ECU ";
    while (std::getline(in, line)) {
        const size_t at = line.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        const std::string rest = line.substr(at + marker.size());
        const size_t colon = rest.find(": ");
        const size_t comma = rest.rfind(", ");
        if (colon == std::string::npos || comma == std::string::npos || comma < colon) {
            continue;
        }
        // From "726: present, 2 DTCs" the state is the 7 characters from index 5, the count is
        // read from index 14, and the id is hexadecimal, 0x726. A later line for the same ECU
        // replaces the earlier one.
        EcuFound f;
        f.state = rest.substr(colon + 2, comma - colon - 2);
        f.dtcs = std::strtoul(rest.c_str() + comma + 2, nullptr, 10);
        out[static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 16))] = f;
    }
    return out;
}

std::optional<long> GenerationMs(const std::string& log) {
    const std::string marker = "ended after ";
    // The last match counts, so with several tries in the section the final one is reported.
    const size_t at = log.rfind(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtol(log.c_str() + at + marker.size(), nullptr, 10);
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by one character also counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace e2e
