// Client of the heartbeat service: a session opened whenever the service
// announces itself, and an answer to each of its polls on that session.
#include <cstring>

#include "frame/ovra_sysmgr.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"
#include "platform/qel_service.h"

// The service handle is set when the service is opened, the session handle only when the open
// acknowledgement arrives. In between, the first is set and the second is null.
void* _g_hHeartBeatSeriviceHandle = nullptr;
void* _g_hHeartBeatSessionHandle = nullptr;
// Asked at each poll: 0 lets the answer go out, 2 withholds it and reports an error, any other
// value withholds it quietly. Null means polls are answered without asking.
HeartBeatStatusFn fnCbHeartBeatStatus = nullptr;

namespace {

constexpr const char* kHeartBeat = "HeartBeat";

// The entry count is passed as a literal 2 when subscribing, so a new row needs that number raised
// as well.
const _QelNotificationCallbackHandler _g_HeartBeat_notification_callbacks[] = {
    {"HeartBeat/Available", &_OnHeartBeatAvailable},
    {"HeartBeat/Unavailable", &_OnHeartBeatUnavailable},
};

// Attached with a literal count of 3, which must follow any change in the number of rows.
const _QelProtocolCallbackHandler _g_HeartBeat_protocol_callbacks[] = {
    {1, &_OnHeartBeatClientOpenSessionAck},
    {3, &_OnHeartBeatClientCloseSessionAck},
    {HEARTBEAT_REQ, &_OnHeartBeatRequest},
};

// True when the running application is the heartbeat service, which must not become its own
// client. An unknown name counts as another application.
bool IsHeartBeatItself(void* h) {
    const char* name = QelGetAppName(h);
    return name != nullptr && std::strcmp(name, kHeartBeat) == 0;
}

}  // namespace

eQelStatus RegisterWithHeartBeat(void* h, HeartBeatStatusFn callback) {
    KXLOG_ENTER();
    // Stored before the subscription, so the callback is in place when the first notification
    // comes in.
    fnCbHeartBeatStatus = callback;
    eQelStatus status = QEL_STATUS_SUCCESS;
    if (!IsHeartBeatItself(h)) {
        status = QelSubscribeNotificationsWithCallback(h, _g_HeartBeat_notification_callbacks, 2);
        if (status != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("QelSubscribeNotificationsWithCallback Failed Status:0x%x ", status);
        }
    }
    KXLOG_EXIT();
    return status;
}

// Connects in steps: open the service, attach the protocol callbacks, request a session. The
// session handle is not available yet at the end; _OnHeartBeatClientOpenSessionAck stores it.
eQelStatus _OnHeartBeatAvailable(void* h) {
    KXLOG_ENTER();
    if (IsHeartBeatItself(h)) {
        return QEL_STATUS_SUCCESS;
    }
    // The service may announce itself again without having reported itself unavailable. The old
    // session handle must be cleared too, or the acknowledgement of the new session would be
    // refused as a duplicate.
    if (_g_hHeartBeatSeriviceHandle != nullptr) {
        QelCloseService(h, _g_hHeartBeatSeriviceHandle);
        _g_hHeartBeatSeriviceHandle = nullptr;
        _g_hHeartBeatSessionHandle = nullptr;
    }
    _g_hHeartBeatSeriviceHandle = QelOpenService(h, kHeartBeat);
    if (_g_hHeartBeatSeriviceHandle == nullptr) {
        KXLOG_ERR("QelOpenService for HEARTBEAT SERVICE Failed HANDLE:0x%x ", 0);
        return -2;
    }
    // Attached before the session is requested, so the acknowledgement finds its handler. If this
    // or the session request fails, the service handle stays set and the next announcement closes
    // it first.
    eQelStatus status =
        QelAttachCallbacksToDispatcher(h, kHeartBeat, _g_HeartBeat_protocol_callbacks, 3);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelAttachCallbacksToDispatcher Failed Status:0x%x ", status);
        return status;
    }
    status = QelOpenSession(_g_hHeartBeatSeriviceHandle);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelOpenSession Failed Status:0x%x ", status);
        return status;
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus _OnHeartBeatClientOpenSessionAck(void* h) {
    KXLOG_ENTER();
    // A second acknowledgement is refused and the first session stays in use.
    if (_g_hHeartBeatSessionHandle != nullptr) {
        KXLOG_ERR("Session Handle already exists [%p]", _g_hHeartBeatSessionHandle);
        return -2;
    }
    _g_hHeartBeatSessionHandle = QelGetOpenSessionHandle(h);
    if (_g_hHeartBeatSessionHandle == nullptr) {
        KXLOG_ERR("QelGetOpenSessionHandle returned : %p", _g_hHeartBeatSessionHandle);
        return -2;
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

// Drops the session but keeps the service handle, which the next announcement closes and replaces.
eQelStatus _OnHeartBeatClientCloseSessionAck(void*) {
    KXLOG_INFO("HeartBeatSession Closed");
    _g_hHeartBeatSessionHandle = nullptr;
    return QEL_STATUS_SUCCESS;
}

eQelStatus _OnHeartBeatUnavailable(void* h) {
    KXLOG_ENTER();
    // Closing takes both handles. If just the service handle is set, it is left for the next
    // announcement to close.
    if (_g_hHeartBeatSessionHandle == nullptr || _g_hHeartBeatSeriviceHandle == nullptr) {
        KXLOG_ERR(
            "Error INVALID HANDLE [_g_hHeartBeatSessionHandle :0x%x]; "
            "[_g_hHeartBeatSeriviceHandle :0x%x] ",
            _g_hHeartBeatSessionHandle != nullptr, _g_hHeartBeatSeriviceHandle != nullptr);
        return QEL_STATUS_SUCCESS;
    }
    // The session is closed before the service it runs on. Failures are logged and both handles
    // are cleared anyway, so a later announcement starts from nothing; the result returned is that
    // of closing the service.
    eQelStatus status = QelCloseSession(_g_hHeartBeatSeriviceHandle, _g_hHeartBeatSessionHandle);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelCloseSession Failed Status:0x%x", status);
    }
    _g_hHeartBeatSessionHandle = nullptr;
    status = QelCloseService(h, _g_hHeartBeatSeriviceHandle);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelCloseService FAILED:Status0x%x", status);
    }
    _g_hHeartBeatSeriviceHandle = nullptr;
    KXLOG_EXIT();
    return status;
}

// Answers a poll in three stages: the registered callback may veto it, the sender must be the
// heartbeat service, and a session must be open.
eQelStatus _OnHeartBeatRequest(void* h) {
    if (fnCbHeartBeatStatus != nullptr) {
        const eQelStatus verdict = fnCbHeartBeatStatus(h);
        if (verdict == 2) {
            KXLOG_ERR("Heartbeat Response Not sent");
            return -2;
        }
        if (verdict != 0) {
            return QEL_STATUS_SUCCESS;
        }
    }
    const char* source = QelGetMsgSrc(h);
    // A poll from any other source is ignored and still counts as handled.
    if (source == nullptr || std::strcmp(source, kHeartBeat) != 0) {
        return QEL_STATUS_SUCCESS;
    }
    if (_g_hHeartBeatSessionHandle == nullptr) {
        KXLOG_ERR("Invalid handle[_g_hHeartBeatSessionHandle = :NULL]");
        const eQelStatus status = RegisterWithHeartBeat(h, nullptr);
        if (status != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Could not Re-Register with HeartBeat");
        }
        return status;
    }
    // The answer has no payload; the message id alone tells the service that the program is alive.
    const eQelStatus status = QelSendMsg(_g_hHeartBeatSessionHandle, HEARTBEAT_RES, 0, nullptr);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelSendMsg Failed Status:0x%x ", status);
    }
    return status;
}
