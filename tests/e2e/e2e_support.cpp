#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <utility>

#include "tests/common/test_files.h"

namespace e2e {

namespace {

// A sanitizer's report from any process of the unit fails the test that runs it,
// whether the process went on, ended by itself or was ended by the simulator.
void FailTheTest(const std::string& report) {
    ADD_FAILURE() << report;
}

const bool kSanitizerReportsFail = [] {
    quarv_sim::SetSanitizerReportHandler(&FailTheTest);
    return true;
}();

// Every test drives a whole unit: each starts from the unit's files as a fresh
// root has them, whatever the tests before it in the program left (records,
// partitions, images, the unit's log).
const bool kFreshUnitForEachTest = [] {
    qel_test::RelayoutUnitRootBeforeEachTest();
    return true;
}();

}  // namespace

SanitizerReportsTo::SanitizerReportsTo(quarv_sim::SanitizerReportFn handler) {
    quarv_sim::SetSanitizerReportHandler(std::move(handler));
}

SanitizerReportsTo::~SanitizerReportsTo() {
    quarv_sim::SetSanitizerReportHandler(&FailTheTest);
}

std::string ProgramPath(Unit unit) {
    return unit == Unit::kQuarv ? std::string(QUARV_BINARY_DIR) + "/quarv"
                                : std::string(QUARV_BINARY_DIR) + "/tools/sim/quarv-unit-standin";
}

std::string UnitName(Unit unit) {
    return unit == Unit::kQuarv ? "Quarv" : "Standin";
}

quarv_sim::ScenarioOptions OptionsFor(Unit unit) {
    quarv_sim::ScenarioOptions o;
    o.unitCommand = {ProgramPath(unit)};
    // The partition a start found shows in the unit's information lines.
    o.unitEnvironment = {"QEL_LOG_ZONES=0x20000000"};
    return o;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string LogWith(const quarv_sim::Scenario& sim, const std::string& text, size_t count) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    std::string log = sim.UnitLog();
    while (Count(log, text) < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = sim.UnitLog();
    }
    return log;
}

bool DilThreadListens(const quarv_sim::Scenario& sim, size_t from) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        const std::string text = sim.UnitLog();
        std::istringstream log(from < text.size() ? text.substr(from) : std::string());
        for (std::string line; std::getline(log, line);) {
            if (line.find("OVRA_RunDilThread") != std::string::npos &&
                line.find("Success: Creating receiving handle") != std::string::npos) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool LogShowsActivePartition(const std::string& log, const std::string& device, int nth) {
    const std::string marker = "Active App Partition ";
    size_t at = 0;
    for (int i = 0; i < nth; ++i) {
        at = log.find(marker, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) {
            return false;
        }
    }
    return log.compare(at + marker.size(), device.size(), device) == 0;
}

}  // namespace e2e
