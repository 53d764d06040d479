// The HMI's requests to the update service, answered on the main thread
// "USBUPDT_MID": user-selected update, automatic updates on and off, the
// update-details, version and about queries, and the activation notice.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

#pragma pack(push, 1)
// Answer 213: whether the update-details file exists, and its path.
struct OVRA_SWDetailsRes {
    uint8_t present;
    char path[200];
};
// One package type of answer 248.
struct OVRA_VersionDataSlot {
    char part_number[25];
    char version[25];
    char hash[65];
};
struct OVRA_VersionDataRes {
    OVRA_VersionDataSlot slot[10];
};
// Answer 355: the operating-system version split at its last ".".
struct OVRA_CCPUAboutRes {
    char version[31];
    char build[31];
};
#pragma pack(pop)
static_assert(sizeof(OVRA_SWDetailsRes) == 201, "answer 213");
static_assert(sizeof(OVRA_VersionDataSlot) == 115, "slot of answer 248");
static_assert(sizeof(OVRA_VersionDataRes) == 1150, "answer 248");
static_assert(sizeof(OVRA_CCPUAboutRes) == 62, "answer 355");

inline constexpr const char* kOvraUpdateDetailsPath = "/fs/rwdata/.Version/OVRA_UpdateDetails.txt";

// Each takes the main thread's dispatcher handle; 0 unless stated.
eQelStatus ovra_usersel_cu_CB(void* h);              // -2: the vehicle-log request failed
eQelStatus OVRA_TurnOnAuomaticUpdateFlag(void* h);   // -2: no update-state record
eQelStatus OVRA_TurnOffAuomaticUpdateFlag(void* h);  // -2: no update-state record
eQelStatus OVRA_Get_SW_DetailsReq_Handler(void* h);
eQelStatus OVRA_HMI_LUMOActivated_NoDisplay(void* h);
eQelStatus OVRA_HMI_SendVersionData(void* h);
eQelStatus OVRA_Get_CCPU_VerReq_Handler(void* h);
eQelStatus OVRA_GET_CCPU_AboutReq_Handler(void* h);
// Clears the image-update flag and tells the HMI not to show the activation notice.
int OVRA_Set_NoDisplay_LUMOActiv();

// Binds the handlers to the main thread: the HMI's table, and the version
// query of "GAL Application" and "TethraService" (their other commands join
// the same sources' tables). The first failing status, else 0.
eQelStatus OVRA_AttachHmiRequestTables(void* h);
