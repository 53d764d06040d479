// What waits for activation at the next start: the new images ("/fs/images/
// *_new.img") and the version records of "/fs/rwdata/.Pending/". An earlier
// installation may still wait for its reboot (Delay option, or a restart without
// a boot), so a failed installation takes back only what it wrote itself.
#pragma once

// Notes what waits for activation now; called once per installation before it
// installs anything (before its version validation), and stored, so that an
// installation resumed after a power cut knows it too.
void OVRA_NoteActivationBefore();
// Removes the note once the installation's outcome needs it no longer.
void OVRA_ForgetActivationNote();
// Removes what waits for activation and was not noted: what this installation
// wrote. With no note, everything waiting is taken as this installation's.
void OVRA_TakeBackActivationOfThisInstallation();
