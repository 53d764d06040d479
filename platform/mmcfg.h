// Image and partition library of the unit: the A/B pair of application (and
// operating-system) partitions, the boot files and the persistent image-update
// flag. Every call returns 0 on success unless stated otherwise.
#pragma once

#include <cstdint>
#include <string>

// Size of the partition-name buffers of mmc_get_active_part.
inline constexpr int MMC_PART_NAME_LEN = 128;

// Image-update flag values.
enum : int {
    IMG_UPDATE_NOT_PENDING = 0,
    IMG_UPDATE_PENDING = 1,    // new partitions or images wait for the next start
    IMG_UPDATE_ACTIVATED = 2,  // the last start activated them
    IMG_UPDATE_POST_PROC_1 = 3,
};

// Device names of the running (active) and the other (passive) application
// partition, into buffers of MMC_PART_NAME_LEN bytes. -1 when a device is missing.
int mmc_get_active_part(char* active, char* passive);
// Reads the image-update flag into *flag.
int mmc_get_image_update(int* flag);
// Stores the image-update flag (0 to 3; -1 with EINVAL otherwise).
int mmc_set_image_update(int flag);
// Makes the passive application and operating-system partitions the ones
// started next; the running ones stay active until that start.
int mmc_toggle_apps_ifs(void);
// Checksums of the boot loader and of the active operating-system image; 0 on failure.
uint32_t mmc_get_mlo_checksum(void);
uint32_t mmc_get_ifs_checksum(void);

namespace qel {

// Boot state behind the library, kept in kBootStateFile.
struct BootState {
    char active = 'A';  // partition slot running now
    char next = 'A';    // slot started at the next boot
    int imageUpdate = IMG_UPDATE_NOT_PENDING;
};

inline constexpr const char* kBootStateFile = "/var/lib/qel/mmcfg.state";
inline constexpr const char* kMloPath = "/boot/MLO";

// Device of slot 'A' or 'B' ("/dev/hd0t177", "/dev/hd0t178"); empty for others.
std::string PartitionDevice(char slot);
// Slot of a partition device, 0 when it is none of the pair.
char SlotOfDevice(const std::string& device);
char OtherSlot(char slot);
// Operating-system image of a slot ("/boot/ifs-A").
std::string IfsImagePath(char slot);

// Text form of the state file and its strict reader: anything but a complete,
// valid file (missing, torn, garbled) reads as the defaults and gives false.
std::string FormatBootState(const BootState& state);
bool ParseBootState(const std::string& text, BootState* state);
// Reads the state file (defaults when it is missing or not valid); false when not valid.
bool ReadBootState(BootState* state);
// Writes the state file atomically; 0 or -1.
int WriteBootState(const BootState& state);

// The unit's boot: starts the slot chosen for the next boot and moves a pending
// image update (1) to activated (2). `after` (may be null) receives the new state.
int ApplyBoot(BootState* after);

// The checksum of the library: CRC-32 (IEEE, reflected) with the initial value
// 0xFFFFFFFF and no final inversion, over the file's bytes. false when unreadable.
bool FileChecksum(const std::string& path, uint32_t* crc);

}  // namespace qel
