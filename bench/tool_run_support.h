// Runs one of the host's tools (cp, tar, openssl, curl, the package factory) or
// one of the unit's own tool processes from a benchmark and waits for it.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ToolRun {
    bool ok = false;     // it exited 0
    double seconds = 0;  // wall time from the start to its end
    double peakMiB = 0;  // its peak resident memory
};

// Runs argv (argv[0] looked up on PATH) with standard output to `output`
// ("/dev/null" by default) and standard error inherited; its outcome.
ToolRun MeasureTool(const std::vector<std::string>& argv, const std::string& output = "/dev/null");
// The same; true when it exits 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& output = "/dev/null");

}  // namespace bench
