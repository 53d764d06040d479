// The installed version records (Version.inf files under "/fs/rwdata/.Version/"),
// the reports built from them and their removal. Records of images that wait for
// activation lie under "/fs/rwdata/.Pending/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install/checks/version_inf.h"

inline constexpr int kOvraAppFieldLen = 25;
inline constexpr int kOvraQpnSlots = 16;
inline constexpr int kOvraQpnSlotLen = 24;

// Part number and version of the installed application, at most 24 characters each.
extern char APP_QPN[kOvraAppFieldLen];
extern char APP_OS_VERSION[kOvraAppFieldLen];

// Field tags of OVRA_Get_Inf_Data.
enum OVRA_InfTag : uint32_t {
    INF_TAG_PART_NUMBER = 0,
    INF_TAG_VERSION = 1,
    INF_TAG_TYPE = 2,
    INF_TAG_VIN = 3,
    INF_TAG_ESN = 4,
    INF_TAG_START_DATE = 5,
    INF_TAG_END_DATE = 6,
    INF_TAG_PRE_SCRIPT = 7,
    INF_TAG_POST_SCRIPT = 8,
    INF_TAG_SAVE_LOCATION = 9,
    INF_TAG_FILE1_NAME = 10,
    INF_TAG_FILE1_HASH = 11,
};

// Fills g_ObjVersionINF from the installed records, in directory order (at most 64);
// -2 when the directory cannot be read. Run once, before other threads start.
int OVRA_read_InfFiles();
// Logs part number, version and first hash of the application and image packages.
void OVRA_InfDataLog();
// The tagged field of the first record whose Type equals type; empty when none.
std::string OVRA_Get_Inf_Data(const char* type, uint32_t tag);
// Sets APP_QPN and APP_OS_VERSION from the installed application's record, else
// from the record delivered with the unit; -2 when neither gives them.
int Get_QPN_OS_Ver_App();
// Part numbers of the installed packages other than the application: part 1 the
// first sixteen, part 2 the next sixteen, each in a 24-byte NUL-padded slot. Always 0.
int OVRA_Get_All_QPNs(char* out, int part);  // out: 16 slots of 24 bytes
int OVRA_Get_All_QPNs(char out[kOvraQpnSlots][kOvraQpnSlotLen], int part);
// 1 when the installed record of that part number exists, else 0.
int IsVerInfWithSameQPNPresent(const char* qpn);
// Deletes the installed record file of the first record of that type.
void DeleteInfFile(const char* type);
// Deletes the installed record files of every record of that type (a trailing line
// end of type is cut off); 0 when one or more matched, else -2.
int OVRA_DeleteVersionFiles(std::string type);
int OVRA_DeleteVersionFiles(const char* type);
// Deletes the installed records whose Type is also that of a pending record. Always 0.
int OVRA_Remove_InfFiles();

// Path of a version record file in dir (which ends in "/"). False, with the path
// left empty, for a part number that would leave the directory ("/" in it, or a
// leading ".").
bool OVRA_VersionRecordPath(const char* dir, const std::string& qpn, std::string& path);

// One version record file of a directory and what it holds.
struct OVRA_VersionRecordFile {
    std::string name;
    std::string path;
    OVRA_InfData record;
};
// The records waiting in "/fs/rwdata/.Pending/" (entries whose names hold
// "Version.inf"), at most limit; none when the directory cannot be read.
std::vector<OVRA_VersionRecordFile> OVRA_ReadPendingRecords(size_t limit = kOvraInfTableSize);
// Paths of the installed records that the given pending records supersede: those
// of the same Type under another file name (one of the same name is replaced).
std::vector<std::string> OVRA_FindSupersededInfFiles(
    const std::vector<OVRA_VersionRecordFile>& pending);
