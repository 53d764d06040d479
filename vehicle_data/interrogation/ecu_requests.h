// The UDS requests of a vehicle-log generation, handed to the diagnostic
// service for the outbound diagnostic service to carry: the availability
// probe of an ECU (22 D1 00), the DTC read of a present ECU (19 02 08,
// confirmed DTCs) and the four data-blob DID reads of the unit itself.
#pragma once

#include <cstdint>

#include "vehicle_data/diag_records.h"

// The unit's own diagnostic address, source of every request.
inline constexpr uint8_t kOvraDiagAddress = 0xD0;

// A zeroed request from the unit to `target` carrying the three UDS bytes,
// tagged with `appId` (echoed in the answer).
OutboundDiagRequest OVRA_BuildOutboundRequest(uint8_t target, uint8_t sid, uint8_t b1, uint8_t b2,
                                              uint32_t appId);

// The availability probe of an ECU: 0 when handed to the service, else -2.
int OVRA_CheckECUAvilability(int32_t ecuId);
// The DTC read of an ECU: 0 or -2.
int OVRA_GetDTCforECU(int32_t ecuId);
// The four data-blob DID requests, in order: 0 when at least one was sent, else -2.
int SendReqtoOBforDataBlobValues();
// The same; bit i set when the request of kDataBlobDids[i] was sent.
uint8_t OVRA_SendDataBlobRequests();
