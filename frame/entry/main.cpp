#include "platform/kxlog.h"

QelLogParams g_QelLogParams = {0, "QUARV"};

int main(int /*argc*/, char** /*argv*/) {
    KxLogSetZones(5, 31, 30, 9, 8, 3);
    KXLOG_INFO("OVRA : Starting Application");
    KXLOG_INFO("OVRA : End of the Application");
    return 0;
}
