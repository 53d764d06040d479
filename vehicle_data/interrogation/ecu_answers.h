// The interrogation steps the DIL request thread applies to the ECUs' answers
// during a generation. Every ECU of the tree has one step (probed, absent, DTC
// asked, DTC read); an answer settles the ECU it names only while the ECU
// waits for that kind of answer, so repeated, late and foreign answers change
// nothing. A phase is over when no ECU waits for its answer.
#pragma once

#include <cstdint>
#include <vector>

#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/odl/odl_tree.h"

// Phase state of the running generation (written on the DIL request thread only).
extern uint8_t g_isEcuporcessComplete;           // no ECU waits for its availability answer
extern uint8_t g_isDTCprocessforallECUComplete;  // nor for its DTC answer
extern int32_t g_numEcuPresent;                  // ECUs whose DTC read was sent
extern int32_t g_numEcuAvailAnswered;            // ECUs settled by an availability answer
extern int32_t g_numEcuDtcAnswered;              // ECUs settled by a DTC answer

// A generation starts: the flags and counters are 0, then the flags follow the tree.
void OVRA_StartEcuPhases(odl_parsing* tree);

// Applies an availability answer (or a status-2 one) to the ECU of its AppID
// while it waits for one: present on a positive answer with data, then its
// DTC read is sent; absent otherwise. Always 0.
int OVRA_ProcessECUAvilability(VSOutboundDiagResponsetoApp* answer, odl_parsing* tree);
// Applies a DTC answer (or a status-2 one) to the ECU of its AppID while it
// waits for one: its DTC values on a positive answer, none otherwise. Always 0.
int OVRA_DecodeOBbuf_UpdateDTCforECUs(VSOutboundDiagResponsetoApp* answer, odl_parsing* tree);

// The time of a phase is up: the ECUs still waiting in it count as absent.
void OVRA_ExpireAvailabilityPhase(odl_parsing* tree);
void OVRA_ExpireDtcPhase(odl_parsing* tree);

// The DTC values of a positive DTC answer (59 02 mask, then 4 bytes per DTC):
// each record read big-endian; the answer's length must have been clamped.
std::vector<uint32_t> OVRA_DtcValuesOf(const VSOutboundDiagResponsetoApp& answer);
