// The DIDs the unit answers for itself in its own node of the vehicle log,
// from its version records, its provisioning data store and the data blob,
// and the "ASCII" conversion of DID values.
#pragma once

#include <string>

// DID format codes of ovra_convert_didformat: only "ASCII" converts.
enum : int {
    kDidFormatAscii = 0,
};

// Index (0 to 6) of a DID the unit answers itself ("8060", "8061", "8033",
// "FD02", "F141", "F1D0", "F1D1", exact texts); -1 for any other.
int ovra_local_did_index(const std::string& did);
// The value of the local DID of that index; empty for any other index and
// when its source fails.
void ovra_get_IBdata(std::string& value, int index);
// Format 0 appends one character per pair of hexadecimal digits to `out`;
// any other format leaves `out` as it was.
void ovra_convert_didformat(const std::string& hex, int format, std::string& out);
