// The navigation-voice image "/fs/images/voice_nav.img", which a new
// navigation-voice package may take the place of when the image store has no
// room for both.
#pragma once

#include <cstdint>

inline constexpr const char* OVRA_VOICE_NAV_IMAGE = "/fs/images/voice_nav.img";

// Size of the installed navigation-voice image; 0 when there is none.
uint64_t OVRA_VoiceImageSize();
// Unmounts voice control's folder, deletes the image and asks voice control to
// start again without it; 0, or -2 when the image could not be deleted.
int OVRA_RemoveVoiceImage();
