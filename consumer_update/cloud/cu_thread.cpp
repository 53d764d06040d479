/*
 * Ties a ConsumerUpdate object to the framework handle of its thread, where the callback template
 * looks it up for each message, and detaches it again at the stop. The start takes over the
 * object: a null handle or a failed store deletes it, so the caller must not use it after those
 * returns.
 */
#include "consumer_update/cloud/cu_thread.h"

#include "consumer_update/thread_object.h"
#include "platform/kxlog.h"

eQelStatus OVRA_StartConsumerUpdateThread(void* app, ConsumerUpdate* object,
                                          std::initializer_list<OVRA_CuTable> tables,
                                          const char* failure) {
    KXLOG_ENTER();
    if (app == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        delete object;
        KXLOG_EXIT();
        return QEL_STATUS_INVALID_HANDLE;
    }
    const char* name = QelGetAppName(app);
    KXLOG_INFO("Starting %s", name != nullptr ? name : "(no name)");
    eQelStatus result = QelSetThreadSpecificData(app, object);
    if (result != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelSetThreadSpecificData error, status=%d", result);
        delete object;
        KXLOG_EXIT();
        return result;
    }
    // The object is already the thread's data here, so a failed attach only changes the status to
    // -2 and deletes nothing.
    for (const OVRA_CuTable& t : tables) {
        if (QelAttachCallbacksToDispatcher(app, t.source, t.entries, t.count, 0) !=
            QEL_STATUS_SUCCESS) {
            KXLOG_ERR("%s", failure);
            result = -2;
        }
    }
    KXLOG_EXIT();
    return result;
}

eQelStatus OVRA_StopConsumerUpdateThread(void* app) {
    return OVRA_StopThreadWithObject<ConsumerUpdate>(app);
}
