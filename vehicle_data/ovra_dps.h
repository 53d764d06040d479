// Provisioning data store: the unit's provisioning flag and state, its eight
// device keys and its ESN in the last MiB of the raw flash device "/dev/hd0",
// outside every file system. Every call opens the device, transfers one run
// of bytes and closes it again; no lock, no state.
#pragma once

#include <cstdint>

// Item ids of the store.
enum DpsItem : uint32_t {
    DPS_ITEM_PROV_FLAG = 0,  // 0 the unit is not provisioned, 1 it is
    DPS_ITEM_DEVICE_KEY_1 = 1,
    DPS_ITEM_DEVICE_KEY_2 = 2,
    DPS_ITEM_DEVICE_KEY_3 = 3,
    DPS_ITEM_DEVICE_KEY_4 = 4,
    DPS_ITEM_DEVICE_KEY_5 = 5,
    DPS_ITEM_DEVICE_KEY_6 = 6,
    DPS_ITEM_DEVICE_KEY_7 = 7,
    DPS_ITEM_DEVICE_KEY_8 = 8,
    DPS_ITEM_ESN = 9,  // 8 ASCII characters, no terminator
    DPS_ITEM_FLAG_10 = 10,
    DPS_ITEM_PROV_STATE = 11,  // 0 not yet provisioned, 1 provisioned
    DPS_ITEM_FLAG_12 = 12,
    DPS_ITEM_FLAG_13 = 13,
    DPS_ITEM_FLAG_14 = 14,
    DPS_ITEM_PROVISION_DATA = 15,  // the eight keys and the ESN as one block (items 1 to 9)
    DPS_ITEM_FIELD_17 = 17,
};

inline constexpr const char* kDpsDevice = "/dev/hd0";
// Size of the store at the end of the device.
inline constexpr uint64_t kDpsStoreBytes = 1048576;
inline constexpr uint32_t kDpsDeviceKeyBytes = 16;
inline constexpr uint32_t kDpsEsnBytes = 8;
inline constexpr uint32_t kDpsProvisionDataBytes = 136;
inline constexpr uint32_t kDpsArea1kBytes = 1024;
inline constexpr uint32_t kDpsArea4kBytes = 4096;
// Offset of an unknown item.
inline constexpr uint64_t kDpsOffsetNone = UINT64_MAX;

// Length and store offset of an item: 0, or -1 for an unknown id (length 0,
// offset kDpsOffsetNone).
int ovra_dps_item_location(uint32_t id, uint32_t* length, uint64_t* offset);

// Zero-fills `length` bytes of `buffer`, then reads at most the item's length
// into it. 0, or -1 (null buffer, length 0, device, unknown id, seek or read).
int ovra_dps_read_item(uint32_t id, uint8_t* buffer, uint32_t length);
// Writes the whole item: shorter data is padded with zeros, longer data is cut.
// The write reaches the medium and reads back unchanged before 0 is returned;
// -1 otherwise (the item may then be written in part).
int ovra_dps_write_item(uint32_t id, const uint8_t* data, uint32_t length);

// The first `length` bytes of the raw areas (1 <= length <= area size); writes
// are flushed and read back like items.
int ovra_dps_read_area1k(uint8_t* buffer, uint32_t length);
int ovra_dps_write_area1k(const uint8_t* data, uint32_t length);
int ovra_dps_read_area4k(uint8_t* buffer, uint32_t length);
int ovra_dps_write_area4k(const uint8_t* data, uint32_t length);

// CRC of the 136 bytes of the provision data (start 0xFFFFFFFF, no final
// inversion); 0xFFFFFFFF when the store can't be read.
uint32_t ovra_dps_provision_crc();
// The same CRC into *crc: 0, or -1 when the store can't be read (a stored CRC
// may itself be 0xFFFFFFFF, so callers that must tell need this form).
int ovra_dps_read_provision_crc(uint32_t* crc);
