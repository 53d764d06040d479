// The unit's general information in its own node of the vehicle log: when the
// log was made, the state of three partitions, the free memory and the
// installers' accumulated error texts; and the provision CRC of the data blob.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kDilPartitionRows = 3;

struct DilPartitionHealth {
    std::string partitionType;       // the device path
    std::string partitionAvailable;  // free bytes, decimal, or "NA"
    std::string partitionTotal;      // size in bytes, decimal, or "NA"
};

struct DilGeneralInfo {
    std::string logGeneratedDateTime;  // YYYY-MM-DDThh:mm:ss+hh:mm
    DilPartitionHealth partitions[kDilPartitionRows];
    std::string RAM;              // free memory in bytes, decimal
    std::string InstallationLog;  // copy of error_msges
};

// Fills the record and the data blob's provision CRC; always 0.
int OVRA_set_general_info_values(DilGeneralInfo* info);
// Fills PartitionHealth row `row` (0 to 2) for the partition at `path`.
void UpdatePartitionData(DilGeneralInfo* info, const char* path, int row);
// Free memory in bytes; 0 when the operating system can't tell.
uint32_t GetAvailableRAMSpace();

// "YYYY-MM-DD" and "hh:mm:ss+hhmm" as the date tool prints them (each with its
// line end, either may be empty) as the log's date and time; `timeRead` false
// when the time could not be read at all.
std::string OVRA_LogDateTime(const std::string& dateOutput, const std::string& timeOutput,
                             bool timeRead);
