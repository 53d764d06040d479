// Containment of the paths the installation builds from manifest values.
#pragma once

#include <string>

// True when `path` is `dir` (which ends in "/") followed by a relative path whose
// components are neither empty nor "." nor "..", and that does not begin with a
// separator ("/" or "\"). An empty `dir` asks only for such a relative path.
bool OVRA_IsPathUnder(const std::string& dir, const std::string& path);

// True when `name` can name a file inside a directory: not empty, and neither
// "." nor "..".
bool OVRA_IsUsableFileName(const std::string& name);

// True for a plain file name that stays in the directory it is taken in and hides
// nothing there: not empty, no "/", not beginning with ".".
bool OVRA_IsPlainFileName(const std::string& name);
