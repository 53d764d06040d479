// Tuning values of the update from the unit's system configuration file.
#pragma once

#include <cstdint>

inline constexpr const char* kOvraConfigPath = "/fs/mp/etc/system/config/lumogen3_sys.cfg";

struct OVRA_Config {
    uint64_t trigger_count = 1;              // ignition cycles between automatic checks
    long elapsed_days_trigger = 1;           // days between automatic checks
    long wifi_connection_timeout = 15;       // seconds
    long net_download_low_speed_limit = 10;  // bytes per second
    long net_download_low_speed_time = 2;    // seconds
    long max_num_retry = 2;                  // download attempts
    int prov_reboot_retry_count = 5;         // reboots allowed during Wi-Fi provisioning
    int tethra_pause_resp_timeout = 1;       // seconds
    // Bounds of a vehicle-log generation (not read from the file), in seconds at the
    // unit's time: every ECU of the ODL answers its availability probe, every ECU
    // found present its DTC read, and the unit its four data-blob DIDs, each phase
    // within its bound; a silent ECU counts as absent. The generation as a whole
    // ends within its own bound, which is above the sum of the three.
    long dil_availability_timeout = 15;
    long dil_dtc_timeout = 15;
    long dil_data_blob_timeout = 5;
    long dil_generation_timeout = 45;
    // Pre-shared key of the provisioning access point, 64 hexadecimal digits;
    // empty unless the file holds a valid one. A secret: never logged.
    char prov_access_point_key[65] = {};
};

// Key of the file that holds prov_access_point_key.
inline constexpr const char* kOvraAccessPointKeySetting = "PROVISIONING.Access_Point_Key";

// Created by program entry; lives until the process ends (null only when it
// could not be created: readers then use a default-constructed record).
extern OVRA_Config* Obj_ovra_lumoonfig;

// Fills the record from kOvraConfigPath; a missing file or key, or a 0 value,
// keeps the default. Always returns 0.
int OVRA_ReadOvraConfig(OVRA_Config* config);
// Same, from any file (tests, tools).
int OVRA_ReadOvraConfigFrom(OVRA_Config* config, const char* path);

// The record in force: the program's, or the defaults when there is none.
const OVRA_Config& OVRA_ConfigInForce();
