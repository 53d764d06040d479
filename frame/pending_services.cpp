/*
 * Logs that the background worker's service is not available and ends the worker with a null
 * result.
 */
#include "frame/pending_services.h"

#include "platform/kxlog.h"

namespace {
void NotAvailable(const char* service) {
    KXLOG_ERR("%s: service not available yet", service);
}
}  // namespace

void* OVRA_background_worker(void*) {
    NotAvailable(__func__);
    return nullptr;
}
