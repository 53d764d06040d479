// The start and stop of the framework child threads of the consumer update
// whose object is their thread data.
#pragma once

#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

// Makes a T the thread's data: the status of the store (the object goes again
// when it fails).
template <class T>
eQelStatus OVRA_KeepThreadObject(void* app) {
    auto* object = new T();
    const eQelStatus result = QelSetThreadSpecificData(app, object);
    if (result != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelSetThreadSpecificData error, status=%d", result);
        delete object;
    }
    return result;
}

// Deletes the thread's object of type T and detaches the thread's callbacks from
// the dispatcher under its name: the detach status (2 without a handle, 22
// without a name).
template <class T>
eQelStatus OVRA_StopThreadWithObject(void* app) {
    KXLOG_ENTER();
    if (app == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    const char* name = QelGetAppName(app);
    if (name == nullptr) {
        KXLOG_ERR("QelGetAppName returned NULL");
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    delete static_cast<T*>(QelGetThreadSpecificData(app));
    QelSetThreadSpecificData(app, nullptr);
    const eQelStatus st = QelDetachServiceFromDispatcher(app, name);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Error detaching service %s from dispatcher, status=%d", name, st);
    }
    KXLOG_EXIT();
    return st;
}
