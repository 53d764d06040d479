// The unit's provisioning flag, provisioning state and ESN, kept in the
// provisioning data store.
#pragma once

#include <cstdint>
#include <string>

// The stored byte; 0 also when the store can't be read (see the Read forms).
int OVRA_Get_ProvFlag();
uint8_t OVRA_Get_ProvState();
// 0 and the byte in *value, or -2 when the store can't be read.
int OVRA_Read_ProvFlag(uint8_t* value);
int OVRA_Read_ProvState(uint8_t* value);
// 0, or -2.
int OVRA_Set_ProvFlag(uint8_t value);
int OVRA_Set_ProvState(uint8_t value);
// A stored state 0 becomes 1; any other state, or a failed read, is left alone.
void OVRA_CheckAndSet_ProvState();
// The ESN, at most 8 characters; empty when unreadable.
std::string OVRA_Get_ESN_DPS();
