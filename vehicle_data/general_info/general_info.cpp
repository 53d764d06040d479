/*
 * Gathers the general part of the log: date and time, the space on three partitions, free RAM and
 * the installation messages go into the caller's struct, while the provision checksum goes to the
 * blob store. A value that can't be read is replaced by a text such as "NA" or "0", or left out,
 * and the rest is still filled in.
 */
#include "vehicle_data/general_info/general_info.h"

#include <cerrno>
#include <cstdio>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_os_support.h"
#include "platform/kxlog.h"
#include "platform/unit_stat.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/ovra_dps.h"

namespace {

constexpr const char* kPartitionRow0 = "/dev/hd0t180";
constexpr const char* kPartitionRow1 = "/dev/hd0t181";
constexpr const char* kNotAvailable = "NA";

// Strips the line break that ends a command's output. The last character goes whatever it is, so
// text already trimmed would lose a real one.
std::string WithoutLastCharacter(std::string text) {
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// "14:05:09+0530" becomes "14:05:09+05:30"; shorter texts stay as they are.
std::string ZoneWithColon(const std::string& time) {
    if (time.size() < 2) {
        return time;
    }
    return time.substr(0, time.size() - 2) + ":" + time.substr(time.size() - 2);
}

// Zero gives eight digits; other values are written in lower-case hex without leading zeros, so
// 0x00AB12CD becomes "ab12cd".
std::string ProvisionCrcText(uint32_t crc) {
    if (crc == 0) {
        return "00000000";
    }
    // Room for the eight hex digits of a 32-bit value and the terminating null.
    char text[9];
    std::snprintf(text, sizeof(text), "%x", crc);
    return text;
}

}  // namespace

// A time output of "14:05:09+0530" with its line break adds "T14:05:09+05:30" to the date. When
// the time wasn't read, the date stands alone, without the "T".
std::string OVRA_LogDateTime(const std::string& dateOutput, const std::string& timeOutput,
                             bool timeRead) {
    const std::string date = WithoutLastCharacter(dateOutput);
    if (!timeRead) {
        return date;
    }
    return date + "T" + ZoneWithColon(WithoutLastCharacter(timeOutput));
}

void UpdatePartitionData(DilGeneralInfo* info, const char* path, int row) {
    // Valid rows run from 0 to kDilPartitionRows - 1; a bad argument leaves the struct untouched.
    if (info == nullptr || path == nullptr || row < 0 || row >= kDilPartitionRows) {
        return;
    }
    DilPartitionHealth& health = info->partitions[row];
    health.partitionType = path;
    const uint64_t available = OVRA_CheckFreeSpace(path);
    // Zero stands for a failed read, so a partition with no free bytes shows "NA" as well. The
    // total below is judged separately.
    if (available == 0) {
        KXLOG_ERR("Error in getting Available size @ %s", path);
        health.partitionAvailable = kNotAvailable;
    } else {
        health.partitionAvailable = std::to_string(available);
    }
    const uint64_t total = OVRA_GetFileSize(path);
    if (total == 0) {
        KXLOG_ERR("Error in getting total size of %s", path);
        health.partitionTotal = kNotAvailable;
    } else {
        health.partitionTotal = std::to_string(total);
    }
}

uint32_t GetAvailableRAMSpace() {
    struct stat st;
    // The size reported for this folder is taken as the free memory in bytes.
    if (unit_stat(kUnitProcFolder, &st) != 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        KXLOG_ERR("Failed to Get available RAM, Error details= %s",
                  ovra_util::ErrorText(error).c_str());
        return 0;
    }
    const uint64_t bytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Capped instead of cut: 5 GiB gives 0xFFFFFFFF, where a plain cast would give 1 GiB.
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

int OVRA_set_general_info_values(DilGeneralInfo* info) {
    KXLOG_ENTER();
    // With a null struct only this part is skipped; the checksum below is still computed and
    // stored.
    if (info != nullptr) {
        std::string time;
        // This format gives the time followed by a numeric zone such as +0530, the shape
        // ZoneWithColon relies on.
        const bool timeRead = OVRA_ReadDateCommand("+%T%z", &time);
        if (!timeRead) {
            KXLOG_ERR("Error in Opening Pipe");
        }
        info->logGeneratedDateTime = OVRA_LogDateTime(OVRA_GetSystemDate(), time, timeRead);
        UpdatePartitionData(info, kPartitionRow0, 0);
        UpdatePartitionData(info, kPartitionRow1, 1);
        UpdatePartitionData(info, gact_part, 2);
        info->RAM = std::to_string(GetAvailableRAMSpace());
        KXLOG_INFO("RAM size = %s", info->RAM.c_str());
        info->InstallationLog = error_msges;
    }
    const uint32_t crc = ovra_dps_provision_crc();
    KXLOG_INFO("SWHOOK:: CCPU keys + ESN partition checksum = %lx",
               static_cast<unsigned long>(crc));
    // The checksum is stored as text in the LumoData field named here, not in the caller's struct.
    OVRA_StoreBlobText(&LumoData::provisionCrc, ProvisionCrcText(crc));
    KXLOG_INFO("End of the Function. Returning %d", 0);
    KXLOG_EXIT();
    return 0;
}
