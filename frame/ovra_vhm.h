// Requests to the power manager on behalf of the update manager: VHM mode,
// the cold reboot after an installation, and the progress bar of the HMI.
#pragma once

#include <cstdint>

// The manager's pair of VHM flags: byte 0 bvhm_enabled, byte 1 binvhm_mode.
struct OvraVhmFlags {
    uint8_t bvhm_enabled;
    uint8_t binvhm_mode;
};
static_assert(sizeof(OvraVhmFlags) == 2, "passed as a byte pair");

void set_vhm_mode_flag(uint8_t* pair, uint8_t value);
uint8_t get_vhm_mode_flag(uint8_t* pair);
void set_vhm_entered_flag(uint8_t* pair, uint8_t value);
uint8_t get_vhm_entered_flag(uint8_t* pair);

// Asks the power manager to keep the unit in VHM mode, once.
void Start_VHM(uint8_t* pair);
// Tells the power manager VHM mode is complete with `value`, once per start.
void Stop_VHM(uint8_t* pair, uint32_t value);

// Cold reboot request; popup 1 first tells the HMI and waits 10 s. The send
// status, or -2 when "PowerManager" can't be opened.
int OVRA_RequestPMReboot(int popup);
// Consumer-update progress to the HMI.
void ovra_show_cuprogressbar(uint8_t percent);
