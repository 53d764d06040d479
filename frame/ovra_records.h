// The update's progress records. Each is stored by the persistence service
// byte for byte as laid out here (little-endian), so every field has a fixed
// width and every gap is an explicit zero byte.
#pragma once

#include <cstddef>
#include <cstdint>

// Update types of OVRA_PersistData::update_type.
enum OVRA_UpdateType : uint32_t {
    OVRA_UPDATE_USB = 0,
    OVRA_UPDATE_USB_PROVISIONING = 1,
    OVRA_UPDATE_TETHRA = 3,
    OVRA_UPDATE_WIFI_PROVISIONING = 4,
    OVRA_UPDATE_WIFI_CONSUMER = 5,
    OVRA_UPDATE_NONE = 11,
};

// Update modes of the two session records.
enum OVRA_UpdateMode : uint32_t {
    OVRA_MODE_USB_PROVISIONING = 0,
    OVRA_MODE_WIFI_CONSUMER = 1,
    OVRA_MODE_WIFI_PROVISIONING = 2,
    OVRA_MODE_USB = 3,
    OVRA_MODE_TETHRA = 4,
    OVRA_MODE_NONE = 5,
};

inline constexpr int kOvraMaxPackages = 10;
inline constexpr int kOvraSessionPathLen = 500;

#pragma pack(push, 1)

struct OVRA_SessionStatus {
    uint8_t WiFi_connected = 0;
    uint8_t ODL_Manifest_Downld_Failure = 0;
    uint8_t pad0[2] = {};
    uint32_t Pckg_No_Resume_Download = 0;
    uint32_t reserved = 0;
    uint8_t Binary_Download_Failure = 0;
    uint8_t Post_DIL_Failure = 0;
    uint8_t WCU_Success_Post_DIL = 0;
    uint8_t pad1 = 0;
    uint64_t downloaded = 0;
    uint64_t remaining = 0;
    uint64_t total = 0;
};

struct OVRA_PersistData {
    uint32_t reserved0 = 5;
    uint32_t update_type = OVRA_UPDATE_NONE;
    char lst_name[100] = {};
    uint8_t LST_Validation = 0;
    uint8_t LST_Parse = 0;
    uint8_t Copy_to_cache_flag = 0;
    uint8_t Version_Validation_Flag = 0;
    uint8_t Install_flag = 0;
    uint8_t pkg_copied[kOvraMaxPackages] = {};
    uint8_t pkg_validated[kOvraMaxPackages] = {};
    uint8_t pkg_installed[kOvraMaxPackages] = {};
    uint8_t Wifi_Conn_Timeout_Flag = 0;
    uint8_t Wifi_IP_Timeout_Flag = 0;
    uint8_t Wifi_Rx_Error_Limit_Flag = 0;
    // Spare bytes that carry "an application / an image was installed" across a
    // power cut, so a resumed installation still toggles.
    uint8_t apps_installed = 0;
    uint8_t images_installed = 0;
    uint32_t prov_reboot_retry_count = 0;
    uint32_t reserved152 = 0;  // cleared after the start-up read and at shutdown
    // Spare bytes: the end of the device name of the partition the application
    // was written to, so that a toggle repeated after a power cut can tell it
    // took effect already.
    char apps_partition[4] = {};
    OVRA_SessionStatus ObjSessionStatus;
    uint32_t automatic_update_flag = 0;
    uint8_t WakeUp_flag = 0;
    uint8_t lst_silent_install = 0;
    // Spare bytes: what the end of a completed installation still has to do
    // (OVRA_PostInstallStep bits); non-zero until the new software is active.
    uint8_t post_install_due = 0;
    uint8_t post_install_steps = 0;
    uint8_t bstart_2ndPartofMap = 0;
    uint8_t pad3[7] = {};
};

struct OVRA_TransSession {
    uint8_t Transaction_flag = 0;
    uint8_t unused1 = 0;
    uint8_t phase_installed = 0;  // the next phase of the transaction is due
    uint8_t pad0 = 0;
    uint32_t update_mode = OVRA_MODE_NONE;
    char path[kOvraSessionPathLen] = {};
};

struct OVRA_InstallSession {
    uint8_t install_status_flag = 0;  // 1: the installation completed
    uint8_t second_phase = 0;         // this installation is a transaction's second phase
    uint8_t pad0[2] = {};
    uint32_t update_mode = OVRA_MODE_NONE;
    char path[kOvraSessionPathLen] = {};
};

struct OVRA_SystemDate {
    uint16_t year = 1900;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t pad0 = 0;
    uint8_t trigger_cons_updt_next_cycle = 0;
    uint8_t pad1 = 0;
};

// The clock record of "VehicleSrv/ClockTime".
struct OVRA_ClockDate {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t unused = 0;
};

// Module and server message ids of the encoded cloud messages.
struct OVRA_LumoPIds {
    uint32_t module_id = 0;
    uint32_t server_id = 2;
};

// Published as "OVRA/OVRA_LastUpdateCheck".
struct OVRA_LastUpdateCheck {
    char date[200] = {};
    char time[200] = {};
};

#pragma pack(pop)

static_assert(sizeof(OVRA_SessionStatus) == 40, "stored session status");
static_assert(sizeof(OVRA_PersistData) == 216, "stored update-state record");
static_assert(offsetof(OVRA_PersistData, LST_Validation) == 108, "stored layout");
static_assert(offsetof(OVRA_PersistData, pkg_copied) == 113, "stored layout");
static_assert(offsetof(OVRA_PersistData, Wifi_Conn_Timeout_Flag) == 143, "stored layout");
static_assert(offsetof(OVRA_PersistData, prov_reboot_retry_count) == 148, "stored layout");
static_assert(offsetof(OVRA_PersistData, reserved152) == 152, "stored layout");
static_assert(offsetof(OVRA_PersistData, ObjSessionStatus) == 160, "stored layout");
static_assert(offsetof(OVRA_PersistData, automatic_update_flag) == 200, "stored layout");
static_assert(offsetof(OVRA_PersistData, WakeUp_flag) == 204, "stored layout");
static_assert(offsetof(OVRA_PersistData, bstart_2ndPartofMap) == 208, "stored layout");
static_assert(sizeof(OVRA_TransSession) == 508, "stored transaction session");
static_assert(offsetof(OVRA_TransSession, path) == 8, "stored layout");
static_assert(sizeof(OVRA_InstallSession) == 508, "stored install session");
static_assert(offsetof(OVRA_InstallSession, path) == 8, "stored layout");
static_assert(sizeof(OVRA_SystemDate) == 10, "stored date record");
static_assert(offsetof(OVRA_SystemDate, trigger_cons_updt_next_cycle) == 8, "stored layout");
static_assert(sizeof(OVRA_ClockDate) == 8, "clock notification");
static_assert(sizeof(OVRA_LumoPIds) == 8, "persisted id pair");
static_assert(sizeof(OVRA_LastUpdateCheck) == 400, "published last-check record");

// The four record pointers handed to "OvraMgrThread" and "InstallThread".
struct OvraPersistentObjects {
    OVRA_PersistData* persistData;
    OVRA_TransSession* transSession;
    OVRA_InstallSession* installSession;
    OVRA_SystemDate* systemDate;
};
