/*
 * Packs a payload and its header fields into one signed message under a device key. The buffer,
 * the header and the key are prepared in turn before the codec runs, and each failure has its own
 * result. The caller's buffer and length change only on success, and the codec's code is written
 * only once the codec has run.
 */
#include "consumer_update/signed_message.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "consumer_update/lumop_codec.h"
#include "frame/ovra_prov_flags.h"
#include "vehicle_data/ovra_dps.h"

LumoPSignedResult OVRA_EncodeSignedMessage(const uint8_t* payload, uint32_t size,
                                           const LumoPSignedFields& fields, HeapBuffer& out,
                                           uint32_t& length, uint32_t* codec) {
    // A payload of 100 bytes gets a buffer of 156.
    HeapBuffer wire = HeapBuffer::Allocate(size + kLumoPSignedOverhead);
    if (wire.empty()) {
        return kLumoPSignedNoMemory;
    }
    // The codec reads the payload through the header; it gets a copy of its own,
    // and an empty payload still a valid pointer.
    const uint32_t n = payload != nullptr ? size : 0;
    // At least one byte, because data() of an empty vector may be null.
    std::vector<uint8_t> copy(n > 0 ? n : 1);
    if (n > 0) {
        std::memcpy(copy.data(), payload, n);
    }
    LumoPHeader hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.flags.security_mode = LUMOP_SECURITY_SIGN;
    hdr.flags.high_bandwidth = 1;
    hdr.flags.response_req = 1;
    hdr.flags.esn_req = 1;
    hdr.flags.cpu = 1;
    // The same mask picks the store item below, so header and key agree: index 9 becomes 1 in
    // both, which reads item 2.
    hdr.flags.cpu_key = static_cast<uint16_t>(fields.key_index & 0x7);
    hdr.flags.protocol_version = 0;
    hdr.service_type = fields.service_type;
    hdr.cmd_ver_type = fields.cmd_ver_type;
    hdr.payload_size = n;
    hdr.payload_alloc_size = hdr.payload_size;
    const std::string esn = OVRA_Get_ESN_DPS();
    // The header was zeroed, so a shorter ESN is padded with zeros; a longer one is cut to the
    // field.
    std::memcpy(hdr.esn, esn.data(), std::min(esn.size(), sizeof(hdr.esn)));
    hdr.msg_id_module = fields.ids.module_id;
    hdr.msg_id_server = fields.ids.server_id;
    hdr.status = fields.status;
    hdr.payload = copy.data();

    uint8_t key[LUMOP_KEY_LENGTH] = {};
    if (ovra_dps_read_item((fields.key_index & 0x7) + 1, key, sizeof(key)) != 0) {
        // A failed read may have filled part of the key, so it is wiped here too.
        OPENSSL_cleanse(key, sizeof(key));
        return kLumoPSignedNoKey;
    }
    // Goes in as the room in the buffer and comes out as the length of the message.
    uint32_t wireLength = static_cast<uint32_t>(wire.size());
    const uint32_t rc = lumop_encode_packet(wire.data(), &wireLength, &hdr, key);
    OPENSSL_cleanse(key, sizeof(key));
    if (codec != nullptr) {
        *codec = rc;
    }
    if (rc != LUMOP_OK) {
        return kLumoPSignedEncode;
    }
    out = std::move(wire);
    length = wireLength;
    return kLumoPSignedOk;
}
