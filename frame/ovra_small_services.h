// Small shared services: the key index and message-id defaults of the
// encoded cloud messages, the 8 GB automatic-update test, diagnostic hex text.
#pragma once

#include <cstdint>
#include <string>

// A key index from 0 to 6; safe to call from any thread.
uint32_t OVRA_GenRandCCPUKey();
// which 0 resets g_LumpIDs, any other value g_LumpStatusIDs, to {0, 2}.
void OVRA_SetDefaultLumoPMIDSID(int which);
// True on the 8 GB unit while "/fs/images/gracenotes.img" does not exist.
bool OVRA_Check8GBAutoTrigger();
// The data bytes of a diagnostic response (after the service byte and the
// two-byte identifier) as lower-case hex text.
std::string OVRA_GetStrfrmOBdata(const uint8_t* response, uint32_t length);
void OVRA_GetStrfrmOBdata(std::string& out, const uint8_t* response, uint32_t length);
