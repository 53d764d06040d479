// The Version.inf record of a package and its parser. The same record type
// holds the installed version records read at start (g_ObjVersionINF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "install/installer_result.h"

// Number of file entries a record has room for (File1 .. File10); a valid list
// ends before the tenth.
constexpr uint32_t kOvraInfMaxFiles = 10;
// Number of installed version records held in g_ObjVersionINF.
constexpr uint32_t kOvraInfTableSize = 64;
// A Version.inf is a few hundred bytes; anything far larger is not one.
constexpr size_t kOvraInfMaxFileBytes = 64 * 1024;

// Where a package installs, as decided by the version check.
enum OVRA_SaveLocationKind : uint32_t {
    OVRA_SAVE_LOCATION_MP = 0,      // "/fs/mp/"
    OVRA_SAVE_LOCATION_IMAGES = 1,  // "/fs/images/"
    OVRA_SAVE_LOCATION_TMP = 3,     // "/tmp/"
    OVRA_SAVE_LOCATION_INVALID = 4,
};

// The one rule of what a map package is: its Type is exactly "Map" (the map road,
// the stick installation, the space check and the map_new.img index follow it).
inline bool OVRA_IsMapType(const std::string& type) {
    return type == "Map";
}

class OVRA_InfData {
  public:
    OVRA_InfData();
    ~OVRA_InfData();

    std::string part_number;    // "Varnek Part Number"
    std::string version;        // "Version Number"
    std::string type;           // "Type"
    std::string vin;            // "VIN"
    std::string esn;            // "ESN"
    std::string start_date;     // "Start Date"
    std::string end_date;       // "End Date"
    std::string pre_script;     // "Pre-Script"
    std::string post_script;    // "Post-Script"
    std::string save_location;  // "Save Location"
    uint64_t total_size;        // filled by the installation's version step
    std::string file_name[kOvraInfMaxFiles];
    std::string hash_value[kOvraInfMaxFiles];
    uint64_t file_size[kOvraInfMaxFiles];
    uint32_t file_count;
    uint32_t image_index;           // last file whose name contains ".img"
    uint32_t map_file_index;        // "map_new.img" of a "Map" package
    std::string version_file_name;  // part number + "_" + "Version.inf"
    // The Version.inf text whose signature verified, held until it is filed: no
    // file under "/tmp/" stands for it (archives are extracted there).
    std::string verified_text;
    uint8_t pre_script_set;
    uint8_t post_script_set;
    uint32_t save_location_kind;  // OVRA_SaveLocationKind
    uint8_t already_installed[kOvraInfMaxFiles];
};

// Installed version records, filled once at start before the dispatcher runs.
extern OVRA_InfData g_ObjVersionINF[kOvraInfTableSize];

// Parses the Version.inf file at `path` into `record` (parse into a fresh one):
// 0 parsed, VER_ERR_PARSE_VER_INF when File1..File10 all carry a name,
// VER_FILENAME_EMPTY when a file has a hash or size but no name.
int OVRA_Parse_INF(OVRA_InfData& record, const std::string& path);

// The same over text already in memory (the parser's own input stage; also what
// the fuzz target drives). `origin` names the text in the log.
int OVRA_Parse_INF_Text(OVRA_InfData& record, const std::string& text, const std::string& origin);
