// Handler tables and notification subscriptions of the main thread, and the
// handlers whose bodies belong to the frame.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

// Attaches the callback tables (one per sending process) and registers the
// published notifications; a failed registration is returned.
eQelStatus OVRA_AttachMainThreadTables(void* h);
// Attaches the power manager's table (its current-state answer).
eQelStatus OVRA_AttachPowerManagerTable(void* h);
// Subscribes the notification table.
eQelStatus OVRA_SubscribeMainThreadNotifications(void* h);

// Notifications.
eQelStatus OVRA_OnCanShadowAvailability(void* h);
eQelStatus OVRAGetVin(void* h);
eQelStatus OVRAeCallon(void* h);
eQelStatus OVRA_BTModuelAvailableCB(void* h);
eQelStatus OVRA_GetIgnitionCount(void* h);
eQelStatus OVRA_Get_System_Date(void* h);
eQelStatus ovra_entered_VHM_mode(void* h);

// Commands.
eQelStatus OVRA_BT_Event1CB(void* h);
eQelStatus OVRA_Start_Wifi_prov(void* h);
eQelStatus OVRA_Util_GenDILResp(void* h);
eQelStatus OVRA_Util_Start_CU_Handler(void* h);
eQelStatus OVRA_Util_GenDIL(void* h);
eQelStatus ovraNAVReleaseResourceRes(void* h);
eQelStatus ovraVCAReleaseResourceRes(void* h);

// CAN-shadow session.
void SetupOVRACallbacks(void* h);
void DetachOVRACallbacks(void* h);
// Detaches and closes the service while it is open.
void OVRA_CloseCanShadowService(void* h);
eQelStatus CbOVRAOpen(void* h);
eQelStatus CbOVRAlose(void* h);

// 1801 or 1802 with the medium record {medium, kind, no mount point} to
// "OvraMgrThread" from "USBUPDT_MID"; the send's status.
int OVRA_SendMediumToManager(uint32_t command, uint32_t medium, uint32_t kind);
// Medium connections told to the manager (bound to no table).
eQelStatus onWiFiConnected(void* h);
eQelStatus onWiFiDisconnected(void* h);

// Forgets earlier resource releases; called when a new release is requested.
void OVRA_ClearResourceReleaseStatus();
// True for 17 characters a VIN may hold (digits, capitals but I, O and Q).
bool OVRA_IsValidVin(const char* text, uint32_t length);
