#include "frame/pending_services.h"

#include "platform/kxlog.h"

namespace {
void NotAvailable(const char* service) {
    KXLOG_ERR("%s: service not available yet", service);
}
}  // namespace

void* OVRA_Handle_ReqstDil(void*) {
    NotAvailable(__func__);
    return nullptr;
}

int OVRA_SendDILRequst(uint32_t) {
    NotAvailable(__func__);
    return -2;
}
