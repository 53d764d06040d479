/*
 * Drives the packet encoder and decoder through the combinations of the five wire flag bits and
 * checks the bytes, the decoded record and the return codes. MakeHeader fills a record, Encode
 * turns it into wire bytes and keeps the record with its computed tag, and Decode reads a copy
 * back into a zeroed record. Walk computes the expected header and tag lengths by its own
 * arithmetic, so a mistake in the codec's table is not repeated in the expectation. Tests that
 * need a short buffer, a reused record or a null argument call the codec directly. One test
 * empties and refills LibTomCrypt's global cipher table, and its guard object must go out of scope
 * before ordinary encoding works again.
 */
#include "consumer_update/lumop_codec.h"

#include <gtest/gtest.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec_support.h"

namespace {

using codec_test::KeyFor;
using codec_test::Pattern;

// Wire flags byte bits.
constexpr uint8_t kResp = 0x10, kHigh = 0x08, kSign = 0x04, kEnc = 0x02, kEsn = 0x01;

const uint8_t kEsnBytes[8] = {'Q', 'V', '1', '2', '3', '4', '5', '6'};

// A record for the given wire flags byte, as a sender fills it.
LumoPHeader MakeHeader(uint8_t wire_flags, std::vector<uint8_t>& payload, int key_index = 3) {
    LumoPHeader h;
    std::memset(&h, 0, sizeof(h));
    // The wire has separate sign and encrypt bits, while the record packs them into one number: 2
    // for sign plus 1 for encrypt. Flags 0x06 therefore give mode 3.
    h.flags.security_mode = ((wire_flags & kSign) ? 2 : 0) | ((wire_flags & kEnc) ? 1 : 0);
    h.flags.high_bandwidth = (wire_flags & kHigh) ? 1 : 0;
    h.flags.response_req = (wire_flags & kResp) ? 1 : 0;
    h.flags.esn_req = (wire_flags & kEsn) ? 1 : 0;
    h.flags.cpu = 1;
    // The mask keeps the index within 0 to 7, the three bits it has on the wire.
    h.flags.cpu_key = key_index & 7;
    h.service_type = 4;
    h.cmd_ver_type = 1;
    h.payload_size = static_cast<uint32_t>(payload.size());
    h.payload_alloc_size = static_cast<uint32_t>(payload.size());
    std::memcpy(h.esn, kEsnBytes, sizeof(h.esn));
    h.msg_id_module = 0x01020304;
    h.msg_id_server = 0xA0B0C0D0;
    h.status = 1;
    for (int i = 0; i < 16; ++i) {
        // The bytes run from 0xC0 to 0xCF. The short form sends just the first eight, so a decoded
        // IV shows which part travelled.
        h.iv[i] = static_cast<uint8_t>(0xC0 + i);
    }
    static uint8_t none = 0;  // an empty payload still needs a buffer
    // The record borrows the vector's storage. The vector must outlive the record and must not be
    // resized while the record is in use.
    h.payload = payload.empty() ? &none : payload.data();
    return h;
}

// Header length and tag length walked from the wire format, independent of the table.
struct Walked {
    uint32_t header;
    uint32_t tag;
};

Walked Walk(uint8_t f) {
    const bool high = (f & kHigh) != 0;
    // Flags 0x1F give 7 + 8 + 9 + 16 = 40 header bytes and a 16-byte tag. Flags 0x06 give 5 + 8 =
    // 13 and an 8-byte tag. The 9 bytes are two 4-byte message ids and a status byte, and they are
    // counted just for the high form, even when the resp bit is set without it.
    uint32_t pos = high ? 7 : 5;
    pos += (f & kEsn) ? 8 : 0;
    pos += (high && (f & kResp)) ? 9 : 0;
    pos += (f & kEnc) ? (high ? 16 : 8) : 0;
    return Walked{pos, (f & kSign) ? (high ? 16u : 8u) : 0u};
}

// Result of one encode. The wire is trimmed to the packet length on success and stays at full
// capacity on failure, so rc must be looked at before wire.size() means anything.
struct Encoded {
    uint32_t rc;
    std::vector<uint8_t> wire;
    LumoPHeader hdr;
};

Encoded Encode(uint8_t wire_flags, std::vector<uint8_t>& payload, int key_index = 3) {
    Encoded e;
    // The record is stored in the result because encoding writes the computed tag into it, and
    // tests compare that tag after decoding.
    e.hdr = MakeHeader(wire_flags, payload, key_index);
    // The largest overhead is a 40-byte header plus a 16-byte tag, so 56 spare bytes are enough
    // for any form and a refusal here has another cause than capacity.
    e.wire.assign(payload.size() + 56, 0xEE);
    uint32_t length = static_cast<uint32_t>(e.wire.size());
    e.rc = lumop_encode_packet(e.wire.data(), &length, &e.hdr, KeyFor(key_index).data());
    if (e.rc == LUMOP_OK) {
        e.wire.resize(length);
    }
    return e;
}

// Decodes a copy of exactly the given bytes, so reading past them is caught.
uint32_t Decode(const std::vector<uint8_t>& msg, size_t length, LumoPHeader& out,
                std::vector<uint8_t>& payload, int key_index = 3) {
    // The heap block has exactly `length` bytes, which lets a memory checker notice a read one
    // byte past a truncated message. A zero length still yields a valid pointer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
    std::copy(msg.begin(), msg.begin() + static_cast<long>(length), exact.get());
    std::memset(&out, 0, sizeof(out));
    // The buffer is larger than any payload the message can hold, so the allocation check does not
    // get in the way. The 0xA5 fill makes bytes the decoder left unwritten stand out.
    payload.assign(msg.size() + 1, 0xA5);
    // The record keeps pointing into the caller's vector after the return, so that vector has to
    // stay alive and unresized while out.payload is used.
    out.payload = payload.data();
    out.payload_alloc_size = static_cast<uint32_t>(payload.size());
    return lumop_decode_packet(exact.get(), static_cast<uint32_t>(length), &out,
                               KeyFor(key_index).data());
}

TEST(LumopCodec, UploadFormMatchesTheWorkedExample) {
    std::vector<uint8_t> payload = Pattern(1000, 7);
    // These flags make 0x1D. The header is 7 + 8 + 9 = 24 bytes, and with 1000 payload bytes and a
    // 16-byte tag the packet is 1040 bytes long.
    const uint8_t f = kSign | kHigh | kResp | kEsn;
    LumoPHeader h = MakeHeader(f, payload, 3);
    std::vector<uint8_t> wire(1040);

    // The length argument carries the capacity in and the packet size out. 1039 is one byte short
    // of what this form needs.
    uint32_t length = 1039;
    EXPECT_EQ(lumop_encode_packet(wire.data(), &length, &h, KeyFor(3).data()),
              LUMOP_BUFFER_TOO_SHORT);
    EXPECT_EQ(length, 1039u) << "a failed encode leaves the length alone";

    length = 1040;
    ASSERT_EQ(lumop_encode_packet(wire.data(), &length, &h, KeyFor(3).data()), LUMOP_OK);
    EXPECT_EQ(length, 1040u);
    const std::vector<uint8_t> start(wire.begin(), wire.begin() + 7);
    // The third byte joins three fields: version type 1 in the upper half (0x10), the cpu flag
    // (0x08) and key index 3, together 0x1B. The last four bytes are the size in big-endian order,
    // 0x3E8 = 1000.
    EXPECT_EQ(start, (std::vector<uint8_t>{0x1D, 0x04, 0x1B, 0x00, 0x00, 0x03, 0xE8}));
    EXPECT_EQ(0, std::memcmp(wire.data() + 7, kEsnBytes, 8));
    // After the 7-byte base and the 8-byte ESN come both ids in big-endian order and then the
    // status, which ends the header at offset 24.
    EXPECT_EQ(codec_test::Hex(wire.data() + 15, 9), "01020304a0b0c0d001");
    EXPECT_TRUE(codec_test::SameBytes(wire.data() + 24, payload.data(), 1000));
    EXPECT_EQ(0, std::memcmp(wire.data() + 1024, h.tag, 16));

    LumoPHeader d;
    std::vector<uint8_t> plain;
    ASSERT_EQ(Decode(wire, wire.size(), d, plain), LUMOP_OK);
    EXPECT_EQ(d.msg_id_module, 0x01020304u);
    EXPECT_EQ(d.msg_id_server, 0xA0B0C0D0u);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.flags.cpu, 1);
    EXPECT_EQ(d.flags.cpu_key, 3);
    EXPECT_TRUE(codec_test::SameBytes(plain.data(), payload.data(), 1000));
}

TEST(LumopCodec, PlainMessageIsHeaderAndPayload) {
    std::vector<uint8_t> payload = {'a', 'b', 'c'};
    LumoPHeader h = MakeHeader(0, payload);
    h.flags.cpu = 0;
    h.flags.cpu_key = 0;
    h.service_type = 1;
    h.cmd_ver_type = 2;
    std::vector<uint8_t> wire(8);
    uint32_t length = 8;
    ASSERT_EQ(lumop_encode_packet(wire.data(), &length, &h, nullptr), LUMOP_OK)
        << "no key is needed without protection";
    // With the cpu flag and key index cleared, the third byte holds just version type 2, as 0x20.
    // The size takes two bytes here, since the high bit is off.
    EXPECT_EQ(wire, (std::vector<uint8_t>{0x00, 0x01, 0x20, 0x00, 0x03, 'a', 'b', 'c'}));
}

TEST(LumopCodec, LookupTableAgreesWithTheWireFormat) {
    for (int f = 0; f < 32; ++f) {
        const int row = lumop_lookup_index_from_wire(static_cast<uint8_t>(f));
        ASSERT_GE(row, 0);
        ASSERT_LT(row, LUMOP_LOOKUP_ROWS);
        // The payload does not matter for the row, which depends on the flags alone, so an empty
        // vector is enough.
        std::vector<uint8_t> none;
        const LumoPHeader h = MakeHeader(static_cast<uint8_t>(f), none);
        EXPECT_EQ(lumop_lookup_index(h.flags), row) << "flags " << f;
        const Walked w = Walk(static_cast<uint8_t>(f));
        EXPECT_EQ(lumop_header_lookup[row][LUMOP_COL_HEADER_LENGTH], static_cast<int>(w.header))
            << "flags " << f;
        EXPECT_EQ(lumop_header_lookup[row][LUMOP_COL_SIZE_LENGTH], (f & kHigh) ? 4 : 2);
    }
    // Each row is reached by one combination with resp only under high.
    std::vector<int> seen(LUMOP_LOOKUP_ROWS, 0);
    for (int f = 0; f < 32; ++f) {
        // Eight of the 32 combinations have resp without high. The other 24 must each hit a
        // different row and leave none unused, so the eight skipped ones can only share rows with
        // these.
        if ((f & kResp) == 0 || (f & kHigh) != 0) {
            ++seen[lumop_lookup_index_from_wire(static_cast<uint8_t>(f))];
        }
    }
    EXPECT_EQ(seen, std::vector<int>(LUMOP_LOOKUP_ROWS, 1));
}

TEST(LumopCodec, EveryFormAndModeRoundTrips) {
    // 15, 16 and 17 lie around the 16-byte AES block, and 0 and 1 cover the empty and the smallest
    // payload.
    const size_t sizes[] = {0, 1, 15, 16, 17, 1000};
    int key_index = 0;
    for (int f = 0; f < 32; ++f) {
        if ((f & kResp) && !(f & kHigh)) {
            continue;  // refused by the encoder, see ResponseWithoutHighBandwidth
        }
        for (size_t size : sizes) {
            SCOPED_TRACE("flags " + std::to_string(f) + " size " + std::to_string(size));
            // The index moves on with each packet, so all eight keys are used and the index in the
            // header is checked with values other than the default.
            key_index = (key_index + 1) % 8;
            std::vector<uint8_t> payload = Pattern(size, f);
            Encoded e = Encode(static_cast<uint8_t>(f), payload, key_index);
            ASSERT_EQ(e.rc, LUMOP_OK);
            const Walked w = Walk(static_cast<uint8_t>(f));
            ASSERT_EQ(e.wire.size(), w.header + size + w.tag);
            if (f & kEnc) {
                // A very short ciphertext can equal its plaintext by chance, for one byte about
                // once in 256, so the difference is demanded from 15 bytes on.
                if (size >= 15) {
                    EXPECT_NE(0, std::memcmp(e.wire.data() + w.header, payload.data(), size));
                }
            } else {
                EXPECT_TRUE(codec_test::SameBytes(e.wire.data() + w.header, payload.data(), size));
            }

            LumoPHeader d;
            std::vector<uint8_t> plain;
            ASSERT_EQ(Decode(e.wire, e.wire.size(), d, plain, key_index), LUMOP_OK);
            EXPECT_EQ(d.payload_size, size);
            EXPECT_TRUE(codec_test::SameBytes(plain.data(), payload.data(), size));
            EXPECT_EQ(d.flags.security_mode, e.hdr.flags.security_mode);
            EXPECT_EQ(d.flags.high_bandwidth, e.hdr.flags.high_bandwidth);
            EXPECT_EQ(d.flags.response_req, e.hdr.flags.response_req);
            EXPECT_EQ(d.flags.esn_req, e.hdr.flags.esn_req);
            EXPECT_EQ(d.flags.cpu_key, key_index);
            EXPECT_EQ(d.service_type, 4);
            EXPECT_EQ(d.cmd_ver_type, 1);
            const uint8_t zero[16] = {};
            // The sender's record holds an ESN in each case. Without the flag it must not reach
            // the wire, and the receiver sees zeros.
            EXPECT_EQ(0, std::memcmp(d.esn, (f & kEsn) ? kEsnBytes : zero, 8));
            const bool ids = (f & kHigh) && (f & kResp);
            EXPECT_EQ(d.msg_id_module, ids ? e.hdr.msg_id_module : 0u);
            EXPECT_EQ(d.msg_id_server, ids ? e.hdr.msg_id_server : 0u);
            EXPECT_EQ(d.status, ids ? 1 : 0);
            const size_t ivlen = (f & kEnc) ? ((f & kHigh) ? 16 : 8) : 0;
            EXPECT_EQ(0, std::memcmp(d.iv, e.hdr.iv, ivlen));
            // The short form carries 8 IV bytes, and the other 8 in the decoded record must be
            // zero. Without encryption all 16 are.
            EXPECT_EQ(0, std::memcmp(d.iv + ivlen, zero, 16 - ivlen));
            // Encryption alone also counts here although its packet has no tag: CCM yields one on
            // both sides, and equal tags mean both worked on the same data.
            const size_t taglen = (f & (kEnc | kSign)) ? ((f & kHigh) ? 16 : 8) : 0;
            EXPECT_EQ(0, std::memcmp(d.tag, e.hdr.tag, taglen))
                << "received or, without a tag on the wire, recomputed";
        }
    }
}

TEST(LumopCodec, TwoByteSizeLimit) {
    // 65535 is 0xFFFF, the largest value the two size bytes of the short form can hold.
    std::vector<uint8_t> payload = Pattern(65535, 1);
    Encoded e = Encode(kEnc | kSign, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    EXPECT_EQ(e.wire[3], 0xFF);
    EXPECT_EQ(e.wire[4], 0xFF);
    LumoPHeader d;
    std::vector<uint8_t> plain;
    ASSERT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_OK);
    EXPECT_TRUE(codec_test::SameBytes(plain.data(), payload.data(), payload.size()));

    std::vector<uint8_t> bigger = Pattern(65536, 1);
    // 65536 needs a third size byte. The buffer has room for it, so the refusal comes from the
    // width of the field, and the high form with its four bytes takes the same payload.
    EXPECT_EQ(Encode(kSign, bigger).rc, LUMOP_SIZE_OUT_OF_RANGE);
    EXPECT_EQ(Encode(kSign | kHigh, bigger).rc, LUMOP_OK);
}

TEST(LumopCodec, ReceivedTwoByteSizesAreUnsigned) {
    for (uint32_t size : {0x8000u, 0xFFFFu}) {
        // All other bytes are zero, which means the plain short form: a 5-byte header, no key
        // needed. The message really has `size` payload bytes, so the length check passes.
        std::vector<uint8_t> msg(5 + size, 0);
        msg[3] = static_cast<uint8_t>(size >> 8);
        msg[4] = static_cast<uint8_t>(size);
        LumoPHeader d;
        std::memset(&d, 0, sizeof(d));
        ASSERT_EQ(lumop_decode_header(msg.data(), static_cast<uint32_t>(msg.size()), &d), LUMOP_OK);
        // Read as a signed 16-bit number, 0x8000 would become -32768 and widen to a huge size.
        EXPECT_EQ(d.payload_size, size);
    }
}

TEST(LumopCodec, LargePayloadsUseWiderCcmLengthFields) {
    // 65,536 bytes leave a 12-byte nonce, 16 MiB an 11-byte one.
    for (size_t size : {size_t{65536}, size_t{16777216}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> payload = Pattern(size, 3);
        for (uint8_t f : {uint8_t(kHigh | kEnc), uint8_t(kHigh | kResp | kEsn | kEnc | kSign)}) {
            Encoded e = Encode(f, payload);
            ASSERT_EQ(e.rc, LUMOP_OK);
            LumoPHeader d;
            std::vector<uint8_t> plain;
            ASSERT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_OK);
            EXPECT_TRUE(codec_test::SameBytes(plain.data(), payload.data(), size));
        }
    }
}

TEST(LumopCodec, ResponseWithoutHighBandwidth) {
    std::vector<uint8_t> payload = Pattern(4, 0);
    EXPECT_EQ(Encode(kResp, payload).rc, LUMOP_RESP_WITHOUT_HIGH);
    EXPECT_EQ(Encode(kResp | kSign | kEsn, payload).rc, LUMOP_RESP_WITHOUT_HIGH);

    // A received one decodes; it carries no ids and the payload follows the ESN or the IV.
    for (uint8_t f : {uint8_t(kEsn), uint8_t(kEsn | kEnc)}) {
        Encoded e = Encode(f, payload);
        ASSERT_EQ(e.rc, LUMOP_OK);
        std::vector<uint8_t> msg = e.wire;
        // The encoder refuses this combination, so the bit is set on a finished packet. Neither
        // form is signed, since a tag would no longer match after the change.
        msg[0] |= kResp;
        LumoPHeader d;
        std::vector<uint8_t> plain;
        ASSERT_EQ(Decode(msg, msg.size(), d, plain), LUMOP_OK) << int(f);
        EXPECT_EQ(d.flags.response_req, 1);
        EXPECT_EQ(d.msg_id_module, 0u);
        EXPECT_EQ(d.msg_id_server, 0u);
        EXPECT_EQ(d.status, 0);
        EXPECT_TRUE(codec_test::SameBytes(plain.data(), payload.data(), 4));
    }
}

TEST(LumopCodec, ProtocolVersionOtherThanZero) {
    std::vector<uint8_t> payload = Pattern(4, 0);
    LumoPHeader h = MakeHeader(kSign, payload);
    h.flags.protocol_version = 1;
    std::vector<uint8_t> wire(64);
    uint32_t length = 64;
    EXPECT_EQ(lumop_encode_packet(wire.data(), &length, &h, KeyFor(3).data()), LUMOP_BAD_VERSION);

    Encoded e = Encode(0, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    // 0x20 is the bit just above resp and belongs to the version, so the packet no longer has
    // version 0.
    e.wire[0] |= 0x20;
    LumoPHeader d;
    std::vector<uint8_t> plain;
    EXPECT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_BAD_VERSION);
    EXPECT_EQ(Decode(e.wire, 2, d, plain), LUMOP_BUFFER_TOO_SHORT)
        << "length is checked before the version";
}

TEST(LumopCodec, NullArguments) {
    std::vector<uint8_t> payload = Pattern(4, 0);
    LumoPHeader h = MakeHeader(kSign, payload);
    std::vector<uint8_t> wire(64);
    uint32_t length = 64;
    // The vector is kept in a variable because `key` points into it and is used until the end of
    // the test.
    const std::vector<uint8_t> k = KeyFor(3);
    const uint8_t* key = k.data();
    // Each refused call has one null argument and valid others, so the code can be traced to that
    // argument. The failed calls leave `length` at 64 for the next one.
    EXPECT_EQ(lumop_encode_packet(nullptr, &length, &h, key), LUMOP_NULL_ARGUMENT);
    EXPECT_EQ(lumop_encode_packet(wire.data(), nullptr, &h, key), LUMOP_NULL_ARGUMENT);
    EXPECT_EQ(lumop_encode_packet(wire.data(), &length, nullptr, key), LUMOP_NULL_ARGUMENT);
    EXPECT_EQ(lumop_encode_packet(wire.data(), &length, &h, nullptr), LUMOP_NULL_ARGUMENT);
    h.payload = nullptr;
    EXPECT_EQ(lumop_encode_packet(wire.data(), &length, &h, key), LUMOP_NULL_ARGUMENT);

    h.payload = payload.data();
    // This success proves that the other arguments were valid all along. It also sets `length` to
    // 5 + 4 + 8 = 17, the message size for the decode calls below.
    ASSERT_EQ(lumop_encode_packet(wire.data(), &length, &h, key), LUMOP_OK);
    LumoPHeader d;
    std::memset(&d, 0, sizeof(d));
    std::vector<uint8_t> out(16);
    d.payload_alloc_size = 16;
    // The record was zeroed, so its payload pointer is still null although 16 bytes of allocation
    // are declared.
    EXPECT_EQ(lumop_decode_packet(wire.data(), length, &d, key), LUMOP_NULL_ARGUMENT);
    d.payload = out.data();
    EXPECT_EQ(lumop_decode_packet(nullptr, length, &d, key), LUMOP_NULL_ARGUMENT);
    EXPECT_EQ(lumop_decode_packet(wire.data(), length, nullptr, key), LUMOP_NULL_ARGUMENT);
    EXPECT_EQ(lumop_decode_packet(wire.data(), length, &d, nullptr), LUMOP_NULL_ARGUMENT);
    EXPECT_EQ(lumop_decode_packet(wire.data(), length, &d, key), LUMOP_OK);
}

TEST(LumopCodec, EncoderSizeAndCapacityCodes) {
    std::vector<uint8_t> payload = Pattern(100, 0);
    // The rows tell apart checks that could overlap. With 39 bytes the 40-byte header does not
    // fit, which is reported before the size of 100 is compared. With 99 the header fits but the
    // size exceeds the capacity. With 100 or 112 the size passes, yet the full packet of 113 bytes
    // has no room.
    struct Case {
        const char* what;
        uint8_t flags;
        uint32_t capacity;
        uint32_t alloc;
        uint32_t expected;
    } cases[] = {
        {"capacity below the header", kHigh | kResp | kEsn | kEnc, 39, 100, LUMOP_BUFFER_TOO_SHORT},
        {"size above the capacity", kHigh, 7, 100, LUMOP_SIZE_OUT_OF_RANGE},
        {"size above the capacity, short form", 0, 99, 100, LUMOP_SIZE_OUT_OF_RANGE},
        {"room for the payload but not the tag", kSign, 5 + 100 + 7, 100, LUMOP_BUFFER_TOO_SHORT},
        {"room for the header but not the payload", kEsn, 100, 100, LUMOP_BUFFER_TOO_SHORT},
        {"size above the allocation", kSign, 200, 99, LUMOP_ENCODE_ALLOC_TOO_SMALL},
        {"exact capacity", kSign, 5 + 100 + 8, 100, LUMOP_OK},
    };
    for (const Case& c : cases) {
        LumoPHeader h = MakeHeader(c.flags, payload);
        h.payload_alloc_size = c.alloc;
        std::vector<uint8_t> wire(c.capacity);
        uint32_t length = c.capacity;
        EXPECT_EQ(lumop_encode_packet(wire.data(), &length, &h, KeyFor(3).data()), c.expected)
            << c.what;
        // The one accepted case needs 5 + 100 + 8 = 113 bytes. In the refused cases the caller's
        // capacity must come back unchanged.
        EXPECT_EQ(length, c.expected == LUMOP_OK ? 113u : c.capacity) << c.what;
    }
    // This form has a header of 7 + 9 = 16 bytes, so a capacity of 15 is one byte short.
    LumoPHeader h = MakeHeader(kHigh | kResp, payload);
    std::vector<uint8_t> wire(15);
    EXPECT_EQ(lumop_encode_header(wire.data(), 15, &h), LUMOP_BUFFER_TOO_SHORT);
    EXPECT_EQ(lumop_encode_header(wire.data(), 16, &h), LUMOP_SIZE_OUT_OF_RANGE);
}

TEST(LumopCodec, DecoderLengthCodesAtEveryTruncation) {
    const uint8_t forms[] = {0,
                             kSign,
                             kEnc | kSign,
                             kHigh | kResp | kEsn | kEnc | kSign,
                             kHigh | kResp | kEsn | kSign,
                             kEnc | kEsn};
    for (uint8_t f : forms) {
        std::vector<uint8_t> payload = Pattern(20, f);
        Encoded e = Encode(f, payload);
        ASSERT_EQ(e.rc, LUMOP_OK);
        const Walked w = Walk(f);
        const uint32_t base = (f & kHigh) ? 7 : 5;
        for (size_t len = 0; len < e.wire.size(); ++len) {
            // For flags 0x1F with 20 payload bytes the packet is 76 bytes long. Lengths 0 to 6
            // miss the base header, 7 to 19 are smaller than the announced size, 20 to 39 cut the
            // rest of the header, and 40 to 75 cut the payload or the tag. The order of the
            // branches mirrors the order of the decoder's checks.
            uint32_t expected = LUMOP_MESSAGE_TOO_SHORT;
            if (len < 3 || len < base) {
                expected = LUMOP_BUFFER_TOO_SHORT;
            } else if (len < 20) {
                expected = LUMOP_SIZE_OUT_OF_RANGE;
            } else if (len < w.header) {
                expected = LUMOP_BUFFER_TOO_SHORT;
            }
            LumoPHeader d;
            std::vector<uint8_t> plain;
            EXPECT_EQ(Decode(e.wire, len, d, plain), expected)
                << "flags " << int(f) << " length " << len;
        }
    }
}

TEST(LumopCodec, SizeFieldBeyondTheMessage) {
    std::vector<uint8_t> payload = Pattern(10, 0);
    Encoded e = Encode(kHigh | kSign, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    // Byte 3 is the top byte of the four-byte size, so the field becomes 0x7F00000A in a message
    // of 33 bytes.
    e.wire[3] = 0x7F;  // about two gigabytes announced
    LumoPHeader d;
    std::vector<uint8_t> plain;
    EXPECT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_SIZE_OUT_OF_RANGE);
    // Now the top bit is set as well. A signed comparison would see a negative number and let it
    // pass as smaller than the message.
    e.wire[3] = 0xFF;
    EXPECT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_SIZE_OUT_OF_RANGE);
}

TEST(LumopCodec, SmallPayloadBufferIsRefusedUntouched) {
    std::vector<uint8_t> payload = Pattern(32, 0);
    Encoded e = Encode(kHigh | kEnc | kSign, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    // One byte less than the 32 needed. The record is set up by hand because Decode supplies a
    // buffer that is large enough.
    std::vector<uint8_t> out(31, 0x77);
    LumoPHeader d;
    std::memset(&d, 0, sizeof(d));
    d.payload = out.data();
    d.payload_alloc_size = 31;
    EXPECT_EQ(lumop_decode_packet(e.wire.data(), static_cast<uint32_t>(e.wire.size()), &d,
                                  KeyFor(3).data()),
              LUMOP_DECODE_ALLOC_TOO_SMALL);
    EXPECT_EQ(out, std::vector<uint8_t>(31, 0x77));
    EXPECT_EQ(d.payload, out.data()) << "the caller's buffer stays in the record";
    EXPECT_EQ(d.payload_alloc_size, 31u);
}

TEST(LumopCodec, BytesAfterTheTagAreIgnored) {
    std::vector<uint8_t> payload = Pattern(9, 0);
    for (uint8_t f : {uint8_t(kSign), uint8_t(kEnc | kSign), uint8_t(kHigh | kEnc)}) {
        Encoded e = Encode(f, payload);
        ASSERT_EQ(e.rc, LUMOP_OK);
        // A decoder that looked for the tag at the end of the message would read these four bytes
        // as part of it and fail the signed forms. The position has to follow from the header and
        // the size field.
        e.wire.insert(e.wire.end(), {1, 2, 3, 4});
        LumoPHeader d;
        std::vector<uint8_t> plain;
        EXPECT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_OK) << int(f);
    }
}

TEST(LumopCodec, EveryAuthenticatedByteIsChecked) {
    std::vector<uint8_t> payload = Pattern(24, 5);
    for (uint8_t f :
         {uint8_t(kHigh | kResp | kEsn | kSign), uint8_t(kHigh | kResp | kEsn | kEnc | kSign),
          uint8_t(kEsn | kEnc | kSign), uint8_t(kSign)}) {
        Encoded e = Encode(f, payload);
        ASSERT_EQ(e.rc, LUMOP_OK);
        // The size field starts at byte 3 and ends at 5 in the short form and 7 in the high form.
        const uint32_t size_end = (f & kHigh) ? 7 : 5;
        for (size_t i = 0; i < e.wire.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> msg = e.wire;
                msg[i] ^= static_cast<uint8_t>(1u << bit);
                LumoPHeader d;
                std::vector<uint8_t> plain;
                // The key is passed in by the test, so a flipped key index in byte 2 does not
                // select another key. It fails because the header is covered by the tag.
                const uint32_t rc = Decode(msg, msg.size(), d, plain);
                if (i == 0 && bit == 2) {
                    // Clearing the sign bit makes an unsigned message the codec accepts;
                    // the record shows it, and callers demand the mode they need.
                    EXPECT_EQ(rc, LUMOP_OK);
                    // The former tag now lies behind the payload, where the decoder ignores extra
                    // bytes.
                    EXPECT_EQ(d.flags.security_mode & LUMOP_SECURITY_SIGN, 0);
                } else if (i == 0 || (i >= 3 && i < size_end)) {
                    // A changed flag or size moves the fields or the end of the packet, so the
                    // code may be about version, length or tag. Any refusal is accepted.
                    EXPECT_NE(rc, LUMOP_OK) << "flags or size byte " << i << " bit " << bit;
                } else {
                    EXPECT_EQ(rc, LUMOP_TAG_MISMATCH)
                        << "flags " << int(f) << " byte " << i << " bit " << bit;
                }
            }
        }
    }
}

TEST(LumopCodec, WrongKeyFailsTheTag) {
    std::vector<uint8_t> payload = Pattern(40, 1);
    for (uint8_t f : {uint8_t(kSign), uint8_t(kEnc | kSign)}) {
        // The header names key 2, while the decoder is handed key 5. The index in the packet does
        // not correct the caller's choice.
        Encoded e = Encode(f, payload, 2);
        LumoPHeader d;
        std::vector<uint8_t> plain;
        EXPECT_EQ(Decode(e.wire, e.wire.size(), d, plain, 5), LUMOP_TAG_MISMATCH);
    }
}

TEST(LumopCodec, EncryptOnlyCarriesNoTag) {
    std::vector<uint8_t> payload = Pattern(30, 2);
    Encoded e = Encode(kEnc, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    EXPECT_EQ(e.wire.size(), 13u + 30u);
    uint8_t zero[16] = {};
    EXPECT_NE(0, std::memcmp(e.hdr.tag, zero, 8)) << "the computed tag stays in the record";
    // Nothing authenticates the bytes: a changed ciphertext byte decodes to a changed byte.
    e.wire[20] ^= 0x01;
    LumoPHeader d;
    std::vector<uint8_t> plain;
    ASSERT_EQ(Decode(e.wire, e.wire.size(), d, plain), LUMOP_OK);
    EXPECT_EQ(plain[7], payload[7] ^ 0x01);
}

TEST(LumopCodec, EmptySignedPayloadTagsTheHeaderAlone) {
    std::vector<uint8_t> payload(1);
    LumoPHeader h = MakeHeader(kHigh | kResp | kEsn | kSign, payload);
    // The size is set to zero after the record is built, so the payload pointer still refers to a
    // real byte.
    h.payload_size = 0;
    std::vector<uint8_t> wire(56);
    uint32_t length = 56;
    ASSERT_EQ(lumop_encode_packet(wire.data(), &length, &h, KeyFor(3).data()), LUMOP_OK);
    EXPECT_EQ(length, 24u + 16u);
    wire.resize(length);
    LumoPHeader d;
    std::vector<uint8_t> plain;
    EXPECT_EQ(Decode(wire, wire.size(), d, plain), LUMOP_OK);
    // The status sits at 7 + 8 + 4 + 4 = 23, the last header byte. With no payload, a mismatch
    // shows that the tag covers the header by itself.
    wire[23] ^= 1;  // status
    EXPECT_EQ(Decode(wire, wire.size(), d, plain), LUMOP_TAG_MISMATCH);
}

TEST(LumopCodec, ReusedRecordCarriesNothingOver) {
    std::vector<uint8_t> first = Pattern(8, 0);
    Encoded full = Encode(kHigh | kResp | kEsn | kEnc | kSign, first);
    std::vector<uint8_t> second = Pattern(8, 1);
    Encoded bare = Encode(0, second);
    ASSERT_EQ(full.rc, LUMOP_OK);
    ASSERT_EQ(bare.rc, LUMOP_OK);

    std::vector<uint8_t> out(64);
    // The Decode helper zeroes the record before each call and would hide leftovers, so both
    // packets are decoded directly into this one.
    LumoPHeader d;
    std::memset(&d, 0, sizeof(d));
    d.payload = out.data();
    d.payload_alloc_size = 64;
    const std::vector<uint8_t> key = KeyFor(3);
    ASSERT_EQ(lumop_decode_packet(full.wire.data(), static_cast<uint32_t>(full.wire.size()), &d,
                                  key.data()),
              LUMOP_OK);
    ASSERT_EQ(d.msg_id_module, 0x01020304u);
    ASSERT_EQ(lumop_decode_packet(bare.wire.data(), static_cast<uint32_t>(bare.wire.size()), &d,
                                  key.data()),
              LUMOP_OK);
    const uint8_t zero[16] = {};
    // The first packet filled ids, status, ESN, IV and tag, and the second carries none of them.
    // The decoder has to clear them while keeping the caller's buffer pointer and its size.
    EXPECT_EQ(d.msg_id_module, 0u);
    EXPECT_EQ(d.msg_id_server, 0u);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(0, std::memcmp(d.esn, zero, 8));
    EXPECT_EQ(0, std::memcmp(d.iv, zero, 16));
    EXPECT_EQ(0, std::memcmp(d.tag, zero, 16));
    EXPECT_EQ(d.payload, out.data());
    EXPECT_EQ(d.payload_alloc_size, 64u);
    EXPECT_EQ(0, std::memcmp(out.data(), second.data(), 8));
}

TEST(LumopCodec, HeaderDecodeLeavesThePayloadAlone) {
    std::vector<uint8_t> payload = Pattern(12, 0);
    Encoded e = Encode(kHigh | kResp | kEsn | kEnc | kSign, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    std::vector<uint8_t> out(12, 0x33);
    LumoPHeader d;
    std::memset(&d, 0, sizeof(d));
    d.payload = out.data();
    d.payload_alloc_size = 12;
    // No key is passed: the header is readable before anything is verified, so a receiver can take
    // the key index from it and then decode the packet.
    ASSERT_EQ(lumop_decode_header(e.wire.data(), static_cast<uint32_t>(e.wire.size()), &d),
              LUMOP_OK);
    EXPECT_EQ(d.payload_size, 12u);
    EXPECT_EQ(d.flags.cpu_key, 3);
    EXPECT_EQ(0, std::memcmp(d.iv, e.hdr.iv, 16));
    EXPECT_EQ(out, std::vector<uint8_t>(12, 0x33));
    // Seven bytes are a complete base header in this form, but the announced payload of 12 is
    // larger than the message, so the size is what is refused.
    EXPECT_EQ(lumop_decode_base_header(e.wire.data(), 7, &d), LUMOP_SIZE_OUT_OF_RANGE);
    ASSERT_EQ(lumop_decode_base_header(e.wire.data(), static_cast<uint32_t>(e.wire.size()), &d),
              LUMOP_OK);
    EXPECT_EQ(d.payload_size, 12u);
    // The earlier header decode had stored an id in this same record, so zero means that it was
    // cleared.
    EXPECT_EQ(d.msg_id_module, 0u) << "the base header holds no ids";
}

// Fills LibTomCrypt's cipher table with renamed copies of AES, so that "aes"
// can be neither registered nor found; restores the table on exit.
class CipherTableFull {
  public:
    CipherTableFull() {
        // The real entry goes first, which frees its slot for a filler and makes a lookup of "aes"
        // fail.
        unregister_cipher(&aes_desc);
        for (int i = 0; i < TAB_SIZE; ++i) {
            names_.push_back("filler" + std::to_string(i));
        }
        // The descriptors hold raw pointers into names_, so the names are completed in a loop of
        // their own. Growing the vector afterwards could move the strings and leave those pointers
        // dangling.
        for (int i = 0; i < TAB_SIZE; ++i) {
            ltc_cipher_descriptor d = aes_desc;
            d.name = names_[i].c_str();
            fillers_.push_back(d);
        }
        for (const ltc_cipher_descriptor& d : fillers_) {
            register_cipher(&d);
        }
    }
    // Removes the fillers but does not register AES again. The decode that follows the guarded
    // block succeeds only if the codec registers the cipher itself.
    ~CipherTableFull() {
        for (const ltc_cipher_descriptor& d : fillers_) {
            unregister_cipher(&d);
        }
    }

  private:
    std::vector<std::string> names_;
    std::vector<ltc_cipher_descriptor> fillers_;
};

TEST(LumopCodec, CryptoFailuresHaveTheirOwnCodes) {
    std::vector<uint8_t> payload = Pattern(16, 0);
    // Both packets are made before the table is filled, because encoding them inside the block
    // would fail.
    Encoded enc = Encode(kEnc | kSign, payload);
    Encoded mac = Encode(kSign, payload);
    ASSERT_EQ(enc.rc, LUMOP_OK);
    ASSERT_EQ(mac.rc, LUMOP_OK);
    {
        CipherTableFull full;
        // Confirms the precondition. If AES could still be found, the codes expected below would
        // not be reached.
        ASSERT_EQ(find_cipher("aes"), -1);
        for (uint8_t f : {uint8_t(kEnc), uint8_t(kSign), uint8_t(kEnc | kSign)}) {
            EXPECT_EQ(Encode(f, payload).rc, LUMOP_ENCODE_CRYPTO_FAILED) << int(f);
        }
        LumoPHeader d;
        std::vector<uint8_t> plain;
        EXPECT_EQ(Decode(enc.wire, enc.wire.size(), d, plain), LUMOP_DECODE_CRYPTO_FAILED);
        EXPECT_EQ(Decode(mac.wire, mac.wire.size(), d, plain), LUMOP_DECODE_CRYPTO_FAILED);
        EXPECT_EQ(Encode(0, payload).rc, LUMOP_OK) << "unprotected forms need no cipher";
    }
    LumoPHeader d;
    std::vector<uint8_t> plain;
    EXPECT_EQ(Decode(enc.wire, enc.wire.size(), d, plain), LUMOP_OK);
}

TEST(LumopCodec, HelpersSwapAndSetBits) {
    EXPECT_EQ(LUMOP_ENDIAN_CHECK, 1u);
    EXPECT_EQ(lumop_swap16(0x1234), 0x3412);
    EXPECT_EQ(lumop_swap32(0x12345678u), 0x78563412u);
    uint8_t b = 0;
    lumop_set_bit(&b, 0);
    lumop_set_bit(&b, 7);
    // Bits 0 and 7 give 0x01 + 0x80 = 0x81. Bit 8 lies outside the byte and must change nothing.
    lumop_set_bit(&b, 8);
    EXPECT_EQ(b, 0x81);
}

TEST(LumopCodec, PrintHeaderShowsEveryField) {
    std::vector<uint8_t> payload = Pattern(20, 0);
    Encoded e = Encode(kHigh | kResp | kEsn | kEnc | kSign, payload);
    ASSERT_EQ(e.rc, LUMOP_OK);
    testing::internal::CaptureStdout();
    lumop_print_header(e.wire.data(), &e.hdr);
    // The capture ends before the checks, so that their own failure messages are printed normally.
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* label :
         {"ver", "resp", "high", "sign", "enc", "esn", "service", "cpu", "idx", "size",
          "module_msg_id", "server_msg_id", "status", "iv", "payload", "tag"}) {
        EXPECT_NE(out.find(label), std::string::npos) << label;
    }
    // 16909060 is 0x01020304 in decimal. The line shows the value read from the wire next to the
    // one in the record, and a byte-order mistake would make them differ.
    EXPECT_NE(out.find("wire: 16909060  record: 16909060"), std::string::npos) << out;
    EXPECT_EQ(out.find(codec_test::Hex(KeyFor(3))), std::string::npos) << "never the key";
}

}  // namespace
