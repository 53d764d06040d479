// Extraction of package archives (gzip-compressed tar) in one pass inside this
// process, in which only members that passed the archive gate are written: the
// only ways in which the installation reads a package.
#pragma once

#include <cstdint>
#include <string>

#include "install/archive/member_writer.h"

class OVRA_Installer;
class OVRA_InfData;

// The most a package's signed version file ("Version.der") may hold.
inline constexpr uint64_t OVRA_VERSION_FILE_MAX_BYTES = 256 * 1024;

// What the extraction of a package may write: the sizes of the files its signed
// record lists, and its signed version file.
uint64_t OVRA_ExtractionLimit(const OVRA_InfData& record);

// The listed size of the file `name` of the record: what its extraction alone may
// write (0 when the record does not list it).
uint64_t OVRA_ListedSize(const OVRA_InfData& record, const std::string& name);

// Extracts the whole archive into the existing directory `dir`: 0, or
// PKG_UNTAR_FAILURE (emergency call active, no such directory, a refused member,
// members that would write more than `maxBytes` in all, an unsound stream, a
// member that could not be written; then what the extraction wrote is removed
// again). `installer` is the running installation (not used).
int OVRA_Untar_Files(OVRA_Installer* installer, const char* archive, const char* dir,
                     uint64_t maxBytes = MemberWriter::kNoLimit);

// Extracts the first occurrence of one member (a regular file with a safe name of
// at most `maxBytes`) into `dir`; 0 or -2. Members after it are not read.
int OVRA_Untar_Member(const std::string& archive, const std::string& dir, const std::string& member,
                      uint64_t maxBytes = MemberWriter::kNoLimit);
