/*
 * Puts one mutex around the shared error text, so appends from several threads cannot corrupt it
 * and readers get their own copy.
 */
#include "frame/ovra_error_msges.h"

#include <mutex>

#include "frame/ovra_globals.h"

namespace {
std::mutex g_errorMsgesMutex;
}

void OVRA_AppendErrorMsg(const char* text) {
    std::lock_guard<std::mutex> lock(g_errorMsgesMutex);
    error_msges += text;
}

std::string OVRA_GetErrorMsgs() {
    std::lock_guard<std::mutex> lock(g_errorMsgesMutex);
    return error_msges;
}

void OVRA_ClearErrorMsgs() {
    std::lock_guard<std::mutex> lock(g_errorMsgesMutex);
    error_msges.clear();
}
