// The vehicle data blob: the unit's identity values (ESN, VIN, its own answers
// to four DIDs, MAC addresses, part number, device keys, provision CRC) that
// the vehicle log carries encrypted for the module certificate. One instance,
// `data_blob`; every read and write of a field holds its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/bounded_copy.h"
#include "platform/cmutex.h"

inline constexpr int kLumoDataKeyCount = 8;

class LumoData {
  public:
    LumoData() = default;
    ~LumoData() = default;
    LumoData(const LumoData&) = delete;
    LumoData& operator=(const LumoData&) = delete;

    CMutex lock;
    // NUL-terminated texts, each written only by bounded copies.
    char esn[9] = {};
    char vin[18] = {};
    char ecuCoreAssembly[25] = {};
    char ecuDeliveryAssembly[25] = {};
    char btMac[18] = {};
    char wifiMac[18] = {};
    char fillerA[3] = {};
    char fillerB[10] = {};
    char appPartNumber[25] = {};
    char softwareNumber[25] = {};
    char keyHex[kLumoDataKeyCount][33] = {};
    char spareHex[kLumoDataKeyCount][17] = {};
    char provisionCrc[9] = {};
    char checksum1[9] = {};
    uint32_t trailer = 0;
};

extern LumoData data_blob;

// Holds the blob's lock for a scope.
class LumoDataLock {
  public:
    explicit LumoDataLock(LumoData& blob) : blob_(blob) { blob_.lock.WriteLock(); }
    ~LumoDataLock() { blob_.lock.Unlock(); }
    LumoDataLock(const LumoDataLock&) = delete;
    LumoDataLock& operator=(const LumoDataLock&) = delete;

  private:
    LumoData& blob_;
};

// The 29 lines of the serialised blob, each a field's text and "\n", the
// trailer last as a signed decimal. The caller holds the lock.
std::ostream& operator<<(std::ostream& out, const LumoData& blob);
// The same text in one string that the caller owns (and wipes: it holds the keys).
std::string OVRA_DataBlobText(const LumoData& blob);

// A copy of one text field of `data_blob`, taken under its lock.
template <size_t N>
std::string OVRA_ReadBlobText(const char (LumoData::*field)[N]) {
    LumoDataLock hold(data_blob);
    const char* text = data_blob.*field;
    return std::string(text, strnlen(text, N));
}

// Replaces one text field of `data_blob` whole (cut to its width) under its lock.
template <size_t N>
void OVRA_StoreBlobText(char (LumoData::*field)[N], const std::string& text) {
    LumoDataLock hold(data_blob);
    qel::CopyBounded(data_blob.*field, text);
}
