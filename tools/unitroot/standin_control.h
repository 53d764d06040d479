// Control files of the unit-tool stand-ins ("update_part", "update_boot",
// "umount" in the platform's control folder).
#pragma once

#include <string>

namespace quarv_unitroot {

// One control line: a verb and an optional number ("fail 2", "block", "silent").
struct ControlLine {
    std::string verb;  // empty: no control file, normal behaviour
    long number = -1;  // -1 when the line carries none
};

ControlLine ParseControlLine(const std::string& line);

// Whether this run of tool `name` must fail: "fail" fails every run, "fail N"
// the next N runs (the file counts down and is removed at zero).
bool ConsumeFailure(const std::string& name);

}  // namespace quarv_unitroot
