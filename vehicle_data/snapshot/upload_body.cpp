/*
 * Turns the saved vehicle log into its upload body and gives other threads access to that body.
 * DIL_TO_JSON calls Encode_DINT_Log for the signed binary message, converts it to base64, wraps it
 * in JSON and stores it as a file. It does not touch `json_msg`: the stored body gets there
 * through OVRA_LoadJsonBody, and OVRA_GetJsonBody copies it out. These functions take the one
 * files mutex, which must stay recursive because they call each other while holding it.
 */
#include "vehicle_data/snapshot/upload_body.h"

#include <new>
#include <string>

#include "consumer_update/base64_util.h"
#include "consumer_update/lumop_ids.h"
#include "consumer_update/signed_message.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"
#include "platform/unit_control.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

constexpr uint8_t kServiceVehicleLog = 4;
constexpr uint8_t kCommandVehicleLog = 1;
constexpr const char* kBodyPrefix = "{\"data\":[\"";
constexpr const char* kBodySuffix = "\"]}";

// A body of an earlier encoding stands for no log now: nobody may post it.
void RemoveStaleBody() {
    if (OVRA_IsFilePresent(kDilBodyFile) == 0) {
        OVRA_Remove_SingleFile(kDilBodyFile);
    }
}

}  // namespace

std::recursive_mutex& OVRA_DilFilesMutex() {
    // A function-local static is constructed on first use, and the language makes that safe when
    // several threads arrive at once.
    static std::recursive_mutex mutex;
    return mutex;
}

bool OVRA_LoadJsonBody() {
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    json_msg.clear();
    std::string body;
    // The limit is doubled because base64 grows the data by a third: 32 MiB become about 43 MiB,
    // which fits in the 64 MiB allowed here.
    if (!qel::ReadRegularFile(kDilBodyFile, 2 * kDilMaxLogBytes, body)) {
        return false;
    }
    json_msg.swap(body);
    return true;
}

std::string OVRA_GetJsonBody() {
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    // The copy is made before the lock is released, so the caller's string does not change with a
    // later load.
    return json_msg;
}

int Encode_DINT_Log(uint8_t** message, uint32_t* length) {
    KXLOG_ENTER();
    if (message == nullptr || length == nullptr) {
        KXLOG_EXIT();
        return -2;
    }
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    std::string log;
    if (!qel::ReadRegularFile(kDilLogFile, kDilMaxLogBytes, log)) {
        KXLOG_ERR("File %s couldn't be open for reading", kDilLogFile);
        KXLOG_EXIT();
        return -2;
    }
    // Taken once the log is in memory, so an unreadable log uses up no id. A failure after this
    // line has already used one.
    const OVRA_LumoPIds ids = OVRA_Advance_LumoP_IDs(kLumoPIdsVehicleLog);
    KXLOG_INFO("@ DIL: Module ID = %u\t Server ID = %u", ids.module_id, ids.server_id);
    LumoPSignedFields fields;
    fields.service_type = kServiceVehicleLog;
    fields.cmd_ver_type = kCommandVehicleLog;
    fields.status = 0;
    fields.key_index = OVRA_GenRandCCPUKey();
    fields.ids = ids;
    HeapBuffer wire;
    uint32_t wireLength = 0;
    uint32_t codec = 0;
    const LumoPSignedResult rc = OVRA_EncodeSignedMessage(
        reinterpret_cast<const uint8_t*>(log.data()), static_cast<uint32_t>(log.size()), fields,
        wire, wireLength, &codec);
    if (rc == kLumoPSignedNoMemory) {
        KXLOG_ERR("Failed to allocate buffer");
        KXLOG_EXIT();
        return -2;
    }
    if (rc == kLumoPSignedNoKey) {
        KXLOG_ERR("Error in reading Security Key, can't proceed with lumop packet creation");
        KXLOG_EXIT();
        return -2;
    }
    // The index counts from 0 but is logged from 1: index 0 appears as 1.
    KXLOG_INFO("Security Key Index Used=%u", fields.key_index + 1);
    if (rc != kLumoPSignedOk) {
        KXLOG_ERR("SWHOOK:: Failure in Lumop Encoding for %s with status %u", kDilLogFile, codec);
        KXLOG_EXIT();
        return -2;
    }
    // `wire` frees itself on return, so the caller gets its own new[] copy. The nothrow form
    // reports a lack of memory as null, which becomes -2 rather than an exception.
    uint8_t* out = new (std::nothrow) uint8_t[wireLength];
    if (out == nullptr) {
        KXLOG_ERR("Failed to allocate buffer");
        KXLOG_EXIT();
        return -2;
    }
    // The outputs are set after this copy, past the last failure, so a failed call leaves the
    // caller's variables as they were.
    std::copy(wire.data(), wire.data() + wireLength, out);
    KXLOG_INFO(" SWHOOK:: Success in Lumop Encoding for %s with status %u", kDilLogFile, codec);
    KXLOG_INFO("Dealer Interrogator Log LUMOP Encoded successfully to buffer(%p) with size=%u",
               static_cast<void*>(out), wireLength);
    *message = out;
    *length = wireLength;
    KXLOG_EXIT();
    return 0;
}

int DIL_TO_JSON() {
    KXLOG_ENTER();
    // Covers the presence check, the reading in Encode_DINT_Log and the storing of the body, so
    // the log cannot be replaced in between by a thread that takes this lock.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    if (OVRA_IsFilePresent(kDilLogFile) != 0) {
        KXLOG_ERR("File %s not found for creating json message", kDilLogFile);
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("File %s found for creating json message", kDilLogFile);
    uint8_t* message = nullptr;
    uint32_t length = 0;
    if (Encode_DINT_Log(&message, &length) != 0 || message == nullptr || length == 0) {
        KXLOG_ERR(
            "Couldn't Encode DIL due to Invalid bufferLength(%u) passed or buffer(%p) is NULL",
            length, static_cast<void*>(message));
        // May still be null here, for which delete[] does nothing.
        delete[] message;
        RemoveStaleBody();
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("Encoded DIL");
    uint32_t textLength = 0;
    const HeapBuffer text = Base64Encoding(message, static_cast<int>(length), &textLength);
    delete[] message;
    // Starts as failure; a completed file write is the one thing that changes it to 0.
    int result = -2;
    if (!text.empty() && textLength > 0) {
        std::string body;
        // Prefix and suffix take 10 and 3 characters, so 16 extra bytes avoid a reallocation while
        // appending.
        body.reserve(textLength + 16);
        body += kBodyPrefix;
        body.append(text.c_str(), textLength);
        body += kBodySuffix;
        // Written whole under a temporary name: a reader or a power cut never
        // meets a bare or half-written body.
        if (qel::WriteFileAtomic(kDilBodyFile, body) == 0) {
            KXLOG_INFO(" SWHOOK:: Success in in writing data to %s", kDilBodyFile);
            result = 0;
        }
    }
    if (result != 0) {
        KXLOG_ERR(" SWHOOK:: Failed writing data to %s", kDilBodyFile);
        RemoveStaleBody();
    }
    // Runs after success and failure alike, so that either the new body or the removal of the old
    // one reaches storage.
    OVRA_FlushFileSystems();
    KXLOG_EXIT();
    return result;
}
