// Clean-ups of the two cache directories at fixed moments of the update flow, and
// the commit of the version records of images activated by the last start.
#pragma once

#include <cstdint>

// To "HMI_MID": new software is active (one byte, 1).
inline constexpr uint32_t OVRA_MSG_LUMO_ACTIVATED_DISPLAY = 0xD0;

// At program start, before the version records are read: after an activation
// (image-update flag 2) removes the copied packages, commits the pending version
// records and tells the HMI; with flag 3 tells the HMI again. 0, or -2 for any
// other flag and when the pending records cannot be committed (the flag stays 2).
int OVRA_ClearCache_MV_PNDG_VER();
// A cloud or phone-link update gives way to USB. 0 when the consumer update's
// packages and manifest were removed; -2 when it had none or a removal failed.
int OVRA_BRELK_to_USB_ClearCache();
// A USB update gives way to the cloud or the phone link: 0 when a USB manifest or
// the install cache's packages were removed and no removal failed.
int OVRA_USB_to_BRELK_ClearCache();
// Master reset and the end of an emergency call: runs every clean-up and leaves
// both cache directories in place and empty; 0 when both are empty.
int OVRA_MasterReset_ClearCache();
// Removes the consumer update's intermediate files (automatic updates turned off).
void ovra_clear_cu_cachedata_while_autoupdateoff();
void ovra_kepa_remove_intmd_LUMOfiles();
void ovra_kepa_remove_intmd_OVRAfiles();

// Moves the records of "/fs/rwdata/.Pending/" one by one into "/fs/rwdata/.Version/"
// and then deletes the installed records they supersede. Nothing to move is
// success; -2 when a move fails (nothing is deleted then).
int OVRA_Commit_PendingInfFiles();
