// Checks of an LST Open value, the package path that later reaches file operations.
#pragma once

#include <string_view>

// True when `value` holds a character outside A-Z, a-z, 0-9 and "-./:\_"; the last such
// character goes to `found`.
bool OVRA_LstFindIllegalOpenChar(std::string_view value, char* found);

// True when `value` stays inside the directory it is taken relative to: no leading "/" or
// "\", and no empty, "." or ".." component. A download URL ("scheme://host/path") is
// checked on its part behind "://".
bool OVRA_LstIsContainedPath(std::string_view value);
