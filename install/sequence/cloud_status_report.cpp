/*
 * Decides by update type whether milestones go to the cloud, and reduces a send's result to a log
 * line, so a failed send doesn't stop the caller.
 */
#include "frame/ovra_records.h"
#include "install/sequence/cloud_status.h"
#include "platform/kxlog.h"

bool OVRA_ReportsToCloud(uint32_t updateType) {
    return updateType == OVRA_UPDATE_WIFI_CONSUMER || updateType == OVRA_UPDATE_TETHRA;
}

void OVRA_ReportToCloud(OVRA_Installer* installer, int index) {
    if (SendStatusMsgToCloud(installer, index) == 0) {
        KXLOG_INFO("Message sent to cloud successfully");
    } else {
        KXLOG_ERR("Message not sent to cloud successfully");
    }
}
