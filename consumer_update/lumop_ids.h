// Message-id counters of the encoded cloud messages: the pair of the
// vehicle-log messages (g_LumpIDs) and the pair of the installer's status
// messages (g_LumpStatusIDs). The DIL thread, the consumer-update threads and
// the install thread change them, the main thread reads them back at start:
// every access goes through these functions, which hold the pair's lock
// across the change and its publication so that the stored value is always
// the latest one.
#pragma once

#include <cstdint>

#include "frame/ovra_records.h"

// Selects a pair: 0 the vehicle-log pair, any other value the status pair.
inline constexpr int kLumoPIdsVehicleLog = 0;
inline constexpr int kLumoPIdsStatus = 1;

// The pair that follows `stored` for the given ids: module id moduleId + 1
// (u32 arithmetic), or 1 when the stored module id is 0xFFFFFFFF; server id
// serverId. Pure: no lock, no publication.
OVRA_LumoPIds LumoPNextIds(const OVRA_LumoPIds& stored, uint32_t moduleId, uint32_t serverId);

// Sets the selected pair to LumoPNextIds(pair, moduleId, serverId), publishes
// it and logs it; returns the new pair. Used with ids the cloud gave.
OVRA_LumoPIds OVRA_Incrmnt_LumoP_ModID_SerVerID(uint32_t moduleId, uint32_t serverId, int which);

// Advances the selected pair from its current value in one locked step, so
// that two encoders never take the same id; returns the new pair, which the
// message being encoded carries.
OVRA_LumoPIds OVRA_Advance_LumoP_IDs(int which);

// A consistent copy of the selected pair.
OVRA_LumoPIds OVRA_Get_LumoP_IDs(int which);

// Replaces the selected pair without publishing it (read-back at start, reset
// to the defaults).
void OVRA_Set_LumoP_IDs(int which, const OVRA_LumoPIds& ids);
