// Where a new unit fetches its provisioning bill of materials: the server named
// in "/fs/rwdata/wprov.cfg" (one line: the server; two lines: the server, then
// the VIN to ask for), else in "defaultwprov.cfg" of the application partition,
// else the built-in server.
#pragma once

#include <string>

inline constexpr const char* kProvServerFile = "/fs/rwdata/wprov.cfg";
inline constexpr const char* kProvDefaultServerFile = "/fs/mp/etc/system/config/defaultwprov.cfg";
// The server of the provisioning network when no file names one.
inline constexpr const char* kProvBuiltInServer = "wprov.lumo.local";
// A server name holds at most this many characters; longer text is cut.
inline constexpr size_t kProvServerChars = 149;

struct OVRA_ProvServer {
    std::string server;
    std::string vin;  // from the file's second line; empty when it names none
};

// Reads the first file present (each read as text, its line ends and the blanks
// around a value cut): 0, or -2 when the file present can't be opened or names no
// server (the other sources are not tried then).
int OVRA_ReadProvServer(OVRA_ProvServer* out);
