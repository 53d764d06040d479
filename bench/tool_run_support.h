// Runs one of the host's tools (cp, tar, openssl, the package factory) from a
// benchmark and waits for it.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Runs argv (argv[0] looked up on PATH) with standard output to `output`
// ("/dev/null" by default) and standard error inherited; true when it exits 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& output = "/dev/null");

}  // namespace bench
