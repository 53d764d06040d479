// Runs a program without a shell and collects its exit status and output.
#pragma once

#include <string>
#include <vector>

namespace quarv_test {

struct CommandResult {
    int status = -1;     // exit status, -1 when it did not exit normally
    std::string output;  // standard output
};

CommandResult RunCommand(const std::vector<std::string>& argv);

// Whole content of a file (empty when it can't be read) and writing one.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace quarv_test
