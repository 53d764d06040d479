// "LumoP" binary cloud message codec: a big-endian header of 5 or 7 bytes with
// flag bits, optional ESN, message ids and status, IV, payload and tag, protected
// with AES-CCM or AES-CMAC under a 16-byte key. Stateless; callers own every
// buffer and the key. Every function returns a LumoPResult (0 is success).
#pragma once

#include <cstdint>

// The unit is little-endian; sizes and ids are swapped between host and wire order.
extern const uint32_t LUMOP_ENDIAN_CHECK;

enum LumoPResult : uint32_t {
    LUMOP_OK = 0,
    LUMOP_ENCODE_CRYPTO_FAILED = 1,  // CCM encryption or CMAC failed while encoding
    LUMOP_DECODE_CRYPTO_FAILED = 2,  // CCM decryption or CMAC failed while decoding
    LUMOP_TAG_MISMATCH = 3,
    LUMOP_BAD_VERSION = 4,
    LUMOP_NULL_ARGUMENT = 5,
    LUMOP_BUFFER_TOO_SHORT = 6,
    LUMOP_DECODE_ALLOC_TOO_SMALL = 7,
    LUMOP_MESSAGE_TOO_SHORT = 8,
    LUMOP_SIZE_OUT_OF_RANGE = 9,
    LUMOP_ENCODE_ALLOC_TOO_SMALL = 10,
    LUMOP_RESP_WITHOUT_HIGH = 11,
};

// Bit fields of LumoPHeader::flags, from bit 0 up.
struct LumoPFlags {
    uint16_t security_mode : 2;  // bit 0 encrypt, bit 1 sign
    uint16_t high_bandwidth : 1;
    uint16_t response_req : 1;
    uint16_t esn_req : 1;
    uint16_t cpu : 1;
    uint16_t cpu_key : 3;  // key index 0-7
    uint16_t protocol_version : 3;
};
static_assert(sizeof(LumoPFlags) == 2, "LumoPFlags is one 16-bit word");

enum : uint16_t {
    LUMOP_SECURITY_NONE = 0,
    LUMOP_SECURITY_ENCRYPT = 1,
    LUMOP_SECURITY_SIGN = 2,
    LUMOP_SECURITY_ENCRYPT_SIGN = 3,
};

// The parsed header. The caller owns the record and the payload buffer.
struct LumoPHeader {
    LumoPFlags flags;
    uint8_t service_type;
    uint8_t cmd_ver_type;  // only the low 4 bits travel
    uint32_t payload_size;
    uint32_t payload_alloc_size;  // capacity of payload
    uint8_t esn[8];
    uint32_t msg_id_module;
    uint32_t msg_id_server;
    uint8_t status;
    uint8_t iv[16];  // the short form uses the first 8
    uint8_t* payload;
    uint8_t tag[16];  // computed after encoding, received after decoding
};

// Columns of lumop_header_lookup; -1 marks a field the row does not carry.
enum : int {
    LUMOP_COL_ESN_OFFSET = 0,
    LUMOP_COL_IV_OFFSET = 1,
    LUMOP_COL_HEADER_LENGTH = 2,
    LUMOP_COL_SIZE_LENGTH = 3,
    LUMOP_COL_IV_TAG_LENGTH = 4,
    LUMOP_COL_ID_OFFSET = 5,
    LUMOP_LOOKUP_COLUMNS = 6,
};
constexpr int LUMOP_LOOKUP_ROWS = 24;
constexpr uint32_t LUMOP_MAX_HEADER_LENGTH = 40;
constexpr uint32_t LUMOP_MAX_TAG_LENGTH = 16;
constexpr uint32_t LUMOP_KEY_LENGTH = 16;

// Row = enc + 2*sign + 4*esn + 8*high + 8*(high and resp).
extern const int8_t lumop_header_lookup[LUMOP_LOOKUP_ROWS][LUMOP_LOOKUP_COLUMNS];

int lumop_lookup_index(LumoPFlags flags);
int lumop_lookup_index_from_wire(uint8_t flags);

uint16_t lumop_swap16(uint16_t value);
uint32_t lumop_swap32(uint32_t value);
void lumop_set_bit(uint8_t* byte, int n);

uint32_t lumop_encode_header(uint8_t* wire, uint32_t capacity, const LumoPHeader* hdr);
// *length: capacity of wire on entry, message length on success (unchanged on failure).
// A capacity of payload_size + 56 always suffices.
uint32_t lumop_encode_packet(uint8_t* wire, uint32_t* length, LumoPHeader* hdr,
                             const uint8_t key[16]);

// The decoders clear every field of hdr except payload and payload_alloc_size first,
// so a reused record never carries values of an earlier message.
uint32_t lumop_decode_base_header(const uint8_t* msg, uint32_t length, LumoPHeader* hdr);
uint32_t lumop_decode_header(const uint8_t* msg, uint32_t length, LumoPHeader* hdr);
uint32_t lumop_decode_packet(const uint8_t* msg, uint32_t length, LumoPHeader* hdr,
                             const uint8_t key[16]);

// Diagnostic dump to standard output of each wire field beside the record's value.
void lumop_print_header(const uint8_t* wire, const LumoPHeader* hdr);
