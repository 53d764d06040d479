/*
 * Reads and writes fixed byte runs of a store that occupies the end of a raw device. The public
 * functions check their arguments, find the place of the item or area, and open the device for
 * that one call. Positions are offsets within the store, which SeekStore turns into distances from
 * the device's end. Reads go through ReadUpTo, whose callers decide whether a short count is an
 * error; writes go through WriteDurably, which flushes and compares before it reports success.
 */
#include "vehicle_data/ovra_dps.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/durable_step.h"
#include "platform/unique_fd.h"
#include "vehicle_data/ovra_crc32.h"

namespace {

// `offset` counts from the start of the store, not of the device.
struct DpsRow {
    uint32_t id;
    uint32_t length;
    uint64_t offset;
};

// Fixed places of the items in the store; items 1 to 9 and item 15 share bytes.
constexpr DpsRow kItems[] = {
    {DPS_ITEM_PROV_FLAG, 1, 0},
    {DPS_ITEM_DEVICE_KEY_1, kDpsDeviceKeyBytes, 1},
    {DPS_ITEM_DEVICE_KEY_2, kDpsDeviceKeyBytes, 17},
    {DPS_ITEM_DEVICE_KEY_3, kDpsDeviceKeyBytes, 33},
    {DPS_ITEM_DEVICE_KEY_4, kDpsDeviceKeyBytes, 49},
    {DPS_ITEM_DEVICE_KEY_5, kDpsDeviceKeyBytes, 65},
    {DPS_ITEM_DEVICE_KEY_6, kDpsDeviceKeyBytes, 81},
    {DPS_ITEM_DEVICE_KEY_7, kDpsDeviceKeyBytes, 97},
    {DPS_ITEM_DEVICE_KEY_8, kDpsDeviceKeyBytes, 113},
    {DPS_ITEM_ESN, kDpsEsnBytes, 129},
    {DPS_ITEM_FLAG_10, 1, 2185},
    {DPS_ITEM_PROV_STATE, 1, 2186},
    {DPS_ITEM_FLAG_12, 1, 2187},
    {DPS_ITEM_FLAG_13, 1, 2188},
    {DPS_ITEM_FLAG_14, 1, 2189},
    {DPS_ITEM_PROVISION_DATA, kDpsProvisionDataBytes, 1},
    {DPS_ITEM_FIELD_17, 2, 2214},
};

// The raw areas lie behind the items, whose last byte is 2215. The first covers 3072 to 4095 and
// the second 4096 to 8191, so they adjoin without a gap.
constexpr uint64_t kArea1kOffset = 3072;
constexpr uint64_t kArea4kOffset = 4096;
// Has to equal the offset of DPS_ITEM_PROVISION_DATA in the table. Eight keys of 16 bytes and the
// ESN of 8 make the 136 bytes from 1 to 136.
constexpr uint64_t kProvisionDataOffset = 1;

// Searched by id because ids are not table positions: 16 has no row, and 17 stands at index 16.
const DpsRow* FindItem(uint32_t id) {
    for (const DpsRow& row : kItems) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Without O_CREAT, a missing device is an error and no ordinary file appears in its place.
qel::UniqueFd OpenDevice(int flags) {
    return qel::UniqueFd(::open(kDpsDevice, flags | O_CLOEXEC));
}

// The store is addressed from the device's end, so its size is never asked for.
bool SeekStore(int fd, uint64_t storeOffset) {
    // Both sides are made signed before subtracting, since the result is negative for a place in
    // the store: offset 1 gives -1048575.
    const off_t fromEnd = static_cast<off_t>(storeOffset) - static_cast<off_t>(kDpsStoreBytes);
    return ::lseek(fd, fromEnd, SEEK_END) != static_cast<off_t>(-1);
}

// Bytes read until `length` or the end of the device; -1 on a read error.
ssize_t ReadUpTo(int fd, uint8_t* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n < 0) {
            // A signal interrupted the call before any byte was transferred, so it is repeated.
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Counted as a failure, because repeating a write that makes no progress could loop
        // forever.
        if (n == 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Keys written just before a power cut must not be lost: the bytes are flushed
// to the medium and read back before the write counts as done.
int WriteDurably(uint64_t storeOffset, const uint8_t* data, size_t length) {
    // Opened for reading too, since the comparison below uses the same descriptor.
    qel::UniqueFd fd = OpenDevice(O_RDWR);
    if (!fd.Valid() || !SeekStore(fd.Get(), storeOffset) || !WriteAll(fd.Get(), data, length)) {
        return -1;
    }
    const bool flushed = ::fsync(fd.Get()) == 0;
    qel::DurableStep("store written",
                     std::string(kDpsDevice) + " at " + std::to_string(storeOffset));
    if (!flushed) {
        return -1;
    }
    std::vector<uint8_t> back(length);
    // The write moved the file position, so the store is sought again before reading back.
    if (!SeekStore(fd.Get(), storeOffset) ||
        ReadUpTo(fd.Get(), back.data(), length) != static_cast<ssize_t>(length) ||
        std::memcmp(back.data(), data, length) != 0) {
        return -1;
    }
    // Closed by hand so that an error from closing counts as well; the result can then be -1
    // although the bytes compared equal.
    return fd.Close() == 0 ? 0 : -1;
}

// A length above the area size would run into the bytes behind the area. Unlike
// ovra_dps_read_item, a short read fails here.
int ReadArea(uint64_t areaOffset, uint32_t areaSize, uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0 || length > areaSize) {
        return -1;
    }
    qel::UniqueFd fd = OpenDevice(O_RDONLY);
    if (!fd.Valid() || !SeekStore(fd.Get(), areaOffset)) {
        return -1;
    }
    return ReadUpTo(fd.Get(), buffer, length) == static_cast<ssize_t>(length) ? 0 : -1;
}

// Data shorter than the area leaves the rest of it unchanged, whereas ovra_dps_write_item pads
// with zeros.
int WriteArea(uint64_t areaOffset, uint32_t areaSize, const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0 || length > areaSize) {
        return -1;
    }
    return WriteDurably(areaOffset, data, length);
}

}  // namespace

// Either output pointer may be null. Those given are set for an unknown id too.
int ovra_dps_item_location(uint32_t id, uint32_t* length, uint64_t* offset) {
    const DpsRow* row = FindItem(id);
    if (length != nullptr) {
        *length = row != nullptr ? row->length : 0;
    }
    if (offset != nullptr) {
        *offset = row != nullptr ? row->offset : kDpsOffsetNone;
    }
    return row != nullptr ? 0 : -1;
}

int ovra_dps_read_item(uint32_t id, uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) {
        return -1;
    }
    // Done before the device is opened, so the buffer holds zeros, not old content, if opening
    // fails or the id is unknown.
    std::memset(buffer, 0, length);
    qel::UniqueFd fd = OpenDevice(O_RDONLY);
    if (!fd.Valid()) {
        return -1;
    }
    const DpsRow* row = FindItem(id);
    if (row == nullptr) {
        return -1;
    }
    // Reading the 8-byte ESN into 12 bytes leaves four zeros at the end; into 4 bytes it gives the
    // first four characters.
    const uint32_t n = length < row->length ? length : row->length;
    if (!SeekStore(fd.Get(), row->offset)) {
        return -1;
    }
    // A short read is no failure: the bytes not read stay zero.
    return ReadUpTo(fd.Get(), buffer, n) < 0 ? -1 : 0;
}

int ovra_dps_write_item(uint32_t id, const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) {
        return -1;
    }
    const DpsRow* row = FindItem(id);
    if (row == nullptr) {
        return -1;
    }
    // A write always fills the whole item.
    std::vector<uint8_t> item(row->length, 0);
    // Three bytes for the ESN are stored with five zeros behind them, and 20 bytes for a key are
    // cut to 16. Writing item 15 replaces the eight keys and the ESN together.
    std::memcpy(item.data(), data, length < row->length ? length : row->length);
    return WriteDurably(row->offset, item.data(), item.size());
}

int ovra_dps_read_area1k(uint8_t* buffer, uint32_t length) {
    return ReadArea(kArea1kOffset, kDpsArea1kBytes, buffer, length);
}

int ovra_dps_write_area1k(const uint8_t* data, uint32_t length) {
    return WriteArea(kArea1kOffset, kDpsArea1kBytes, data, length);
}

int ovra_dps_read_area4k(uint8_t* buffer, uint32_t length) {
    return ReadArea(kArea4kOffset, kDpsArea4kBytes, buffer, length);
}

int ovra_dps_write_area4k(const uint8_t* data, uint32_t length) {
    return WriteArea(kArea4kOffset, kDpsArea4kBytes, data, length);
}

uint32_t ovra_dps_provision_crc() {
    uint32_t crc = 0;
    // Folds a failure into 0xFFFFFFFF.
    return ovra_dps_read_provision_crc(&crc) == 0 ? crc : 0xFFFFFFFFu;
}

int ovra_dps_read_provision_crc(uint32_t* crc) {
    if (crc == nullptr) {
        return -1;
    }
    uint8_t data[kDpsProvisionDataBytes] = {};
    qel::UniqueFd fd = OpenDevice(O_RDONLY);
    // A short read is an error here: the CRC would otherwise cover zeros that never came from the
    // store. `*crc` is left untouched on failure.
    if (!fd.Valid() || !SeekStore(fd.Get(), kProvisionDataOffset) ||
        ReadUpTo(fd.Get(), data, sizeof(data)) != static_cast<ssize_t>(sizeof(data))) {
        return -1;
    }
    uint32_t value = 0xFFFFFFFFu;
    // Runs in store order, from the first key to the ESN.
    for (uint8_t byte : data) {
        value = ovra_crc32_update(value, byte);
    }
    *crc = value;
    return 0;
}
