/*
 * True on an 8 GB unit whose gracenotes image is absent: OVRA_IsFilePresent returns 0 for a
 * present file.
 */
#include "frame/ovra_globals.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_file_utils.h"

bool OVRA_Check8GBAutoTrigger() {
    if (g_is8gbautotrigger == 0) {
        return false;
    }
    return OVRA_IsFilePresent("/fs/images/gracenotes.img") != 0;
}
