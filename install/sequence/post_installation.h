// The end of an installation attempt: progress reset, install cache emptied and,
// after a success, the HMI told, the manifest renamed and the reboot requested.
#pragma once

#include <cstdint>

class InstallerData;
class OVRA_Installer;

// To the HMI: the installation is complete {u32 1 map or automatic transaction, else 0}.
inline constexpr uint32_t OVRA_MSG_INSTALLATION_COMPLETED = 180;

// What the end of a completed installation still owes, kept in the update-state
// record (post_install_steps) so that the next start can finish it.
enum OVRA_PostInstallStep : uint8_t {
    OVRA_POST_TELL_HMI = 0x01,       // the HMI is to hear of the completion...
    OVRA_POST_KIND_MAP = 0x02,       // ...with kind 1
    OVRA_POST_HMI_TOLD = 0x04,       // it has heard
    OVRA_POST_RENAME_LST = 0x08,     // the stick's manifest is to be renamed
    OVRA_POST_REBOOT = 0x10,         // the reboot is to be requested...
    OVRA_POST_REBOOT_NOTICE = 0x20,  // ...with the HMI's notice
};

// After every installation attempt that reached the packages: resets the
// progress, empties the install cache and, when `result` is 0, tells the HMI,
// renames the manifest and asks for the reboot; 0.
int ovra_instlprocess_post_installation(OVRA_Installer* installer, int result);

// Records the plan of the end of the installation in the update-state record
// (stored by the caller, before the installation is recorded complete).
void OVRA_PlanPostInstallation(const InstallerData& data);

// At the first idle moment of a start: finishes the end of an installation that
// a power cut interrupted (HMI notice, reboot request), or forgets the plan once
// the new software is active.
void OVRA_FinishPendingPostInstallation();

// The stick in the slot holds the directive installed already: renames its
// manifest when the interrupted end of that installation still owed it.
void OVRA_RenameProcessedStickManifest(uint32_t updateType);
