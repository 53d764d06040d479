/*
 * Keeps a computed checksum in a small text file, so that it need not be computed again while the
 * same software is installed. Write_Checksum_File stores the value with the part number and the
 * size or device it belongs to; OVRA_ReadChecSumfrmFile gives it back only when these still match.
 * Both take paths and rules from the row of the partition type, and both answer 0 for success and
 * -2 for everything else. A refused cache file is left in place until it is written anew or
 * dropped.
 */
#include "vehicle_data/checksum/checksum_cache.h"

#include <cinttypes>
#include <cstdio>

#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "frame/util/ovra_version_records.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"
#include "platform/unit_control.h"
#include "vehicle_data/checksum/checksum_types.h"

namespace {

// Zone of the checksum-file parsers.
constexpr uint32_t kZoneChecksumFile = 51;
// Lines longer than this are read in pieces, as a line reader with a
// 1024-byte buffer does; a piece without its line end is not used.
constexpr size_t kLinePiece = 1023;
// A cache file or Version.inf is a few lines.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr const char* kTrimmed = " \t\r\n";
// Measured for rows without a size check, so that their file has a Size line too; the reader does
// not compare it.
constexpr const char* kSizeOfDevice = "/dev/null";

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

// The value of a line: behind the first "=" and the blank after it, up to
// the line's end.
std::string LineValue(const std::string& line) {
    // For "Size = 42\n" the "=" is at 5, so the value runs from 7 up to the line end at 9: "42".
    // For "Size =\n" the start 7 lies behind the end 6 and the value is empty. The character after
    // "=" is skipped whatever it is, and the last one is taken to be the line end, so only
    // complete lines may be passed in.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return std::string();
    }
    const size_t from = eq + 2;
    const size_t end = line.size() - 1;  // the line end
    return from < end ? line.substr(from, end - from) : std::string();
}

// Calls `take` with every complete line of `text` (its line end included).
template <typename Take>
void ForEachLine(const std::string& text, Take take) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t newline = text.find('\n', at);
        const size_t lineEnd = newline == std::string::npos ? text.size() : newline + 1;
        // A line of 1500 bytes is cut into 1023 and 477: the first piece is dropped for want of a
        // line end, the second is passed on as a line of its own. A last line without "\n" is
        // dropped as well, however short.
        const size_t pieceEnd = lineEnd - at > kLinePiece ? at + kLinePiece : lineEnd;
        const std::string piece = text.substr(at, pieceEnd - at);
        if (!piece.empty() && piece.back() == '\n') {
            take(piece);
        }
        at = pieceEnd;
    }
}

bool ReadSmallFile(const char* path, std::string* text) {
    return path != nullptr && qel::ReadRegularFile(path, kMaxFileBytes, *text);
}

}  // namespace

bool OVRA_ParseChecksumValue(const std::string& text, uint32_t* value) {
    // One to eight hex digits must follow the optional prefix, so the value can't overflow 32 bits
    // and "0x" alone is refused. "0x1f" goes from 1 to 1 * 16 + 15 = 31. On failure `value` is
    // left untouched.
    size_t at = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ? 2 : 0;
    if (text.size() <= at || text.size() - at > 8) {
        return false;
    }
    uint32_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        v = v << 4 | digit;
    }
    *value = v;
    return true;
}

namespace {

// The part number the cache is keyed on: the installed record's, else the
// Version.inf delivered with the partition or image.
std::string InstalledPartNumber(const OVRA_CachedChecksumType& row) {
    // Trimmed because Compare_QPN trims only its reference: a number stored with blanks around it
    // would not match later.
    const std::string record = Trim(OVRA_Get_Inf_Data(row.recordType, INF_TAG_PART_NUMBER));
    return record.empty() ? Trim(Read_QPN_From_Bkp(row.fallbackInf)) : record;
}

std::string SizeText(const OVRA_CachedChecksumType& row, const std::string& path) {
    const char* sized = row.sizeCheck ? path.c_str() : kSizeOfDevice;
    return std::to_string(OVRA_GetFileSize(sized));
}

}  // namespace

void OVRA_ParseChecksumText(const std::string& text, OVRA_ChecksumFileFields* fields) {
    *fields = OVRA_ChecksumFileFields();
    // The first matching word decides, so a line with both "Checksum" and "Size" is a checksum
    // line. When a field occurs twice, the later line wins; one that does not occur stays empty.
    ForEachLine(text, [fields](const std::string& line) {
        if (line.find("Varnek Part Number") != std::string::npos) {
            fields->partNumber = LineValue(line);
        } else if (line.find("Checksum") != std::string::npos) {
            fields->checksum = LineValue(line);
        } else if (line.find("Size") != std::string::npos) {
            fields->size = LineValue(line);
        } else if (line.find("Device") != std::string::npos) {
            fields->device = LineValue(line);
        }
    });
}

// Success means only that the file could be read; fields may still be empty, and the callers check
// those they need. An unreadable file clears the fields, so no values of an earlier parse remain.
int Parse_Checksum_File(const char* path, OVRA_ChecksumFileFields* fields) {
    if (fields == nullptr) {
        return -2;
    }
    std::string text;
    if (!ReadSmallFile(path, &text)) {
        *fields = OVRA_ChecksumFileFields();
        KXLOG(kZoneChecksumFile, "Unable to open %s", path != nullptr ? path : "(null)");
        return -2;
    }
    OVRA_ParseChecksumText(text, fields);
    KXLOG(kZoneChecksumFile, "Checksum file %s: QPN [%s] checksum [%s] size [%s]", path,
          fields->partNumber.c_str(), fields->checksum.c_str(), fields->size.c_str());
    return 0;
}

std::string Read_QPN_From_Bkp(const char* path) {
    std::string text;
    std::string partNumber;
    if (ReadSmallFile(path, &text)) {
        ForEachLine(text, [&partNumber](const std::string& line) {
            if (line.find("Varnek Part Number") != std::string::npos) {
                partNumber = LineValue(line);
            }
        });
    }
    KXLOG(kZoneChecksumFile, "QPN from %s is [%s]", path != nullptr ? path : "(null)",
          partNumber.c_str());
    return partNumber;
}

int Compare_QPN(const std::string& reference, const std::string& cached) {
    // Tested first, as an empty reference would otherwise equal the empty number of a cache file
    // that has none.
    if (reference.empty()) {
        KXLOG_INFO("QPN EMPTY");
        return -2;
    }
    if (Trim(reference) == cached) {
        KXLOG_INFO("QPN Matches");
        return 0;
    }
    KXLOG_INFO("QPN does not Match");
    return -2;
}

int Compare_Size(const std::string& size, const char* path) {
    if (size.empty()) {
        KXLOG_INFO("SIZE EMPTY");
        return -2;
    }
    // Sizes are compared as decimal text, the form in which SizeText writes them: "042" would not
    // match a file of 42 bytes.
    const std::string disk = std::to_string(OVRA_GetFileSize(path));
    KXLOG_INFO("Comparing size from Disk %s with size from checksum file %s", disk.c_str(),
               size.c_str());
    if (disk == size) {
        KXLOG_INFO("Size Matches");
        return 0;
    }
    KXLOG_INFO("Size does not Match");
    return -2;
}

// The checks run from cheap to specific: file present, part number, size or device, then the value
// itself. Once the type is known, `checksum` is set to 0 and changes again only on full success.
// An unknown type returns before that and leaves it as it was.
int OVRA_ReadChecSumfrmFile(uint32_t* checksum, uint32_t type) {
    KXLOG_ENTER();
    const OVRA_CachedChecksumType* row = OVRA_FindCachedChecksumType(type);
    if (checksum == nullptr || row == nullptr) {
        return -2;
    }
    *checksum = 0;
    std::string reference = OVRA_Get_Inf_Data(row->recordType, INF_TAG_PART_NUMBER);
    if (OVRA_IsFilePresent(row->cacheFile) != 0) {
        KXLOG_INFO(
            "Checksum file %s is not present, OVRA is going to create one after finding "
            "checksum",
            row->cacheFile);
        return -2;
    }
    KXLOG_INFO("Checksum file %s is present", row->cacheFile);
    OVRA_ChecksumFileFields cached;
    if (Parse_Checksum_File(row->cacheFile, &cached) != 0) {
        KXLOG_INFO("Unable to Process checksum file");
        return -2;
    }
    // The cache may have been keyed on either source, as InstalledPartNumber falls back to
    // Version.inf when the record is empty. So a record that is empty or differs is not final
    // until the second source has been compared too.
    if (Compare_QPN(reference, cached.partNumber) != 0) {
        reference = Read_QPN_From_Bkp(row->fallbackInf);
        if (Compare_QPN(reference, cached.partNumber) != 0) {
            return -2;
        }
    }
    const std::string path = OVRA_ChecksummedPath(*row);
    // With a size check the cached size must equal that of the file on disk; without one the
    // device path must be the same.
    if (row->sizeCheck) {
        if (Compare_Size(cached.size, path.c_str()) != 0) {
            return -2;
        }
    } else if (path.empty() || cached.device != path) {
        // The pair's other partition may hold the same part number with
        // other bytes: the value is only good for the device it came from.
        KXLOG_INFO("Device does not Match: cached [%s], active [%s]", cached.device.c_str(),
                   path.c_str());
        return -2;
    }
    uint32_t value = 0;
    if (!OVRA_ParseChecksumValue(cached.checksum, &value)) {
        KXLOG_INFO("Checksum [%s] is not valid", cached.checksum.c_str());
        return -2;
    }
    *checksum = value;
    KXLOG_EXIT();
    return 0;
}

int Write_Checksum_File(uint32_t type, uint32_t checksum) {
    KXLOG_ENTER();
    const OVRA_CachedChecksumType* row = OVRA_FindCachedChecksumType(type);
    if (row == nullptr) {
        KXLOG_ERR("No checksum file for partition type %u", type);
        return -2;
    }
    const std::string path = OVRA_ChecksummedPath(*row);
    char crc[32];
    // Written without leading zeros, so 31 becomes "0x1f"; OVRA_ParseChecksumValue accepts fewer
    // than eight digits.
    std::snprintf(crc, sizeof(crc), "0x%" PRIx32, checksum);
    // The names and the single blank on each side of "=" are what OVRA_ParseChecksumText and
    // LineValue rely on, and each line needs its "\n" to be read at all.
    std::string text = "Varnek Part Number = " + InstalledPartNumber(*row) + "\n" +
                       "Checksum = " + crc + "\n" + "Size = " + SizeText(*row, path) + "\n";
    // Only rows without a size check get this line, as the reader compares the device just for
    // them.
    if (!row->sizeCheck) {
        text += "Device = " + path + "\n";
    }
    // A cut write must not leave a file that reads as valid.
    if (qel::WriteFileAtomic(row->cacheFile, text) != 0) {
        KXLOG_ERR("failed to open file %s for writing", row->cacheFile);
        return -2;
    }
    OVRA_FlushFileSystems();
    KXLOG_EXIT();
    return 0;
}

// Removes the cached value only if it came from `device`; one taken from another partition stays
// usable. While the file exists, a matching part number and device are enough for
// OVRA_ReadChecSumfrmFile to accept it, even if the bytes on the device have changed. The path
// must be spelled exactly as in the file.
void OVRA_DropAppsChecksumCache(const char* device) {
    const OVRA_CachedChecksumType* row = OVRA_FindCachedChecksumType(OVRA_PART_APPS);
    OVRA_ChecksumFileFields cached;
    if (device == nullptr || row == nullptr || Parse_Checksum_File(row->cacheFile, &cached) != 0 ||
        cached.device != device) {
        return;
    }
    if (OVRA_RemoveFile(row->cacheFile) == 0) {
        KXLOG_INFO("Checksum file %s of %s dropped", row->cacheFile, device);
    }
}
