// The writers of the vehicle data blob's fields: the unit's own answers to
// the four data-blob DIDs (DIL request thread), the MAC addresses of the
// Bluetooth and Wi-Fi services (main thread), and the ESN and part number read
// just before a log is written.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qel_types.h"

struct DilDeviceValues;
struct VSOutboundDiagResponsetoApp;

inline constexpr int kMacBytes = 6;

// Stores one data-blob DID answer (Status 0: the data bytes after the DID as
// hex text; else "0") in the field of its AppID (the data-blob AppIDs of the
// interrogation). False for an AppID of no field.
bool OVRA_StoreDataBlobAnswer(uint32_t appId, uint32_t status, const uint8_t* data,
                              uint32_t length);
// The same for an answer the DIL request thread was handed (437).
void OVRA_Process_DataBolb_Status(const VSOutboundDiagResponsetoApp* answer);

// MAC texts: Wi-Fi "%2x" per byte (always 17 characters), Bluetooth "%x".
std::string OVRA_WifiMacText(const uint8_t mac[kMacBytes]);
std::string OVRA_BtMacText(const uint8_t mac[kMacBytes]);

// Main-thread callbacks of OVRA_WIFI_MAC_RESP and OVRA_BT_MAC_RESP: a message
// of other than six bytes is ignored; the status of reading it otherwise.
eQelStatus OVRA_DIL_UpdateWfMAC(void* app);
eQelStatus OVRA_DIL_UpdateBtMAC(void* app);

// Ask the Wi-Fi and the Bluetooth service for their MAC addresses (the answers
// come later to the main thread); each send is logged and not repeated.
void OVRA_RequestWifiMac();
void OVRA_RequestBtMac();

// Sets the device values, the blob's part number and ESN, and asks both
// services for their MAC addresses; always 0.
int OVRA_Read_Values_from_CAN(DilDeviceValues* values);
