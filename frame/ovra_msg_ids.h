// Commands the frame sends and answers.
#pragma once

#include <cstdint>

enum : uint32_t {
    // To and from the power manager.
    CID_PM_RESEND_WAKEUP = 0xF300,
    WAKEUP_COMPLETE = 0xF301,
    CID_PM_RESEND_SHUTDOWN = 0xF302,
    SHUTDOWN_COMPLETE = 0xF303,
    CID_PM_RESEND_ESHUTDOWN = 0xF305,
    EMERGENCY_SHUTDOWN_COMPLETE = 0xF306,
    CID_PM_RESEND_SUSPEND = 0xF401,
    SUSPEND_COMPLETE = 0xF405,
    VHMMODE_CMD = 0xF40C,
    VHMMODE_COMPLETE_CMD = 0xF40D,
    CID_PM_COLD_REBOOT_REQ = 0xF40E,
    MASTER_RESET_COMPLETE = 0xF503,
    CID_PM_GET_CURRENT_STATE_REQ = 0xF508,
    CID_PM_GET_CURRENT_STATE_RES = 0xF509,

    // From the persistence service.
    NPS_GET_PERS_DATA_ACK = 0x18,
    NPS_GET_PERS_DATA_FAILED_ACK = 0x21,

    // To the HMI.
    OVRA_MSG_REBOOTING = 0xB8,
    OVRA_MSG_CU_PROGRESS = 0xD1,

    // To the manager thread.
    EOVRA_Manager_MediumConnected = 0x709,
    EOVRA_Manager_MediumDisconnected = 0x70A,
    EOVRA_Manager_ResourceReleaseResponse_Map = 0x71A,
    EOVRA_Manager_EnteredVHMMode = 0x71F,
    EOVRA_Manager_eCALL_Activated = 0x720,
    EOVRA_Manager_ResourceReleaseResponse_NavVoice = 0x729,

    // With the Bluetooth and Wi-Fi services, the utility module, navigation and voice control.
    OVRA_BT_MAC_REQ = 0x300,
    OVRA_BT_MAC_RESP = 0x301,
    OVRA_WIFI_MAC_REQ = 0x302,
    OVRA_WIFI_MAC_RESP = 0x303,
    OVRA_UTIL_START_CU = 1,
    OVRA_UTIL_GEN_DIL = 3,
    OVRA_UTIL_GEN_DIL_DONE = 4,
    OVRA_UTIL_GEN_DIL_RESP = 0x412,
    OVRA_RESOURCE_RELEASE_RES = 0x7501,

    // With the outbound diagnostic service.
    VS_DIAG_OUTBOUND_RESPONSE = 0xF00A,
};
