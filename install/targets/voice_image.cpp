/*
 * Measures the installed navigation-voice image and removes it to make room. Removal goes in a
 * fixed order: unmount the folder, delete the file, then tell voice control. Only a failed
 * deletion changes the result; a failed unmount or message is just logged.
 */
#include "install/targets/voice_image.h"

#include "frame/ovra_msgq.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/targets/map_install.h"
#include "platform/kxlog.h"

namespace {

constexpr const char* kVoiceMountPoint = "/fs/Nuance/";

}  // namespace

uint64_t OVRA_VoiceImageSize() {
    return OVRA_IsFilePresent(OVRA_VOICE_NAV_IMAGE) == 0 ? OVRA_GetFileSize(OVRA_VOICE_NAV_IMAGE)
                                                         : 0;
}

int OVRA_RemoveVoiceImage() {
    KXLOG_INFO(
        "As package is Nav_voice type and space not available,voice_nav.img is being deleted");
    if (OVRA_ValidatePkgDir(kVoiceMountPoint) == 0) {
        if (OVRA_ExecuteQNXCommand({"umount", "-f", kVoiceMountPoint}) == 0) {
            KXLOG_INFO("SWHOOK:: Unmounted %s", kVoiceMountPoint);
        } else {
            KXLOG_ERR("SWHOOK:: Unmounted %s failed", kVoiceMountPoint);
        }
    } else {
        KXLOG_INFO("SWHOOK:: %s folder does not exist", kVoiceMountPoint);
    }
    // Tried even when the unmount failed or there was no folder to unmount.
    if (OVRA_Unlink(OVRA_VOICE_NAV_IMAGE) != 0) {
        KXLOG_ERR("SWHOOK:: Error in removing %s", OVRA_VOICE_NAV_IMAGE);
        return -2;
    }
    KXLOG_INFO("SWHOOK:: Removed %s", OVRA_VOICE_NAV_IMAGE);
    // Sent only once the image is gone, so a failed deletion asks for no restart.
    if (OVRA_SendMcMsg(OVRA_MSGQ_VCA, "USBUPDT_MID", OVRA_VCA_RESTART_REQ, 0, nullptr) != 0) {
        KXLOG_ERR("Could not send the message %x to voice control", OVRA_VCA_RESTART_REQ);
    }
    return 0;
}
