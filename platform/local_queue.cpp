#include "platform/local_queue.h"

#include <cstring>

#include "platform/np_service.h"

namespace qel {

LocalQueueFn FindLocalQueue(const char* name) {
    if (name != nullptr && std::strcmp(name, kNpServiceName) == 0) {
        return &ServeNpRequest;
    }
    return nullptr;
}

}  // namespace qel
