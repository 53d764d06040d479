/*
 * Answers a DID from a fixed table: the text is looked up first, and the row number then picks the
 * source of the value, which is the part-number slots, a version global or a text of the data
 * blob. The conversion to characters is a separate step that takes any hexadecimal text. A failed
 * part-number or version call leaves the value empty.
 */
#include "vehicle_data/general_info/local_dids.h"

#include <cstdio>

#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_version_records.h"
#include "platform/kxlog.h"
#include "vehicle_data/blob/lumo_data.h"

namespace {

struct LocalDid {
    const char* did;
    const char* logText;
};

// The row number is the case number in ovra_get_IBdata, so a row can't move or be inserted without
// its case. Each log text takes exactly one %s.
const LocalDid kLocalDids[] = {
    {"8060", "8060 has value %s "}, {"8061", "8061 has value %s "}, {"8033", "8033 has value %s "},
    {"FD02", "FD02 has value %s "}, {"F141", "F141 has value %s "}, {"F1D0", "F1D0 has value %s "},
    {"F1D1", "F1D1 has value %s "},
};
constexpr int kLocalDidCount = static_cast<int>(sizeof(kLocalDids) / sizeof(kLocalDids[0]));

// The 384 bytes of part numbers 1 to 16 (part 1) or 17 to 32 (part 2) as hex.
std::string PartNumbersHex(int part) {
    // Zero-filled, so bytes the call leaves untouched come out as "00".
    char slots[kOvraQpnSlots * kOvraQpnSlotLen] = {};
    if (OVRA_Get_All_QPNs(slots, part) != 0) {
        return std::string();
    }
    std::string hex;
    hex.reserve(2 * sizeof(slots));
    for (const char c : slots) {
        char pair[3];
        // Without the cast, a byte such as 0xF1 would be sign-extended where char is signed, and
        // fffffff1 would be cut to "ff".
        std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

int ovra_local_did_index(const std::string& did) {
    for (int i = 0; i < kLocalDidCount; ++i) {
        if (did == kLocalDids[i].did) {
            return i;
        }
    }
    return -1;
}

void ovra_get_IBdata(std::string& value, int index) {
    value.clear();
    if (index < 0 || index >= kLocalDidCount) {
        return;
    }
    switch (index) {
        case 0:
        // Rows 0 and 1 are the two halves of the part numbers, so the index plus 1 is the part.
        case 1:
            value = PartNumbersHex(index + 1);
            break;
        case 2:
            if (Get_QPN_OS_Ver_App() == 0) {
                value = APP_QPN;
            }
            break;
        case 3:
            if (Get_QPN_OS_Ver_App() == 0) {
                value = APP_OS_VERSION;
            }
            break;
        case 4:
            value = OVRA_Get_ESN_DPS();
            break;
        case 5:
            value = OVRA_ReadBlobText(&LumoData::btMac);
            break;
        // The range check above leaves only index 6 for this branch.
        default:
            value = OVRA_ReadBlobText(&LumoData::wifiMac);
            break;
    }
    KXLOG_INFO(kLocalDids[index].logText, value.c_str());
}

void ovra_convert_didformat(const std::string& hex, int format, std::string& out) {
    if (format != kDidFormatAscii) {
        return;
    }
    std::string converted;
    // "4142" gives "AB". An odd last digit stands alone, so "414" gives 0x41 and 0x04, and a pair
    // that starts with a non-digit gives a zero byte.
    for (size_t i = 0; i < hex.size(); i += 2) {
        // A pair is read as a number up to its first non-digit.
        unsigned value = 0;
        for (size_t j = i; j < i + 2 && j < hex.size(); ++j) {
            const int digit = HexDigit(hex[j]);
            if (digit < 0) {
                break;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        converted += static_cast<char>(value & 0xFF);
    }
    out += converted;
    KXLOG_INFO("%s is converted to ASCII as %s ", hex.c_str(), converted.c_str());
}
