/*
 * Registers the process with the system manager in two stages. SystemManagerRegistration supplies
 * the fixed parameters, and RegisterWithSystemManager turns them into a wire record kept in
 * p_tModuleConfig and subscribes to the readiness notification. When that notification arrives,
 * _OnSystemManagerAvailable takes the record and sends it to the SYSMGR_MID queue. The record has
 * to be complete before the subscription, and once taken it is gone, so a further notification
 * ends with -2 until a new registration stores another.
 */
#include "frame/ovra_sysmgr.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"

namespace {

// Kept from registration until it has been sent once.
std::unique_ptr<uint8_t[]> p_tModuleConfig;

// The subscription passes the entry count as a literal 1, so a further entry here needs that
// number raised as well.
const _QelNotificationCallbackHandler _g_SM_notification_callbacks[] = {
    {"SysMgr/SysMgrRegistrationReady", &_OnSystemManagerAvailable},
};

void CopyText(char* field, size_t width, const char* text) {
    qel::CopyBounded(field, width, text);
}

// The process's scheduling priority (0 under the default time-sharing policy).
uint8_t OwnPriority() {
    sched_param param{};
    // Process id 0 means the calling process. A failed query gives 0, the same value as the
    // default policy.
    if (sched_getparam(0, &param) != 0) {
        return 0;
    }
    return static_cast<uint8_t>(param.sched_priority);
}

void LogConfig(const tModuleConfig& c) {
    KXLOG_INFO("pstModuleName      = %s", c.pstModuleName);
    KXLOG_INFO("pstModulePath      = %s", c.pstModulePath);
    KXLOG_INFO("pstModuleParams    = %s", c.pstModuleParams);
    KXLOG_INFO("pstQueueName       = %s", c.pstQueueName);
    KXLOG_INFO("bCritical          = %u", c.bCritical);
    KXLOG_INFO("bRebootRequired    = %u", c.bRebootRequired);
    KXLOG_INFO("u8Priority         = %u", c.u8Priority);
    KXLOG_INFO("u8RetryCount       = %u", c.u8RetryCount);
    KXLOG_INFO("u8ModuleID         = %u", c.u8ModuleID);
    KXLOG_INFO("s32ProcessID       = %d", c.s32ProcessID);
    KXLOG_INFO("bHeartBeatRequired = %u", c.bHeartBeatRequired);
}

}  // namespace

int SystemManagerRegistration(void* h) {
    KXLOG_ENTER();
    tSysMgrRegParam param;
    // Whatever is not set below stays zero, moduleParams included, which makes it an empty text.
    std::memset(&param, 0, sizeof(param));
    CopyText(param.moduleName, sizeof(param.moduleName), "QUARV");
    CopyText(param.modulePath, sizeof(param.modulePath), "/fs/mp/apps/");
    param.bCritical = 1;
    param.bRebootRequired = 0;
    param.u8RetryCount = 0;
    param.u8ModuleID = 11;
    param.bHeartBeatRequired = 1;
    // The heartbeat is required but has no status check, so RegisterWithHeartBeat is called with a
    // null callback.
    param.fnHeartBeatStatus = nullptr;
    const eQelStatus status = RegisterWithSystemManager(h, param);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Registering with System Manager Failed %d", status);
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("Registering with System Manager succeed");
    KXLOG_EXIT();
    return 0;
}

// Success means that the record is stored and the subscription was accepted or not needed. The
// record itself goes out later, from _OnSystemManagerAvailable, so a failed send does not show in
// this status.
eQelStatus RegisterWithSystemManager(void* h, tSysMgrRegParam param) {
    KXLOG_ENTER();
    if (param.moduleName[0] == '\0') {
        KXLOG_ERR("Invalid param: pstModuleName");
        return -2;
    }
    if (param.modulePath[0] == '\0') {
        KXLOG_ERR("Invalid param: pstModulePath");
        return -2;
    }
    tModuleConfig config;
    std::memset(&config, 0, sizeof(config));
    // The application name becomes the queue name. A null name is stored as an empty one, and
    // _OnSystemManagerAvailable refuses to send a record whose queue name is empty.
    const char* appName = QelGetAppName(h);
    CopyText(config.pstQueueName, sizeof(config.pstQueueName), appName != nullptr ? appName : "");
    CopyText(config.pstModuleName, sizeof(config.pstModuleName), param.moduleName);
    CopyText(config.pstModulePath, sizeof(config.pstModulePath), param.modulePath);
    // Parameters that begin with a blank count as none: the field keeps the zeros from the memset.
    if (param.moduleParams[0] != ' ') {
        CopyText(config.pstModuleParams, sizeof(config.pstModuleParams), param.moduleParams);
    }
    config.u8Priority = OwnPriority();
    config.s32ProcessID = static_cast<int32_t>(getpid());
    config.bCritical = param.bCritical;
    config.bRebootRequired = param.bRebootRequired;
    config.u8RetryCount = param.u8RetryCount;
    config.u8ModuleID = param.u8ModuleID;
    config.bHeartBeatRequired = param.bHeartBeatRequired;
    if (param.bHeartBeatRequired == 1) {
        config.fnHeartBeatStatus = param.fnHeartBeatStatus;
        KXLOG_INFO("HB Registration Called");
        RegisterWithHeartBeat(h, param.fnHeartBeatStatus);
    } else {
        KXLOG_INFO("No Need to register with HB service");
    }
    LogConfig(config);

    // The nothrow form gives a null pointer when memory runs out, which the next check turns into
    // a status instead of an exception. The reset also drops an earlier record that was not sent.
    p_tModuleConfig.reset(new (std::nothrow) uint8_t[kModuleConfigWireBytes]);
    if (!p_tModuleConfig) {
        KXLOG_ERR("System out of memory, malloc Failed.");
        return -2;
    }
    // Filled before the subscription below, because the notification callback reads this buffer.
    OVRA_SerializeModuleConfig(config, p_tModuleConfig.get());

    eQelStatus status = QEL_STATUS_SUCCESS;
    // SYSMGR_MID is the queue the record is sent to, so a process of that name does not wait for
    // its own readiness.
    if (appName == nullptr || std::strcmp(appName, "SYSMGR_MID") != 0) {
        status = QelSubscribeNotificationsWithCallback(h, _g_SM_notification_callbacks, 1);
        if (status != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("QelSubscribeNotificationsWithCallback Failed Status:0x%x ", status);
        }
    }
    KXLOG_EXIT();
    return status;
}

eQelStatus _OnSystemManagerAvailable(void* h) {
    KXLOG_ENTER();
    if (h == nullptr) {
        KXLOG_ERR("Invalid Handle: hApp = NULL");
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (!p_tModuleConfig) {
        KXLOG_ERR("global pointer[p_tModuleConfig] is NULL");
        return -2;
    }
    // The record is sent at most once, whatever the outcome.
    const std::unique_ptr<uint8_t[]> record = std::move(p_tModuleConfig);
    // One byte more than the 64 copied below, so the name is terminated even when it fills its
    // field.
    char queueName[65] = {};
    // The queue name starts at 700, after the name (100), path (100) and parameters (500). A
    // change of those widths in the wire record has to be followed here.
    std::memcpy(queueName, record.get() + 700, 64);
    KXLOG_INFO("[%s] attempting to register with system manager", queueName);
    // The result stays a failure unless McSend accepts the record.
    eQelStatus result = -2;
    if (queueName[0] == '\0') {
        KXLOG_ERR("QueueName  Empty");
    } else {
        McHandle sender = McOpenSender("SYSMGR_MID");
        if (sender == nullptr) {
            KXLOG_ERR("McOpenSender failed");
        } else {
            if (McSend(sender, queueName, SYSMGR_REGISTER_REQ,
                       static_cast<uint32_t>(kModuleConfigWireBytes), record.get()) != 0) {
                KXLOG_ERR("McSend failed");
            } else {
                result = QEL_STATUS_SUCCESS;
            }
            // Closed after a failed send as well as after a successful one.
            McClose(sender);
        }
    }
    KXLOG_EXIT();
    return result;
}
