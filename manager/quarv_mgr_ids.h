// Event ids of the update manager's state machine and the command ids the
// manager thread takes and sends. The same command id means different things
// from different sources; the tables of the manager thread bind them per source.
#pragma once

#include <cstdint>

#include "frame/ovra_msg_ids.h"
#include "install/sequence/install_protocol.h"

// Events of the state machine (each name is also given to the framework).
enum QUARV_MgrEvent : uint32_t {
    evStart = 0,
    evCuTriggertd = 43,
    evOdl = 45,
    evValidDire = 46,
    evNetError = 47,
    evRecovErr = 48,
    evSuccess = 49,
    evIdle = 52,
    evActivate = 55,
    evCpyedPackages = 56,
    evFail = 59,
    evswitchMedium = 62,
    evCopiedInLastIgnition = 68,
    evLSTalreadyProcessed = 69,
    evswitchedMedium = 70,
    evDownload_Prior_Medium = 72,
    evWaitStopDownload = 73,
    evECallActivated = 74,
    evMovetoeCallState = 75,
    evProvisioningMedium = 76,
    evReceivedResrcReleaseRes = 79,
    evDilRespForPostDil = 80,
    evAutoSWUpdateTurnedOFF = 81,
    evUserSelCUTriggered = 82,
};

enum : uint32_t {
    // Between the manager and the consumer-update threads.
    EOVRA_Manager_NoSWUpdateAvailable = 1811,
    EOVRA_Manager_Found_BOM = 1812,
    EOVRA_Manager_WIFI_UpdateRequest = 1813,
    EOVRA_Manager_WIFI_ProvisioningRequest = 1814,
    EOVRA_Manager_TETHRA_UpdateRequest = 1815,
    EOVRA_Manager_CUSuccess_PostDilREQ = 1816,

    // From the main thread.
    EOVRA_ManagerCU_Triggered = 1832,
    EOVRA_ManagerUserSelCU_Triggered = 1834,
    EOVRA_Manager_AutoUpdateTurnedOFF = 1836,

    // From the DIL request thread.
    OVRA_DIL_RESP = 434,
    OVRA_DIL_POST_RESP = 38928,

    // To the main thread and the other processes.
    OVRA_WIFI_PROV_RESUME_DOWNLOAD = 8373,
    NW_BT_CON_REQ_MSG_ID = 44000,
    OVRA_TETHRA_DOWNLOAD_PAUSE_REQ = 162,
    OVRA_TETHRA_PAUSE_TIMEOUT = 38917,

    // To and from the HMI.
    OVRA_MSG_USB_DEVICE_NOT_FOUND = 176,
    OVRA_MSG_ERROR_CODE = 185,
    OVRA_MSG_ERROR_STATE = 186,
    OVRA_MSG_AUTO_UPDATE_ON_REQ = 210,
    OVRA_MSG_AUTO_UPDATE_OFF_REQ = 211,
    OVRA_MSG_SW_DETAILS_REQ = 212,
    OVRA_MSG_SW_DETAILS_RES = 213,
    OVRA_MSG_AUTO_UPDATE_ON_ACK = 214,
    OVRA_MSG_AUTO_UPDATE_OFF_ACK = 215,
    OVRA_MSG_LUMO_ACTIVATED_NODISPLAY = 217,
    OVRA_MSG_VERSION_DATA_REQ = 247,
    OVRA_MSG_VERSION_DATA_RES = 248,
    OVRA_MSG_CU_TRIGGERED = 249,
    OVRA_MSG_CCPU_VER_REQ = 352,
    OVRA_MSG_CCPU_VER_RES = 353,
    OVRA_MSG_CCPU_ABOUT_REQ = 354,
    OVRA_MSG_CCPU_ABOUT_RES = 355,
    OVRA_USER_SELECT_CU_START_REQ = 34048,
    OVRA_USER_SELECT_CU_START_ACK = 34049,
    OVRA_USER_SELECT_CU_INSTALL_FAIL = 34050,
    OVRA_USER_SELECT_CU_START_RES = 34051,
};

// Queue and source names the manager uses.
inline constexpr const char* kOvraMgrThreadName = "OvraMgrThread";
inline constexpr const char* kOvraMainQueue = "USBUPDT_MID";
inline constexpr const char* kOvraDilThreadName = "OvraDILReqHandlerThread";

// Log zones of the manager thread.
inline constexpr uint32_t KX_ZONE_MGR = 55;
inline constexpr uint32_t KX_ZONE_MGR_FIELDS = 53;
