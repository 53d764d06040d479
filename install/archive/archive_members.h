// The member names a package archive may hold: a package comes from outside, and
// a member that leaves the extraction directory (absolute name, ".." component)
// could overwrite any file of the unit.
#pragma once

#include <string>
#include <vector>

// True for a relative name that stays below the directory it is extracted into:
// not empty, no leading "/", no ".." component, no NUL or line end.
bool OVRA_IsSafeMemberName(const std::string& name);

// The name's components without empty and "." ones: "./a//b" and "a/b" are one path.
std::vector<std::string> OVRA_MemberComponents(const std::string& name);
