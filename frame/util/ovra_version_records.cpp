/*
 * Loads the installed version record files into the shared table g_ObjVersionINF and answers
 * lookups, reports and deletions by Type from it. OVRA_read_InfFiles has to run first, because
 * those methods look at the table and not at the directory. Deleting a record file leaves its
 * table entry in place, so later lookups still find it. The path that clears superseded records
 * works differently: it reads both directories afresh and compares the pending records with the
 * installed ones.
 */
#include "frame/util/ovra_version_records.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_os_support.h"
#include "platform/kxlog.h"

char APP_QPN[kOvraAppFieldLen];
char APP_OS_VERSION[kOvraAppFieldLen];

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A record file: its name holds "Version.inf" and it is a regular file (a
// directory of such a name is nothing the parser can read).
bool IsRecordFile(const std::string& path) {
    // The name test comes first, so lstat runs only for candidates. It asks for containment, so a
    // name with more text after "Version.inf" passes too.
    return Contains(path, "Version.inf") && ovra_util::IsRegularFile(path);
}

// A failed parse is only logged. The callers keep the record either way, with whatever the parser
// left in it.
void ParseLogged(OVRA_InfData& record, const std::string& path, const std::string& name) {
    if (OVRA_Parse_INF(record, path) == 0) {
        KXLOG_INFO("Success in Parsing the INF File %s", name.c_str());
    } else {
        KXLOG_ERR("Error in Parsing the INF File %s", name.c_str());
    }
}

// The pointer leads into r and is valid only as long as r is; an unknown tag gives null.
const std::string* Field(const OVRA_InfData& r, uint32_t tag) {
    switch (tag) {
        case INF_TAG_PART_NUMBER:
            return &r.part_number;
        case INF_TAG_VERSION:
            return &r.version;
        case INF_TAG_TYPE:
            return &r.type;
        case INF_TAG_VIN:
            return &r.vin;
        case INF_TAG_ESN:
            return &r.esn;
        case INF_TAG_START_DATE:
            return &r.start_date;
        case INF_TAG_END_DATE:
            return &r.end_date;
        case INF_TAG_PRE_SCRIPT:
            return &r.pre_script;
        case INF_TAG_POST_SCRIPT:
            return &r.post_script;
        case INF_TAG_SAVE_LOCATION:
            return &r.save_location;
        case INF_TAG_FILE1_NAME:
            return &r.file_name[0];
        case INF_TAG_FILE1_HASH:
            return &r.hash_value[0];
        default:
            return nullptr;
    }
}

// Text of nothing but white space becomes empty; "AB12 \r\n" becomes "AB12".
std::string TrimmedRight(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\n\v\f\r");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Taking the array by reference fixes its size at compile time. A text of 30 characters is cut to
// its first 24, and dst[24] takes the NUL.
void CopyBounded(char (&dst)[kOvraAppFieldLen], const std::string& src) {
    const size_t n = std::min(src.size(), static_cast<size_t>(kOvraAppFieldLen - 1));
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// The installed record file of a part number; false for one that names no file there.
bool InstalledRecordPath(const std::string& qpn, std::string& path) {
    if (!OVRA_VersionRecordPath(OVRA_VERSION_DIR, qpn, path)) {
        KXLOG_ERR("Refused version record of part number %s", qpn.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool OVRA_VersionRecordPath(const char* dir, const std::string& qpn, std::string& path) {
    // Cleared before the checks, so a refusal cannot leave an old path behind; DeleteInfFile tells
    // a refusal by the empty path.
    path.clear();
    if (dir == nullptr || qpn.find('/') != std::string::npos || (!qpn.empty() && qpn[0] == '.')) {
        return false;
    }
    path = std::string(dir) + qpn + OVRA_VERSION_INF_SUFFIX;
    return true;
}

int OVRA_read_InfFiles() {
    KXLOG_ENTER();
    KXLOG_INFO("Opening Directory .Version");
    ovra_util::DirHandle dir(::opendir(OVRA_VERSION_DIR));
    if (!dir) {
        KXLOG_EXIT();
        return -2;
    }
    bool readAny = false;
    uint32_t i = 0;
    // Only record files advance i, so other directory entries use up no slot of the table.
    while (i < kOvraInfTableSize) {
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        // Set for any entry, "." included: a directory without records still gives 0, and -2 means
        // it could not be opened or gave no entry.
        readAny = true;
        const std::string name = entry->d_name;
        const std::string path = std::string(OVRA_VERSION_DIR) + name;
        KXLOG_INFO("the inf files are %s", name.c_str());
        if (!IsRecordFile(path)) {
            continue;
        }
        // The slot is reset before parsing so that no field of an earlier record can show through.
        g_ObjVersionINF[i] = OVRA_InfData();
        ParseLogged(g_ObjVersionINF[i], path, name);
        // The slot counts as used even when parsing failed.
        ++i;
    }
    KXLOG_EXIT();
    return readAny ? 0 : -2;
}

void OVRA_InfDataLog() {
    KXLOG_ENTER();
    // Labels padded to twelve characters: "APPLICATION :", "VOICE       :" and so on.
    static const struct {
        const char* type;
        const char* label;
    } kLines[] = {
        {"Application", "APPLICATION"}, {"Voice", "VOICE"},
        {"Gracenotes", "GRACENOTES"},   {"Map", "MAP"},
        {"Nav_Voice", "NAV_VOICE"},
    };
    for (const auto& line : kLines) {
        // Each lookup takes the first record of the type; a type without a record gives a line
        // with empty columns.
        const std::string qpn = OVRA_Get_Inf_Data(line.type, INF_TAG_PART_NUMBER);
        const std::string version = OVRA_Get_Inf_Data(line.type, INF_TAG_VERSION);
        const std::string hash = OVRA_Get_Inf_Data(line.type, INF_TAG_FILE1_HASH);
        // Logged as an error so that the versions show whenever errors are logged.
        KXLOG_ERR("%-12s:%s\t%s\t\t%s", line.label, qpn.c_str(), version.c_str(), hash.c_str());
    }
    KXLOG_EXIT();
}

std::string OVRA_Get_Inf_Data(const char* type, uint32_t tag) {
    KXLOG_ENTER();
    std::string result;
    // A std::string cannot be built from a null pointer, so a null type is compared as empty text.
    const std::string wanted = type != nullptr ? type : "";
    // Probing a blank record tests the tag alone, so a bad tag is logged even when no record
    // matches. The pointer into the temporary is only compared with null, never kept.
    if (Field(OVRA_InfData(), tag) == nullptr) {
        KXLOG_INFO("INVALID TAG");
    }
    for (const OVRA_InfData& record : g_ObjVersionINF) {
        if (record.type != wanted) {
            continue;
        }
        if (const std::string* field = Field(record, tag)) {
            result = *field;
        }
        KXLOG_INFO("Value read is:: %s", result.c_str());
        // The first match ends the search even if its field is empty; later records of the same
        // type are not consulted.
        break;
    }
    KXLOG_EXIT();
    return result;
}

// Takes the first application record of the table and turns to the delivered file only when that
// gives no part number. The results go into the two global buffers, part number first, and an
// early return leaves APP_OS_VERSION as it was.
int Get_QPN_OS_Ver_App() {
    KXLOG_ENTER();
    std::string qpn;
    std::string version;
    for (const OVRA_InfData& record : g_ObjVersionINF) {
        // Containment is enough here, while OVRA_Get_All_QPNs leaves out only records whose Type
        // is exactly "Application".
        if (Contains(record.type, "Application")) {
            qpn = record.part_number;
            version = record.version;
            KXLOG_INFO("QPN: %s", qpn.c_str());
            KXLOG_INFO("VERSION: %s", version.c_str());
            break;
        }
        KXLOG_INFO("Not an Application type");
    }

    // The part number alone decides on the fallback. A version already found in the table stays in
    // use if the delivered file does not parse.
    if (qpn.empty()) {
        if (!ovra_util::IsRegularFile(OVRA_FACTORY_VERSION_INF)) {
            KXLOG_INFO("Version.inf is not found at all");
            KXLOG_EXIT();
            return -2;
        }
        KXLOG_INFO("Opening file from %s", OVRA_FACTORY_VERSION_INF);
        OVRA_InfData delivered;
        if (OVRA_Parse_INF(delivered, OVRA_FACTORY_VERSION_INF) == 0) {
            qpn = delivered.part_number;
            version = delivered.version;
        }
        // One of the two values is enough to go on; a version without a part number skips the next
        // block and still sets APP_OS_VERSION.
        if (qpn.empty() && version.empty()) {
            KXLOG_EXIT();
            return -2;
        }
    }

    if (!qpn.empty()) {
        const std::string trimmed = TrimmedRight(qpn);
        CopyBounded(APP_QPN, trimmed);
        KXLOG_INFO(" APP QPN is %s", APP_QPN);
        // One character or none after trimming counts as invalid, but APP_QPN already holds it and
        // the result is still 0.
        if (trimmed.size() <= 1) {
            KXLOG_INFO(" Invalid QPN %s", APP_QPN);
            KXLOG_EXIT();
            return 0;
        }
        if (version.empty()) {
            KXLOG_EXIT();
            return 0;
        }
    }

    // Everything up to and including the first underscore is dropped: "AB_12_3 " becomes "12_3". A
    // version without an underscore is kept whole.
    std::string os = TrimmedRight(version);
    const size_t underscore = os.find('_');
    if (underscore != std::string::npos) {
        os.erase(0, underscore + 1);
    }
    CopyBounded(APP_OS_VERSION, os);
    KXLOG_INFO("APP OS VERSION is %s", APP_OS_VERSION);
    if (os.size() <= 1) {
        KXLOG_INFO(" Invalid OS_VERSION %s", APP_OS_VERSION);
    }
    KXLOG_EXIT();
    return 0;
}

int OVRA_Get_All_QPNs(char* out, int part) {
    KXLOG_ENTER();
    constexpr size_t kListSize = 2 * kOvraQpnSlots;
    std::vector<std::string> list;
    for (const OVRA_InfData& record : g_ObjVersionINF) {
        if (record.type == "Application") {
            continue;
        }
        // Skipping empty numbers keeps the list dense, so the filled slots of a page come first.
        if (record.part_number.empty()) {
            KXLOG_INFO("QPN is empty");
            continue;
        }
        // Room for 32: the diagnostic answers have two pages of sixteen.
        if (list.size() < kListSize) {
            list.push_back(record.part_number);
            KXLOG_INFO("QPN: %s", record.part_number.c_str());
        }
    }
    // Any other part, or a null out, leaves the buffer untouched and still returns 0.
    if (out != nullptr && (part == 1 || part == 2)) {
        // With 20 numbers, part 2 starts at list[16], fills slots 0 to 3 and leaves slots 4 to 15
        // zeroed.
        const size_t first = part == 1 ? 0 : kOvraQpnSlots;
        for (size_t slot = 0; slot < kOvraQpnSlots; ++slot) {
            char* dst = out + slot * kOvraQpnSlotLen;
            std::memset(dst, 0, kOvraQpnSlotLen);
            if (first + slot < list.size()) {
                const std::string& qpn = list[first + slot];
                // A number of 24 or more characters fills its slot with no NUL at the end, so a
                // reader must stop at kOvraQpnSlotLen.
                std::memcpy(dst, qpn.data(),
                            std::min(qpn.size(), static_cast<size_t>(kOvraQpnSlotLen)));
            }
        }
    }
    KXLOG_EXIT();
    return 0;
}

int OVRA_Get_All_QPNs(char out[kOvraQpnSlots][kOvraQpnSlotLen], int part) {
    // The rows lie back to back, so the flat form reaches slot n at n * 24. Null is passed on as
    // null because out[0] must not be formed from it.
    return OVRA_Get_All_QPNs(out != nullptr ? &out[0][0] : nullptr, part);
}

int IsVerInfWithSameQPNPresent(const char* qpn) {
    KXLOG_ENTER();
    const std::string number = qpn != nullptr ? qpn : "";
    const std::string path = std::string(OVRA_VERSION_DIR) + number + OVRA_VERSION_INF_SUFFIX;
    int result = 0;
    // OVRA_IsFilePresent reports a present file as 0, the reverse of the result returned here.
    if (OVRA_IsFilePresent(path.c_str()) == 0) {
        KXLOG_INFO("Version.inf file %s with QPN %s already exists", path.c_str(), number.c_str());
        result = 1;
    } else {
        KXLOG_INFO("Version.inf file %s with QPN %s is a new installation", path.c_str(),
                   number.c_str());
    }
    KXLOG_EXIT();
    return result;
}

void DeleteInfFile(const char* type) {
    KXLOG_ENTER();
    const std::string qpn = OVRA_Get_Inf_Data(type, INF_TAG_PART_NUMBER);
    std::string path;
    // The removal is tried only when a path could be built; a refused part number goes straight to
    // the error branch.
    if (InstalledRecordPath(qpn, path) && OVRA_Remove_SingleFile(path.c_str()) == 0) {
        KXLOG_INFO("Success in delete %s", path.c_str());
    } else {
        KXLOG_ERR("Unable to delete %s", path.empty() ? qpn.c_str() : path.c_str());
    }
    KXLOG_EXIT();
}

int OVRA_DeleteVersionFiles(std::string type) {
    KXLOG_ENTER();
    // The cut runs from the last line feed to the end of the text: "Map\n" becomes "Map".
    const size_t feed = type.rfind('\n');
    if (feed != std::string::npos) {
        type.erase(feed);
    }
    KXLOG_INFO("Type %s ", type.c_str());
    bool matched = false;
    for (const OVRA_InfData& record : g_ObjVersionINF) {
        if (record.type != type) {
            KXLOG_INFO("Older files does not exist in .Version of type %s", type.c_str());
            continue;
        }
        KXLOG_INFO("Older files exist in .Version of type %s", type.c_str());
        std::string path;
        if (InstalledRecordPath(record.part_number, path)) {
            OVRA_Remove_SingleFile(path.c_str());
        }
        // Set whether or not the file could be removed, so 0 tells that a record matched, not that
        // its file is gone.
        matched = true;
    }
    KXLOG_EXIT();
    return matched ? 0 : -2;
}

int OVRA_DeleteVersionFiles(const char* type) {
    // Checked here because constructing a std::string from null is undefined.
    if (type == nullptr) {
        return -2;
    }
    return OVRA_DeleteVersionFiles(std::string(type));
}

std::vector<OVRA_VersionRecordFile> OVRA_ReadPendingRecords(size_t limit) {
    KXLOG_ENTER();
    std::vector<OVRA_VersionRecordFile> pending;
    KXLOG_INFO("Opening Directory .Pending");
    ovra_util::DirHandle dir(::opendir(OVRA_PENDING_DIR));
    // A directory that did not open skips the loop and gives an empty list.
    while (dir) {
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        // The limit is tested before the entry is known to be a record, so once the list is full
        // any further entry logs the error and ends the scan.
        if (pending.size() >= limit) {
            KXLOG_ERR("The no of files in .Pending folder exceeded the size limit");
            break;
        }
        OVRA_VersionRecordFile file;
        file.name = entry->d_name;
        file.path = std::string(OVRA_PENDING_DIR) + file.name;
        KXLOG_INFO("the inf files are %s ", file.name.c_str());
        if (!IsRecordFile(file.path)) {
            continue;
        }
        ParseLogged(file.record, file.path, file.name);
        pending.push_back(std::move(file));
    }
    KXLOG_EXIT();
    return pending;
}

std::vector<std::string> OVRA_FindSupersededInfFiles(
    const std::vector<OVRA_VersionRecordFile>& pending) {
    KXLOG_ENTER();
    std::vector<std::string> superseded;
    KXLOG_INFO("Opening Directory .Version");
    ovra_util::DirHandle dir(::opendir(OVRA_VERSION_DIR));
    while (dir) {
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        const std::string path = std::string(OVRA_VERSION_DIR) + name;
        KXLOG_INFO("the inf files are %s", name.c_str());
        if (!IsRecordFile(path)) {
            continue;
        }
        OVRA_InfData installed;
        ParseLogged(installed, path, name);
        KXLOG_INFO("Type_Version %s Value of count %d ", installed.type.c_str(),
                   static_cast<int>(pending.size()));
        bool sameType = false;
        bool replaced = false;
        // Both answers are gathered over the whole list. An installed "A1Version.inf" of type Map
        // is superseded by a pending "B2Version.inf" of type Map, but not if an "A1Version.inf" is
        // pending as well.
        for (const OVRA_VersionRecordFile& waiting : pending) {
            sameType = sameType || waiting.record.type == installed.type;
            replaced = replaced || waiting.name == name;
        }
        if (sameType && !replaced) {
            KXLOG_INFO("Older file %s exist in .Version of type %s", path.c_str(),
                       installed.type.c_str());
            superseded.push_back(path);
        }
    }
    KXLOG_EXIT();
    return superseded;
}

int OVRA_Remove_InfFiles() {
    KXLOG_ENTER();
    const std::vector<OVRA_VersionRecordFile> pending = OVRA_ReadPendingRecords();
    // The paths are collected in full before the first removal, so the directory is not changed
    // while it is being read. With nothing pending the list is empty and nothing is deleted.
    for (const std::string& path : OVRA_FindSupersededInfFiles(pending)) {
        OVRA_Remove_SingleFile(path.c_str());
    }
    KXLOG_EXIT();
    return 0;
}
