// Encode and decode throughput of the "LumoP" codec for 1 KiB and 1 MiB payloads in
// each protected mode, side by side with bare LibTomCrypt CCM (and CMAC for the
// signed mode) over the same header and payload bytes in the same run.
#include <benchmark/benchmark.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "consumer_update/lumop_codec.h"

namespace {

// The codec calls and the bare LibTomCrypt calls share this key, and BM_BareCcm can only find
// equal cipher text and tags because of that.
const uint8_t kKey[LUMOP_KEY_LENGTH] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// Added to the payload size for each wire buffer, so a 1024-byte payload is encoded into 1080
// bytes of room.
constexpr uint32_t kWireSlack = 56;  // header and tag room the codec asks for

// Byte i is i * 131 + 7 cut to eight bits (7, 138, 13, ...), so the same size gives the same bytes
// in every benchmark.
std::vector<uint8_t> Payload(size_t size) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i) {
        p[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return p;
}

// A high-bandwidth message (32-bit size, 16-byte IV and tag) in the given mode.
LumoPHeader Header(uint16_t mode, std::vector<uint8_t>& payload) {
    LumoPHeader hdr{};
    hdr.flags.security_mode = mode;
    hdr.flags.high_bandwidth = 1;
    hdr.flags.cpu_key = 3;
    hdr.service_type = 0x21;
    hdr.cmd_ver_type = 0x5;
    hdr.payload_size = static_cast<uint32_t>(payload.size());
    hdr.payload_alloc_size = static_cast<uint32_t>(payload.size());
    // The header only points into the vector, so the caller must keep the payload alive and must
    // not resize it while the header is in use.
    hdr.payload = payload.data();
    // The IV is fixed (A0 to AF), so headers built separately start from the same nonce bytes,
    // which the comparison in BM_BareCcm depends on.
    for (int i = 0; i < 16; ++i) {
        hdr.iv[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return hdr;
}

// Counts payload bytes only, without header and tag, so codec and bare figures compare directly.
// It is called after the timed loop, when iterations() holds the full count.
void SetCounters(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The mode is a template argument, so each mode becomes a benchmark of its own. Buffers and header
// are prepared before the loop, which leaves the encode call as the timed work.
template <uint16_t Mode>
void BM_CodecEncode(benchmark::State& state) {
    std::vector<uint8_t> payload = Payload(static_cast<size_t>(state.range(0)));
    LumoPHeader hdr = Header(Mode, payload);
    std::vector<uint8_t> wire(payload.size() + kWireSlack);
    for (auto _ : state) {
        // The length goes in as the buffer's room and comes back as the message's length, so it
        // has to be set again before each call.
        uint32_t length = static_cast<uint32_t>(wire.size());
        if (lumop_encode_packet(wire.data(), &length, &hdr, kKey) != LUMOP_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        // Makes the compiler treat the output as used and memory as changed, so it can't drop or
        // merge the encodes.
        benchmark::DoNotOptimize(wire.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}

// Encodes one message before the timed loop, then decodes those same wire bytes in each iteration.
template <uint16_t Mode>
void BM_CodecDecode(benchmark::State& state) {
    std::vector<uint8_t> payload = Payload(static_cast<size_t>(state.range(0)));
    LumoPHeader hdr = Header(Mode, payload);
    std::vector<uint8_t> wire(payload.size() + kWireSlack);
    uint32_t length = static_cast<uint32_t>(wire.size());
    if (lumop_encode_packet(wire.data(), &length, &hdr, kKey) != LUMOP_OK) {
        state.SkipWithError("encode failed");
        return;
    }
    std::vector<uint8_t> out(payload.size());
    // The decoded header brings its own output buffer, with room for exactly the payload, so the
    // source payload is not the target.
    LumoPHeader decoded{};
    decoded.payload = out.data();
    decoded.payload_alloc_size = static_cast<uint32_t>(out.size());
    for (auto _ : state) {
        if (lumop_decode_packet(wire.data(), length, &decoded, kKey) != LUMOP_OK) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}

// The bytes the codec protects: its own header of the message (so the associated data
// and nonce match) and the payload.
struct BareInput {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> header;
    std::vector<uint8_t> iv;
    unsigned long nonce_length;
    int cipher;

    // Takes the header bytes from the codec's own encoder instead of laying them out again here,
    // so a change of the header format reaches the baseline too.
    explicit BareInput(size_t size) : payload(Payload(size)), iv(16) {
        LumoPHeader hdr = Header(LUMOP_SECURITY_ENCRYPT_SIGN, payload);
        // The header encoder checks the size against the whole message's room.
        header.resize(size + kWireSlack);
        if (lumop_encode_header(header.data(), static_cast<uint32_t>(header.size()), &hdr) !=
            LUMOP_OK) {
            // After the clear, the resize below fills the header with zero bytes instead of
            // keeping partial output.
            header.clear();
        }
        // Cuts the buffer to the real header length for these flags. That length is both the size
        // of the associated data and the payload's offset in the wire message.
        header.resize(static_cast<size_t>(
            lumop_header_lookup[lumop_lookup_index(hdr.flags)][LUMOP_COL_HEADER_LENGTH]));
        for (int i = 0; i < 16; ++i) {
            iv[i] = hdr.iv[i];
        }
        // CCM's length field must hold the payload size; the nonce takes the rest.
        unsigned long l = 2;
        // For 1024 bytes, size >> 16 is 0, so l stays 2 and the nonce has 13 bytes; for 1 MiB it
        // is 16, so l becomes 3 and the nonce has 12. The l < 8 test comes first and prevents a
        // shift by 64 bits.
        while (l < 8 && (size >> (8 * l)) != 0) {
            ++l;
        }
        nonce_length = 15 - l;
        // find_cipher only finds registered ciphers, so this comes first. Registering the same
        // cipher again is harmless, which lets each BareInput do it.
        register_cipher(&aes_desc);
        cipher = find_cipher("aes");
    }
};

bool BareCcm(const BareInput& in, const uint8_t* src, uint8_t* dst, int direction,
             uint8_t tag[16]) {
    const unsigned long size = in.payload.size();
    ccm_state ccm;
    unsigned long tag_length = 16;
    // ccm_process takes plain text and cipher text in fixed positions and the direction decides
    // which one it reads. The const_cast therefore lands on the side that is only read.
    uint8_t* plain = direction == CCM_ENCRYPT ? const_cast<uint8_t*>(src) : dst;
    uint8_t* ct = direction == CCM_ENCRYPT ? dst : const_cast<uint8_t*>(src);
    // CCM mixes the lengths into its first block, so they are given before any data, and nonce,
    // associated data and payload must follow in this order. The chain stops at the first step
    // that fails.
    return ccm_init(&ccm, in.cipher, kKey, 16, static_cast<int>(size), 16,
                    static_cast<int>(in.header.size())) == CRYPT_OK &&
           ccm_add_nonce(&ccm, in.iv.data(), in.nonce_length) == CRYPT_OK &&
           ccm_add_aad(&ccm, in.header.data(), in.header.size()) == CRYPT_OK &&
           ccm_process(&ccm, plain, size, ct, direction) == CRYPT_OK &&
           ccm_done(&ccm, tag, &tag_length) == CRYPT_OK;
}

template <int Direction>
void BM_BareCcm(benchmark::State& state) {
    const BareInput in(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> cipher_text(in.payload.size());
    uint8_t tag[16];
    // This first encryption gives the decrypt variant its input and both variants the cipher text
    // to compare with the codec.
    if (!BareCcm(in, in.payload.data(), cipher_text.data(), CCM_ENCRYPT, tag)) {
        state.SkipWithError("ccm failed");
        return;
    }
    // The baseline does the codec's own cryptography: same cipher text, same tag.
    std::vector<uint8_t> payload(in.payload);
    LumoPHeader hdr = Header(LUMOP_SECURITY_ENCRYPT_SIGN, payload);
    std::vector<uint8_t> wire(payload.size() + kWireSlack);
    uint32_t length = static_cast<uint32_t>(wire.size());
    // In the wire message the cipher text starts right after the header, while the tag is read
    // from hdr.tag, which the encoder fills in. A mismatch skips the benchmark, so no speed is
    // reported for different work.
    if (lumop_encode_packet(wire.data(), &length, &hdr, kKey) != LUMOP_OK ||
        !std::equal(cipher_text.begin(), cipher_text.end(), wire.begin() + in.header.size()) ||
        !std::equal(tag, tag + 16, hdr.tag)) {
        state.SkipWithError("the baseline does not match the codec");
        return;
    }
    std::vector<uint8_t> out(in.payload.size());
    // Results go to out in both directions, so cipher_text stays intact as the input of the next
    // decryption.
    const uint8_t* src = Direction == CCM_ENCRYPT ? in.payload.data() : cipher_text.data();
    for (auto _ : state) {
        if (!BareCcm(in, src, out.data(), Direction, tag)) {
            state.SkipWithError("ccm failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}

// CMAC over header and payload, as the signed mode computes it.
void BM_BareOmac(benchmark::State& state) {
    const BareInput in(static_cast<size_t>(state.range(0)));
    // omac_memory takes one contiguous buffer, so header and payload are joined once, outside the
    // timed loop.
    std::vector<uint8_t> message(in.header);
    message.insert(message.end(), in.payload.begin(), in.payload.end());
    for (auto _ : state) {
        uint8_t tag[16];
        unsigned long tag_length = sizeof(tag);
        if (omac_memory(in.cipher, kKey, 16, message.data(), message.size(), tag, &tag_length) !=
            CRYPT_OK) {
            state.SkipWithError("omac failed");
            break;
        }
        benchmark::DoNotOptimize(tag);
    }
    SetCounters(state);
}

// Continues a BENCHMARK(...) registration with its builder calls. The two arguments, 1024 and
// 1048576, arrive as state.range(0).
#define LUMOP_SIZES ->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_CodecEncode<LUMOP_SECURITY_ENCRYPT>) LUMOP_SIZES;
BENCHMARK(BM_CodecEncode<LUMOP_SECURITY_SIGN>) LUMOP_SIZES;
BENCHMARK(BM_CodecEncode<LUMOP_SECURITY_ENCRYPT_SIGN>) LUMOP_SIZES;
BENCHMARK(BM_BareCcm<CCM_ENCRYPT>) LUMOP_SIZES;
BENCHMARK(BM_CodecDecode<LUMOP_SECURITY_ENCRYPT>) LUMOP_SIZES;
BENCHMARK(BM_CodecDecode<LUMOP_SECURITY_SIGN>) LUMOP_SIZES;
BENCHMARK(BM_CodecDecode<LUMOP_SECURITY_ENCRYPT_SIGN>) LUMOP_SIZES;
BENCHMARK(BM_BareCcm<CCM_DECRYPT>) LUMOP_SIZES;
BENCHMARK(BM_BareOmac) LUMOP_SIZES;

}  // namespace

BENCHMARK_MAIN();
