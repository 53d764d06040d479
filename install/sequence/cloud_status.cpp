/*
 * Turns a milestone index into a cloud message and has the installer post it. SendStatusMsgToCloud
 * takes the JSON text from the table and writes it to the status file; Encode_cloud_msg_to_lumoP
 * reads that file back and builds the signed packet, which is then stored as Base64 text before
 * the installer is called. Each step depends on the file or buffer of the one before, so the first
 * failure ends the sequence with -2 and nothing is posted.
 */
#include "install/sequence/cloud_status.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "consumer_update/base64_util.h"
#include "consumer_update/buffer_file.h"
#include "consumer_update/lumop_codec.h"
#include "consumer_update/lumop_ids.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_prov_flags.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_file_utils.h"
#include "install/sequence/installer.h"
#include "install/update_types.h"
#include "platform/kxlog.h"
#include "vehicle_data/ovra_dps.h"

namespace {

// The position is the meaning: entries must stay in the order of OVRA_CloudStatus.
// OVRA_CLOUD_STATUS_INSTALL_FAILED is 7, for example, and so sends the last text, with id 105.
const char* const kStatusTexts[] = {
    R"({"type":1,"id":100})",
    R"({"type":0,"id":1,"value":20})",
    R"({"type":0,"id":3,"value":40})",
    R"({"type":1,"id":104,"value":3})",
    R"({"type":1,"id":110})",
    R"({"type":0,"id":2})",
    R"({"type":0,"id":4})",
    R"({"type":1,"id":105})",
};
constexpr int kStatusCount = static_cast<int>(sizeof(kStatusTexts) / sizeof(kStatusTexts[0]));

// Room the encoder needs beyond the payload: header and tag.
constexpr uint32_t kLumoPOverhead = 56;
// A status text is a few dozen bytes; a far larger file is not one.
constexpr long kMaxStatusFileBytes = 64 * 1024;

constexpr uint8_t kServiceTypeStatus = 4;
constexpr uint8_t kCommandStatus = 6;
constexpr uint8_t kStatusCode = 1;

// Lets unique_ptr close the file on each return path; it isn't called when fopen gave null.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The status text, or false when the file can't be read.
bool ReadStatusText(std::vector<uint8_t>& text) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(OVRA_CLOUD_MSG_FILE, "rb"));
    if (!file) {
        KXLOG_ERR("File %s couldn't be open for reading", OVRA_CLOUD_MSG_FILE);
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(file.get());
    // A file of exactly 65536 bytes is still accepted, one byte more is refused.
    if (size < 0 || size > kMaxStatusFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        KXLOG_ERR("File %s couldn't be open for reading", OVRA_CLOUD_MSG_FILE);
        return false;
    }
    text.assign(static_cast<size_t>(size), 0);
    const size_t got = text.empty() ? 0 : std::fread(text.data(), 1, text.size(), file.get());
    // A short read isn't a failure: the text is cut to the bytes that came and the result is still
    // true. An empty file gives an empty text and true as well.
    if (got != text.size()) {
        KXLOG_ERR("Error in reading %d bytes from the file %s", static_cast<int>(size),
                  OVRA_CLOUD_MSG_FILE);
        text.resize(got);
    }
    return true;
}

// Fills the header for one status message. It keeps a pointer to the payload and doesn't copy it,
// so the vector must stay alive and unchanged until the packet is encoded.
void FillHeader(LumoPHeader& hdr, std::vector<uint8_t>& payload, uint32_t size,
                const OVRA_LumoPIds& ids, uint32_t keyIndex) {
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.flags.security_mode = LUMOP_SECURITY_SIGN;
    hdr.flags.high_bandwidth = 1;
    hdr.flags.response_req = 1;
    hdr.flags.esn_req = 1;
    hdr.flags.cpu = 1;
    hdr.flags.cpu_key = static_cast<uint16_t>(keyIndex & 0x7);
    hdr.flags.protocol_version = 0;
    hdr.service_type = kServiceTypeStatus;
    hdr.cmd_ver_type = kCommandStatus;
    hdr.payload_size = size;
    hdr.payload_alloc_size = size;
    const std::string esn = OVRA_Get_ESN_DPS();
    // The header was zeroed first, so a shorter ESN leaves zero bytes behind it; a longer one is
    // cut to the field and then has no terminator.
    std::memcpy(hdr.esn, esn.data(), std::min(esn.size(), sizeof(hdr.esn)));
    hdr.msg_id_module = ids.module_id;
    hdr.msg_id_server = ids.server_id;
    hdr.status = kStatusCode;
    hdr.payload = payload.data();
}

// Copies the text to a heap buffer because the file writer takes one over. The buffer is a byte
// larger than the text, but that byte isn't written.
bool WriteText(const std::string& text, const char* path) {
    HeapBuffer buffer = HeapBuffer::Allocate(text.size() + 1);
    if (buffer.empty()) {
        return false;
    }
    std::memcpy(buffer.data(), text.data(), text.size());
    return writeBufferToFile(std::move(buffer), static_cast<int>(text.size()), path) == 0;
}

}  // namespace

int Encode_cloud_msg_to_lumoP(OVRA_Installer*, HeapBuffer& out, uint32_t& length) {
    std::vector<uint8_t> text;
    if (!ReadStatusText(text)) {
        return -2;
    }
    const uint32_t n = static_cast<uint32_t>(text.size());
    // The table's first text is 19 characters and a newline, 20 bytes, so its buffer gets 76.
    HeapBuffer wire = HeapBuffer::Allocate(n + kLumoPOverhead);
    if (wire.empty()) {
        KXLOG_ERR("Failed to allocate buffer");
        return -2;
    }
    // The ids are drawn before the key is read and the packet encoded, and a later failure here
    // doesn't give them back.
    const OVRA_LumoPIds ids = OVRA_Advance_LumoP_IDs(kLumoPIdsStatus);
    KXLOG_INFO("@ Status Message: Module ID = %d\t Server ID = %d", ids.module_id, ids.server_id);
    // The payload is a copy of its own; an empty text still needs a valid pointer.
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.reserve(1);
    const uint32_t keyIndex = OVRA_GenRandCCPUKey();
    LumoPHeader hdr;
    FillHeader(hdr, payload, n, ids, keyIndex);

    uint8_t key[LUMOP_KEY_LENGTH] = {};
    // The key items are numbered one above the key index: index 3 goes into the header as 3, while
    // its key is read from item 4.
    if (ovra_dps_read_item(keyIndex + 1, key, sizeof(key)) != 0) {
        KXLOG_ERR("Error in reading Security Key");
        OPENSSL_cleanse(key, sizeof(key));
        return -2;
    }
    KXLOG_INFO("Security Key index used=%d", keyIndex);
    // Goes in as the room in the buffer and is taken afterwards as the length of the finished
    // message.
    uint32_t wireLength = n + kLumoPOverhead;
    const uint32_t rc = lumop_encode_packet(wire.data(), &wireLength, &hdr, key);
    // The key is wiped before the result is looked at, so neither outcome leaves it on the stack.
    // OPENSSL_cleanse is used because a plain memset before the end of a scope may be optimized
    // away.
    OPENSSL_cleanse(key, sizeof(key));
    if (rc != LUMOP_OK) {
        KXLOG_ERR("SWHOOK:: Failure in Lumop Encoding for %s with status %d", OVRA_CLOUD_MSG_FILE,
                  rc);
        return -2;
    }
    KXLOG_INFO(" SWHOOK:: Success in Lumop Encoding for %s with status %d", OVRA_CLOUD_MSG_FILE,
               rc);
    KXLOG_INFO("Cloud message Encoded successfully to buffer=%p, with size=%d",
               static_cast<void*>(wire.data()), wireLength);
    // The caller's buffer and length change only on success.
    out = std::move(wire);
    length = wireLength;
    return 0;
}

int SendStatusMsgToCloud(OVRA_Installer* installer, int index) {
    if (installer == nullptr || index < 0 || index >= kStatusCount) {
        return -2;
    }
    std::string text = kStatusTexts[index];
    // The "40" in the table is a placeholder for the current progress: at 75 the text ends in
    // "value":75. The entry must keep its "40", since replace throws when find has no match.
    if (index == OVRA_CLOUD_STATUS_INSTALL_PROGRESS) {
        text.replace(text.find("40"), 2,
                     std::to_string(static_cast<unsigned>(t_ConsCurrentStatus)));
    }
    // Written whole or not at all: a reader never meets half a message.
    if (!WriteText(text + "\n", OVRA_CLOUD_MSG_FILE)) {
        KXLOG_ERR("Unable to open %s", OVRA_CLOUD_MSG_FILE);
        return -2;
    }
    HeapBuffer message;
    uint32_t length = 0;
    const int rc = Encode_cloud_msg_to_lumoP(installer, message, length);
    if (rc != 0 || message.empty() || length < 1) {
        KXLOG_ERR(
            "Error in lumop encoding of status message = %d, receivedBuff(%p), buffLength(%d)", rc,
            static_cast<void*>(message.data()), length);
        return -2;
    }
    // The Base64 text of an earlier message goes first, so that it can't be taken for this one if
    // the steps below fail.
    OVRA_Remove_SingleFile(OVRA_BASE64_CLOUD_MSG_FILE);
    uint32_t textLength = 0;
    HeapBuffer base64 = Base64Encoding(message.data(), static_cast<int>(length), &textLength);
    if (base64.empty() || textLength == 0 ||
        writeBufferToFile(std::move(base64), static_cast<int>(textLength),
                          OVRA_BASE64_CLOUD_MSG_FILE) != 0) {
        // Nothing is posted: the file would hold no message or an older one.
        KXLOG_ERR(" SWHOOK:: Failed writing data to %s", OVRA_BASE64_CLOUD_MSG_FILE);
        return -2;
    }
    KXLOG_INFO(" SWHOOK:: Success in in writing data to %s", OVRA_BASE64_CLOUD_MSG_FILE);
    if (installer->PostStatusMsgsToCloud(OVRA_LUMOP_CLOUD_MSG_FILE) != 0) {
        KXLOG_ERR("Error in sending status message %d to cloud", index);
        return -2;
    }
    KXLOG_INFO("Success in sending status message %d to cloud", index);
    return 0;
}

bool OVRA_ReportsToCloud(uint32_t updateType) {
    return OVRA_UpdateTypeRowOf(updateType).cloud != OVRA_CLOUD_NONE;
}

void OVRA_ReportToCloud(OVRA_Installer* installer, int index) {
    if (SendStatusMsgToCloud(installer, index) == 0) {
        KXLOG_INFO("Message sent to cloud successfully");
    } else {
        KXLOG_ERR("Message not sent to cloud successfully");
    }
}
