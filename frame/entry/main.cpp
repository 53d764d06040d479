/*
 * Defines the program's version and log parameters, then hands control to OVRA_ProgramMain.
 */
#include "frame/ovra_program.h"
#include "platform/kxlog.h"
#include "platform/qel_version.h"

CQelVersion g_QelVersion(1, 0, 1);
QelLogParams g_QelLogParams = {0, "QUARV"};

int main(int argc, char** argv) {
    return OVRA_ProgramMain(argc, argv);
}
