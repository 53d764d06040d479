// Checks of an LST Open value, the package path that later reaches file operations.
#pragma once

#include <string_view>

// What an Open value of the manifest being read must be.
enum class OVRA_LstOpenRule {
    kPath,  // a package path on a stick: the characters and the containment below
    kUrl,   // a download URL: OVRA_LstIsDownloadUrl
};

// True when `value` holds a character outside A-Z, a-z, 0-9 and "-./:\_"; the last such
// character goes to `found`.
bool OVRA_LstFindIllegalOpenChar(std::string_view value, char* found);

// True when `value` stays inside the directory it is taken relative to: no leading "/" or
// "\", and no empty, "." or ".." component. A download URL ("scheme://host/path") is
// checked on its part behind "://".
bool OVRA_LstIsContainedPath(std::string_view value);

// True for a download URL: "http://" or "https://", a host (a name of letters,
// digits, "-" and ".", or a dotted address) with an optional port (1 to 65535),
// then a path of "/"-separated components none of which is empty, "." or "..",
// and an optional query after "?". The path and query hold only printable ASCII
// characters a URL may carry (no blank, no quote, no "\", no "#"), and every "%"
// begins a two-digit hexadecimal escape.
bool OVRA_LstIsDownloadUrl(std::string_view value);
// The file name a URL's path ends in (without the query); empty when none.
std::string_view OVRA_LstUrlFileName(std::string_view url);
