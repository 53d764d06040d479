// What the consumer-update threads share: the callback that hands a message
// to a member of the thread's object, and their start and stop.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "consumer_update/cloud/consumer_update.h"
#include "platform/qel_dispatcher.h"

// Calls member M of the thread's object; 0 when the thread has none.
template <class T, int (T::*M)(void*)>
eQelStatus OVRA_ConsumerUpdateCallback(void* app) {
    auto* object = static_cast<T*>(static_cast<ConsumerUpdate*>(QelGetThreadSpecificData(app)));
    if (object == nullptr) {
        return 0;
    }
    return (object->*M)(app);
}

template <class T, int (T::*M)(void*)>
_QelProtocolCallbackHandler OVRA_ConsumerUpdateEntry(uint32_t command) {
    return {command, &OVRA_ConsumerUpdateCallback<T, M>};
}

struct OVRA_CuTable {
    const char* source;
    const _QelProtocolCallbackHandler* entries;
    uint32_t count;
};

// Start callback: `object` becomes the thread's data, then every table is
// attached (each failure logged with `failure`, the rest still attached).
// 2 for a null handle, the status of storing the data, or -2 when a table
// could not be attached.
eQelStatus OVRA_StartConsumerUpdateThread(void* app, ConsumerUpdate* object,
                                          std::initializer_list<OVRA_CuTable> tables,
                                          const char* failure);
// Stop callback: the thread's object goes and its tables are detached; the
// detach status, 2 for a null handle, 22 when the thread has no name.
eQelStatus OVRA_StopConsumerUpdateThread(void* app);
