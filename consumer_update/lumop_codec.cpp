/*
 * Turns LumoPHeader records into wire messages and back. The flag bits pick one row of
 * lumop_header_lookup, and both directions take the header length and the places of the optional
 * fields from that row, so they agree as long as the row arithmetic is the same. Encoding writes
 * the header first, because CCM and CMAC run over the finished header bytes, then the payload,
 * then the tag if the message is signed. Decoding reads the base header, the optional fields and
 * the payload, and compares tags last. The one state shared between calls is libtomcrypt's cipher
 * table, which AesCipher touches under a lock.
 */
#include "consumer_update/lumop_codec.h"

#include <tomcrypt.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

const uint32_t LUMOP_ENDIAN_CHECK = 1;

// clang-format off
const int8_t lumop_header_lookup[LUMOP_LOOKUP_ROWS][LUMOP_LOOKUP_COLUMNS] = {
    // esn  iv  hdr size iv/tag ids
    {-1, -1,  5, 2,  0, -1},  // none
    {-1,  5, 13, 2,  8, -1},  // enc
    {-1, -1,  5, 2,  8, -1},  // sign
    {-1,  5, 13, 2,  8, -1},  // enc sign
    { 5, -1, 13, 2,  0, -1},  // esn
    { 5, 13, 21, 2,  8, -1},  // esn enc
    { 5, -1, 13, 2,  8, -1},  // esn sign
    { 5, 13, 21, 2,  8, -1},  // esn enc sign
    {-1, -1,  7, 4,  0, -1},  // high
    {-1,  7, 23, 4, 16, -1},  // high enc
    {-1, -1,  7, 4, 16, -1},  // high sign
    {-1,  7, 23, 4, 16, -1},  // high enc sign
    { 7, -1, 15, 4,  0, -1},  // high esn
    { 7, 15, 31, 4, 16, -1},  // high esn enc
    { 7, -1, 15, 4, 16, -1},  // high esn sign
    { 7, 15, 31, 4, 16, -1},  // high esn enc sign
    {-1, -1, 16, 4,  0,  7},  // high resp
    {-1, 16, 32, 4, 16,  7},  // high resp enc
    {-1, -1, 16, 4, 16,  7},  // high resp sign
    {-1, 16, 32, 4, 16,  7},  // high resp enc sign
    { 7, -1, 24, 4,  0, 15},  // high resp esn
    { 7, 24, 40, 4, 16, 15},  // high resp esn enc
    { 7, -1, 24, 4, 16, 15},  // high resp esn sign
    { 7, 24, 40, 4, 16, 15},  // high resp esn enc sign
};
// clang-format on

namespace {

// Wire flags byte.
constexpr uint8_t kWireResp = 1u << 4;
// Bits 5 to 7 of the same byte hold the protocol version, which must be 0 in both directions.
constexpr uint8_t kWireHigh = 1u << 3;
constexpr uint8_t kWireSign = 1u << 2;
constexpr uint8_t kWireEnc = 1u << 1;
constexpr uint8_t kWireEsn = 1u << 0;
// Three single bytes (flags, service type, command/cpu byte) and a 16-bit payload size; the high
// form has a 32-bit size instead, hence 7.
constexpr uint32_t kBaseShort = 5;
constexpr uint32_t kBaseHigh = 7;
constexpr uint32_t kEsnLength = 8;

// One table row in usable types. Offsets stay signed because -1 means the field is absent, so test
// the flag or the sign before adding one to a pointer. iv_tag_length serves both the IV and the
// tag: 0, 8 or 16 bytes.
struct Layout {
    int esn_offset;
    int iv_offset;
    uint32_t header_length;
    uint32_t iv_tag_length;
    int id_offset;
};

// Does no range check: the row must be 0 to 23, which RowIndex guarantees.
Layout RowLayout(int row) {
    const int8_t* r = lumop_header_lookup[row];
    return Layout{r[LUMOP_COL_ESN_OFFSET], r[LUMOP_COL_IV_OFFSET],
                  static_cast<uint32_t>(r[LUMOP_COL_HEADER_LENGTH]),
                  static_cast<uint32_t>(r[LUMOP_COL_IV_TAG_LENGTH]), r[LUMOP_COL_ID_OFFSET]};
}

// The response bit counts only together with high, since the short form has no rows with message
// ids. High, sign and enc give 8 + 2 + 1 = row 11 (IV at 7, header of 23 bytes, 16-byte tag);
// adding resp gives row 19.
int RowIndex(bool enc, bool sign, bool esn, bool high, bool resp) {
    return (enc ? 1 : 0) + (sign ? 2 : 0) + (esn ? 4 : 0) + (high ? 8 : 0) +
           ((high && resp) ? 8 : 0);
}

// Copies through memcpy because the size field starts at offset 3, where a direct 16-bit or 32-bit
// access could be misaligned. A size of 300 (0x012C) goes out as 01 2C.
void Put16(uint8_t* at, uint16_t host) {
    const uint16_t wire = lumop_swap16(host);
    std::memcpy(at, &wire, sizeof(wire));
}

void Put32(uint8_t* at, uint32_t host) {
    const uint32_t wire = lumop_swap32(host);
    std::memcpy(at, &wire, sizeof(wire));
}

uint16_t Get16(const uint8_t* at) {
    uint16_t wire;
    std::memcpy(&wire, at, sizeof(wire));
    return lumop_swap16(wire);
}

uint32_t Get32(const uint8_t* at) {
    uint32_t wire;
    std::memcpy(&wire, at, sizeof(wire));
    return lumop_swap32(wire);
}

bool IsEncrypted(const LumoPHeader* hdr) {
    return (hdr->flags.security_mode & LUMOP_SECURITY_ENCRYPT) != 0;
}

bool IsSigned(const LumoPHeader* hdr) {
    return (hdr->flags.security_mode & LUMOP_SECURITY_SIGN) != 0;
}

// Registered before each use; the library's table has no lock of its own.
int AesCipher() {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    register_cipher(&aes_desc);
    return find_cipher("aes");
}

// Length-field width of the CCM formatting: at least 2, wide enough for the
// payload size, and what an IV shorter than 13 bytes leaves over.
unsigned long CcmNonceLength(uint32_t iv_length, uint32_t payload_size) {
    // Counts the bytes needed to express the payload size; an empty payload gives 0 and falls back
    // to the minimum of 2 below.
    unsigned long size_bytes = 0;
    for (uint32_t v = payload_size; v != 0; v >>= 8) {
        ++size_bytes;
    }
    unsigned long l = 2;
    if (size_bytes > l) {
        l = size_bytes;
    }
    // CCM splits 15 bytes between nonce and length field. An 8-byte IV leaves 7 for the length, so
    // the nonce is 8 bytes. A 16-byte IV counts as 13 and leaves 2; a payload of 70000 bytes needs
    // 3, so the nonce shrinks to 12. The IV bytes behind the nonce still travel in the header and
    // are authenticated there.
    const unsigned long from_iv = 15 - (iv_length < 13 ? iv_length : 13);
    if (from_iv > l) {
        l = from_iv;
    }
    return 15 - l;
}

// CCM over the payload with the header as associated data. The streaming calls
// hand back the computed tag, so the caller decides how to compare it.
bool CcmCrypt(const uint8_t key[16], const uint8_t* header, uint32_t header_length,
              const uint8_t* iv, uint32_t tag_length, const uint8_t* in, uint8_t* out,
              uint32_t size, int direction, uint8_t* tag_out) {
    const int cipher = AesCipher();
    // The lengths are handed to ccm_init as int, so a larger size would turn negative in the cast.
    if (cipher < 0 || size > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    ccm_state ccm;
    // The order is fixed by CCM: its first block encodes the payload, tag and nonce lengths, so
    // all sizes are announced before the nonce, and the header goes in before any payload. The IV
    // has the same length as the tag, which is why tag_length also feeds CcmNonceLength.
    bool ok =
        ccm_init(&ccm, cipher, key, static_cast<int>(LUMOP_KEY_LENGTH), static_cast<int>(size),
                 static_cast<int>(tag_length), static_cast<int>(header_length)) == CRYPT_OK &&
        ccm_add_nonce(&ccm, iv, CcmNonceLength(tag_length, size)) == CRYPT_OK &&
        ccm_add_aad(&ccm, header, header_length) == CRYPT_OK;
    // With an empty payload there is nothing to process, but the tag is still produced and covers
    // the header.
    if (ok && size > 0) {
        // Encryption only reads the plain side and decryption only writes it.
        uint8_t* plain = direction == CCM_ENCRYPT ? const_cast<uint8_t*>(in) : out;
        uint8_t* cipher_text = direction == CCM_ENCRYPT ? out : const_cast<uint8_t*>(in);
        ok = ccm_process(&ccm, plain, size, cipher_text, direction) == CRYPT_OK;
    }
    // In and out: ccm_done takes the room available and returns the length written. A shorter tag
    // than the row asks for counts as failure.
    unsigned long produced = tag_length;
    ok = ok && ccm_done(&ccm, tag_out, &produced) == CRYPT_OK && produced == tag_length;
    // Wipes the key schedule from the stack, on the failure paths as well, so keep it ahead of the
    // return.
    zeromem(&ccm, sizeof(ccm));
    return ok;
}

bool Cmac(const uint8_t key[16], const uint8_t* data, uint32_t length, uint8_t* tag_out,
          uint32_t tag_length) {
    const int cipher = AesCipher();
    if (cipher < 0) {
        return false;
    }
    // The CMAC is computed in full and then cut to its leading tag_length bytes, 8 in the short
    // form and 16 in the high form. The tag_out buffer is left untouched on failure.
    uint8_t full[LUMOP_MAX_TAG_LENGTH];
    unsigned long produced = sizeof(full);
    const bool ok =
        omac_memory(cipher, key, LUMOP_KEY_LENGTH, data, length, full, &produced) == CRYPT_OK &&
        produced >= tag_length;
    if (ok) {
        std::memcpy(tag_out, full, tag_length);
    }
    return ok;
}

bool TagsEqual(const uint8_t* a, const uint8_t* b, uint32_t length) {
    // mem_neq takes the same time wherever the first difference lies, which memcmp does not
    // promise.
    return mem_neq(a, b, length) == 0;
}

// Saves the caller's buffer pointer and capacity across the memset; without them
// lumop_decode_packet would have nowhere to write the payload and no limit to check it against.
void ClearDecoded(LumoPHeader* hdr) {
    uint8_t* const payload = hdr->payload;
    const uint32_t alloc = hdr->payload_alloc_size;
    std::memset(hdr, 0, sizeof(*hdr));
    hdr->payload = payload;
    hdr->payload_alloc_size = alloc;
}

// Fills the fields as it goes, so after an error hdr may hold those read up to that point. The
// version is tested last, which lets a caller see the base fields of a message it gets
// LUMOP_BAD_VERSION for.
uint32_t DecodeBase(const uint8_t* msg, uint32_t length, LumoPHeader* hdr) {
    if (length < 3) {
        return LUMOP_BUFFER_TOO_SHORT;
    }
    const uint8_t f = msg[0];
    hdr->flags.protocol_version = (f >> 5) & 0x7;
    hdr->flags.high_bandwidth = (f & kWireHigh) ? 1 : 0;
    hdr->flags.esn_req = (f & kWireEsn) ? 1 : 0;
    hdr->flags.response_req = (f & kWireResp) ? 1 : 0;
    hdr->flags.security_mode =
        ((f & kWireSign) ? LUMOP_SECURITY_SIGN : 0) | ((f & kWireEnc) ? LUMOP_SECURITY_ENCRYPT : 0);
    hdr->service_type = msg[1];
    hdr->cmd_ver_type = (msg[2] >> 4) & 0xF;
    hdr->flags.cpu = (msg[2] >> 3) & 0x1;
    hdr->flags.cpu_key = msg[2] & 0x7;
    if (hdr->flags.high_bandwidth) {
        if (length < kBaseHigh) {
            return LUMOP_BUFFER_TOO_SHORT;
        }
        hdr->payload_size = Get32(msg + 3);
    } else {
        if (length < kBaseShort) {
            return LUMOP_BUFFER_TOO_SHORT;
        }
        hdr->payload_size = Get16(msg + 3);
    }
    // A coarse bound that leaves out header and tag; lumop_decode_packet makes the exact check. A
    // 10-byte message announcing 11 payload bytes already stops here.
    if (length < hdr->payload_size) {
        return LUMOP_SIZE_OUT_OF_RANGE;
    }
    if (hdr->flags.protocol_version != 0) {
        return LUMOP_BAD_VERSION;
    }
    return LUMOP_OK;
}

// Needs the flags DecodeBase has put into hdr. The single length check covers all reads below,
// because each optional field lies inside row.header_length.
uint32_t DecodeRest(const uint8_t* msg, uint32_t length, LumoPHeader* hdr) {
    const Layout row = RowLayout(lumop_lookup_index_from_wire(msg[0]));
    if (length < row.header_length) {
        return LUMOP_BUFFER_TOO_SHORT;
    }
    if (hdr->flags.esn_req) {
        std::memcpy(hdr->esn, msg + row.esn_offset, kEsnLength);
    }
    // Both flags are required: a short message with the response bit set uses a row whose
    // id_offset is -1, so its ids and status stay zero.
    if (hdr->flags.high_bandwidth && hdr->flags.response_req) {
        hdr->msg_id_module = Get32(msg + row.id_offset);
        hdr->msg_id_server = Get32(msg + row.id_offset + 4);
        hdr->status = msg[row.id_offset + 8];
    }
    if (IsEncrypted(hdr)) {
        std::memcpy(hdr->iv, msg + row.iv_offset, row.iv_tag_length);
    }
    return LUMOP_OK;
}

}  // namespace

int lumop_lookup_index(LumoPFlags flags) {
    return RowIndex((flags.security_mode & LUMOP_SECURITY_ENCRYPT) != 0,
                    (flags.security_mode & LUMOP_SECURITY_SIGN) != 0, flags.esn_req != 0,
                    flags.high_bandwidth != 0, flags.response_req != 0);
}

int lumop_lookup_index_from_wire(uint8_t flags) {
    return RowIndex((flags & kWireEnc) != 0, (flags & kWireSign) != 0, (flags & kWireEsn) != 0,
                    (flags & kWireHigh) != 0, (flags & kWireResp) != 0);
}

// Swapping is its own inverse, so the same function serves host to wire and wire to host; on a
// big-endian build it returns the value unchanged.
uint16_t lumop_swap16(uint16_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<uint16_t>((value >> 8) | (value << 8));
#else
    return value;
#endif
}

uint32_t lumop_swap32(uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) |
           ((value & 0x00FF0000u) >> 8) | ((value & 0xFF000000u) >> 24);
#else
    return value;
#endif
}

// A null pointer or a bit number outside 0 to 7 is ignored without any report.
void lumop_set_bit(uint8_t* byte, int n) {
    if (byte != nullptr && n >= 0 && n < 8) {
        *byte = static_cast<uint8_t>(*byte | (1u << n));
    }
}

// Checks capacity for the whole header before the first write. The size and response checks come
// after bytes have been written, so on those errors wire holds a partial header and must be
// discarded.
uint32_t lumop_encode_header(uint8_t* wire, uint32_t capacity, const LumoPHeader* hdr) {
    if (wire == nullptr || hdr == nullptr) {
        return LUMOP_NULL_ARGUMENT;
    }
    const Layout row = RowLayout(lumop_lookup_index(hdr->flags));
    if (capacity < row.header_length) {
        return LUMOP_BUFFER_TOO_SHORT;
    }
    if (hdr->flags.protocol_version != 0) {
        return LUMOP_BAD_VERSION;
    }
    uint8_t f = 0;
    if (hdr->flags.response_req) {
        lumop_set_bit(&f, 4);
    }
    if (hdr->flags.high_bandwidth) {
        lumop_set_bit(&f, 3);
    }
    if (IsSigned(hdr)) {
        lumop_set_bit(&f, 2);
    }
    if (IsEncrypted(hdr)) {
        lumop_set_bit(&f, 1);
    }
    if (hdr->flags.esn_req) {
        lumop_set_bit(&f, 0);
    }
    wire[0] = f;
    wire[1] = hdr->service_type;
    // Command version in the high nibble, cpu in bit 3, key index in bits 0 to 2: version 0xA, cpu
    // 1 and index 5 give 0xAD. The mask drops the upper bits of cmd_ver_type, while the bit fields
    // cannot exceed their widths.
    wire[2] = static_cast<uint8_t>(((hdr->cmd_ver_type & 0xF) << 4) | (hdr->flags.cpu << 3) |
                                   hdr->flags.cpu_key);
    if (hdr->flags.high_bandwidth) {
        if (hdr->payload_size > capacity) {
            return LUMOP_SIZE_OUT_OF_RANGE;
        }
        Put32(wire + 3, hdr->payload_size);
    } else {
        // The short form carries at most 65535 bytes of payload; anything larger needs
        // high_bandwidth. The comparison with capacity is again only coarse.
        if (hdr->payload_size > 0xFFFFu || hdr->payload_size > capacity) {
            return LUMOP_SIZE_OUT_OF_RANGE;
        }
        Put16(wire + 3, static_cast<uint16_t>(hdr->payload_size));
    }
    if (hdr->flags.esn_req) {
        std::memcpy(wire + row.esn_offset, hdr->esn, kEsnLength);
    }
    if (hdr->flags.response_req) {
        if (!hdr->flags.high_bandwidth) {
            return LUMOP_RESP_WITHOUT_HIGH;
        }
        Put32(wire + row.id_offset, hdr->msg_id_module);
        Put32(wire + row.id_offset + 4, hdr->msg_id_server);
        wire[row.id_offset + 8] = hdr->status;
    }
    if (IsEncrypted(hdr)) {
        std::memcpy(wire + row.iv_offset, hdr->iv, row.iv_tag_length);
    }
    return LUMOP_OK;
}

// A key is needed only if the message is encrypted or signed. The payload pointer must be set even
// when payload_size is 0.
uint32_t lumop_encode_packet(uint8_t* wire, uint32_t* length, LumoPHeader* hdr,
                             const uint8_t key[16]) {
    if (wire == nullptr || length == nullptr || hdr == nullptr || hdr->payload == nullptr) {
        return LUMOP_NULL_ARGUMENT;
    }
    const uint32_t capacity = *length;
    const uint32_t rc = lumop_encode_header(wire, capacity, hdr);
    if (rc != LUMOP_OK) {
        return rc;
    }
    if (hdr->payload_size > hdr->payload_alloc_size) {
        return LUMOP_ENCODE_ALLOC_TOO_SMALL;
    }
    const Layout row = RowLayout(lumop_lookup_index(hdr->flags));
    // Summed in 64 bits so that a payload size near the 32-bit limit cannot wrap and pass the
    // capacity check. Row 11 with 100 payload bytes gives body 123 and needed 139.
    const uint64_t body = static_cast<uint64_t>(row.header_length) + hdr->payload_size;
    const uint64_t needed = body + (IsSigned(hdr) ? row.iv_tag_length : 0);
    if (capacity < needed) {
        return LUMOP_BUFFER_TOO_SHORT;
    }
    if ((IsEncrypted(hdr) || IsSigned(hdr)) && key == nullptr) {
        return LUMOP_NULL_ARGUMENT;
    }
    uint8_t* out = wire + row.header_length;
    // CCM already authenticates the header and payload, so no CMAC is added. The tag is kept in
    // hdr->tag even when the message is not signed, but then it is not sent.
    if (IsEncrypted(hdr)) {
        if (!CcmCrypt(key, wire, row.header_length, hdr->iv, row.iv_tag_length, hdr->payload, out,
                      hdr->payload_size, CCM_ENCRYPT, hdr->tag)) {
            return LUMOP_ENCODE_CRYPTO_FAILED;
        }
    } else {
        // The payload must be in place before Cmac runs, since the CMAC covers header and payload
        // as one run of wire bytes.
        std::memmove(out, hdr->payload, hdr->payload_size);
        if (IsSigned(hdr) &&
            !Cmac(key, wire, static_cast<uint32_t>(body), hdr->tag, row.iv_tag_length)) {
            return LUMOP_ENCODE_CRYPTO_FAILED;
        }
    }
    if (IsSigned(hdr)) {
        std::memcpy(wire + body, hdr->tag, row.iv_tag_length);
    }
    *length = static_cast<uint32_t>(needed);
    return LUMOP_OK;
}

uint32_t lumop_decode_base_header(const uint8_t* msg, uint32_t length, LumoPHeader* hdr) {
    if (msg == nullptr || hdr == nullptr) {
        return LUMOP_NULL_ARGUMENT;
    }
    ClearDecoded(hdr);
    return DecodeBase(msg, length, hdr);
}

uint32_t lumop_decode_header(const uint8_t* msg, uint32_t length, LumoPHeader* hdr) {
    const uint32_t rc = lumop_decode_base_header(msg, length, hdr);
    if (rc != LUMOP_OK) {
        return rc;
    }
    return DecodeRest(msg, length, hdr);
}

uint32_t lumop_decode_packet(const uint8_t* msg, uint32_t length, LumoPHeader* hdr,
                             const uint8_t key[16]) {
    if (msg == nullptr || hdr == nullptr || hdr->payload == nullptr) {
        return LUMOP_NULL_ARGUMENT;
    }
    const uint32_t rc = lumop_decode_header(msg, length, hdr);
    if (rc != LUMOP_OK) {
        return rc;
    }
    // payload_size comes from the message, so it is held against the caller's capacity before
    // anything is written to payload.
    if (hdr->payload_size > hdr->payload_alloc_size) {
        return LUMOP_DECODE_ALLOC_TOO_SMALL;
    }
    const Layout row = RowLayout(lumop_lookup_index_from_wire(msg[0]));
    const uint64_t body = static_cast<uint64_t>(row.header_length) + hdr->payload_size;
    const uint64_t needed = body + (IsSigned(hdr) ? row.iv_tag_length : 0);
    // Bytes beyond the needed length are accepted and ignored.
    if (length < needed) {
        return LUMOP_MESSAGE_TOO_SHORT;
    }
    if ((IsEncrypted(hdr) || IsSigned(hdr)) && key == nullptr) {
        return LUMOP_NULL_ARGUMENT;
    }
    // Takes the received tag before the payload is written, so the comparison at the end uses what
    // arrived.
    if (IsSigned(hdr)) {
        std::memcpy(hdr->tag, msg + body, row.iv_tag_length);
    }
    const uint8_t* in = msg + row.header_length;
    uint8_t computed[LUMOP_MAX_TAG_LENGTH];
    if (IsEncrypted(hdr)) {
        if (!CcmCrypt(key, msg, row.header_length, hdr->iv, row.iv_tag_length, in, hdr->payload,
                      hdr->payload_size, CCM_DECRYPT, computed)) {
            return LUMOP_DECODE_CRYPTO_FAILED;
        }
        if (!IsSigned(hdr)) {
            // Nothing travels to compare against; keep the computed tag for the caller.
            std::memcpy(hdr->tag, computed, row.iv_tag_length);
            return LUMOP_OK;
        }
    } else if (IsSigned(hdr)) {
        if (!Cmac(key, msg, static_cast<uint32_t>(body), computed, row.iv_tag_length)) {
            return LUMOP_DECODE_CRYPTO_FAILED;
        }
        std::memmove(hdr->payload, in, hdr->payload_size);
    } else {
        std::memmove(hdr->payload, in, hdr->payload_size);
        return LUMOP_OK;
    }
    // The payload has been written by now, so callers may use it only when the result is LUMOP_OK.
    return TagsEqual(computed, hdr->tag, row.iv_tag_length) ? LUMOP_OK : LUMOP_TAG_MISMATCH;
}

namespace {

// A null wire pointer prints the record's side alone, as the tag line of lumop_print_header needs.
void PrintBytes(const char* label, const uint8_t* wire, const uint8_t* record, uint32_t n) {
    std::printf("%-14s", label);
    if (wire != nullptr) {
        std::printf(" wire:");
        for (uint32_t i = 0; i < n; ++i) {
            std::printf(" %02x", wire[i]);
        }
    }
    std::printf("  record:");
    for (uint32_t i = 0; i < n; ++i) {
        std::printf(" %02x", record[i]);
    }
    std::printf("\n");
}

void PrintNumber(const char* label, unsigned long wire, unsigned long record) {
    std::printf("%-14s wire: %lu  record: %lu\n", label, wire, record);
}

}  // namespace

// The layout follows the record's flags, not the wire's, so wire must hold at least the header
// length of that row. Where the two sides differ in flags, the optional fields are still read at
// the record's offsets.
void lumop_print_header(const uint8_t* wire, const LumoPHeader* hdr) {
    if (wire == nullptr || hdr == nullptr) {
        return;
    }
    // The wire is read only as far as the record's own layout reaches.
    const Layout row = RowLayout(lumop_lookup_index(hdr->flags));
    const LumoPFlags& f = hdr->flags;
    PrintNumber("ver", (wire[0] >> 5) & 0x7, f.protocol_version);
    PrintNumber("resp", (wire[0] >> 4) & 1, f.response_req);
    PrintNumber("high", (wire[0] >> 3) & 1, f.high_bandwidth);
    PrintNumber("sign", (wire[0] >> 2) & 1, (f.security_mode >> 1) & 1);
    PrintNumber("enc", (wire[0] >> 1) & 1, f.security_mode & 1);
    PrintNumber("esn", wire[0] & 1, f.esn_req);
    PrintNumber("service", wire[1], hdr->service_type);
    PrintNumber("cpu", (wire[2] >> 3) & 1, f.cpu);
    PrintNumber("idx", wire[2] & 0x7, f.cpu_key);
    PrintNumber("size", f.high_bandwidth ? Get32(wire + 3) : Get16(wire + 3), hdr->payload_size);
    if (row.esn_offset >= 0) {
        PrintBytes("esn", wire + row.esn_offset, hdr->esn, kEsnLength);
    }
    if (row.id_offset >= 0) {
        PrintNumber("module_msg_id", Get32(wire + row.id_offset), hdr->msg_id_module);
        PrintNumber("server_msg_id", Get32(wire + row.id_offset + 4), hdr->msg_id_server);
        PrintNumber("status", wire[row.id_offset + 8], hdr->status);
    }
    if (row.iv_offset >= 0) {
        PrintBytes("iv", wire + row.iv_offset, hdr->iv, row.iv_tag_length);
    }
    if (hdr->payload != nullptr) {
        // Limits the dump to the buffer's capacity, then to 1024 bytes, as payload_size alone may
        // exceed what the caller allocated. Lines break after every eighth byte and after the
        // last.
        uint32_t n = hdr->payload_size < hdr->payload_alloc_size ? hdr->payload_size
                                                                 : hdr->payload_alloc_size;
        n = n < 1024 ? n : 1024;
        std::printf("payload\n");
        for (uint32_t i = 0; i < n; ++i) {
            std::printf("%02x%s", hdr->payload[i], (i % 8 == 7 || i + 1 == n) ? "\n" : " ");
        }
    }
    if (IsSigned(hdr)) {
        // The tag lies behind the payload, beyond what the record's layout vouches for.
        PrintBytes("tag", nullptr, hdr->tag, row.iv_tag_length);
    }
}
