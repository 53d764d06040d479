// The checksum cache: one text file per partition type under
// "/fs/rwdata/.chksum/", valid while the installed part number (for images
// also the file's size; for the application partition also its device) is
// the one it was computed for. Only the checksum worker reads and writes it.
//
//   Varnek Part Number = <part number>
//   Checksum = 0x<crc, lower-case hexadecimal>
//   Size = <bytes of the checksummed file>
//   Device = <device checksummed>          (application partition only)
#pragma once

#include <cstdint>
#include <string>

// What a cache file (or, for the part number, a Version.inf) holds; a field
// stays empty when no complete line gives it.
struct OVRA_ChecksumFileFields {
    std::string partNumber;
    std::string checksum;
    std::string size;
    std::string device;
};

// Reads the fields of a cache file: 0, or -2 when it can't be opened.
int Parse_Checksum_File(const char* path, OVRA_ChecksumFileFields* fields);
// The same over the file's text: lines of up to 1023 characters, each
// giving the value behind "= " up to its line end; an unfinished line gives none.
void OVRA_ParseChecksumText(const std::string& text, OVRA_ChecksumFileFields* fields);
// A cached checksum text: "0x" (or none) and one to eight hexadecimal digits.
bool OVRA_ParseChecksumValue(const std::string& text, uint32_t* value);
// Writes the cache file of type 2 to 7 for `checksum`: 0, or -2 (unknown
// type, file can't be written). The file systems are flushed after it.
int Write_Checksum_File(uint32_t type, uint32_t checksum);
// 0 when the reference part number (blanks, tabs and line ends cut from both
// ends) equals the cached one; -2 otherwise, also for an empty reference.
int Compare_QPN(const std::string& reference, const std::string& cached);
// 0 when `size` is the decimal size of the file at `path`; -2 otherwise, also
// for an empty size.
int Compare_Size(const std::string& size, const char* path);
// The part number of a Version.inf (the last line that gives one); empty when none.
std::string Read_QPN_From_Bkp(const char* path);
// The cached checksum of type 2 to 7 into *checksum (0 first): 0 when the
// cache file is valid for what is installed now, else -2.
int OVRA_ReadChecSumfrmFile(uint32_t* checksum, uint32_t type);
// An installation is about to write `device`: a cached checksum of the
// application partition computed on it is dropped.
void OVRA_DropAppsChecksumCache(const char* device);
