// The codec against an independent encoder and decoder in Python
// (python3-cryptography's AESCCM and CMAC), byte for byte, both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codec_support.h"
#include "consumer_update/lumop_codec.h"

namespace {

using codec_test::Hex;
using codec_test::KeyFor;
using codec_test::Pattern;

// Each case is built as a header and payload, encoded here and by a Python script, and the two
// packets are compared byte for byte. Requests for the script are gathered first, one line each,
// and run in a single Python process whose answers come back in request order, so the checking
// loop must walk cases and answers in step. Packets and plaintexts travel through files in one
// scratch directory, named by case number. A second test alters a packet in each direction and
// expects both decoders to report a tag error.
constexpr uint8_t kResp = 0x10, kHigh = 0x08, kSign = 0x04, kEnc = 0x02, kEsn = 0x01;

// One test packet: five option bits, the payload size, the key to use, and a seed from which the
// other header fields and the payload are derived. The same seed goes to Python in the request.
struct Case {
    uint8_t flags;
    size_t size;
    int key_index;
    int seed;
};

struct Fields {
    LumoPHeader hdr;
    std::vector<uint8_t> payload;
};

// Derives the whole packet from the case, so a failing case can be repeated from its number alone.
// The payload pointer is left zero here, because the Fields object is returned and the caller
// points the header at the payload in its final place.
Fields FieldsFor(const Case& c) {
    Fields f;
    f.payload = Pattern(c.size, c.seed);
    LumoPHeader& h = f.hdr;
    std::memset(&h, 0, sizeof(h));
    // Signing is bit 1 and encryption bit 0 of the mode, so kEnc | kSign gives 3 and kSign alone
    // gives 2. The wire flags have their own bit positions and can't be copied straight across.
    h.flags.security_mode = ((c.flags & kSign) ? 2 : 0) | ((c.flags & kEnc) ? 1 : 0);
    h.flags.high_bandwidth = (c.flags & kHigh) ? 1 : 0;
    h.flags.response_req = (c.flags & kResp) ? 1 : 0;
    h.flags.esn_req = (c.flags & kEsn) ? 1 : 0;
    h.flags.cpu = c.seed & 1;
    h.flags.cpu_key = c.key_index;
    h.service_type = static_cast<uint8_t>(1 + c.seed % 4);
    h.cmd_ver_type = static_cast<uint8_t>(c.seed % 16);
    h.payload_size = static_cast<uint32_t>(c.size);
    h.payload_alloc_size = static_cast<uint32_t>(c.size);
    for (int i = 0; i < 8; ++i) {
        h.esn[i] = static_cast<uint8_t>('0' + (c.seed + i) % 10);
    }
    // Starts near the top of the 32-bit range, so an id handled as a signed number would show up.
    // The seeds used stay far below 256, so the sum never wraps: seed 102 gives 0xFFFFFF66.
    h.msg_id_module = 0xFFFFFF00u + static_cast<uint32_t>(c.seed);
    h.msg_id_server = 2u + static_cast<uint32_t>(c.seed) * 977u;
    // The cast keeps the low byte only: seed 102 gives 306, stored as 50. Python is sent the
    // stored value, so both sides use the same number.
    h.status = static_cast<uint8_t>(c.seed * 3);
    for (int i = 0; i < 16; ++i) {
        h.iv[i] = static_cast<uint8_t>(c.seed * 29 + i * 13);
    }
    return f;
}

uint32_t IvLength(uint8_t f) {
    return (f & kHigh) ? 16 : 8;
}
// A tag is present when the packet is signed or encrypted, and is then as long as the IV for that
// form: 16 bytes with kHigh, 8 without. Plain packets give 0, which the checks below read as no
// tag.
uint32_t TagLength(uint8_t f) {
    return (f & (kEnc | kSign)) ? IvLength(f) : 0;
}
// A response request needs the high-bandwidth form. That rules out 8 of the 32 flag combinations
// for our encoder; those packets are still made by Python and must still decode here.
bool EncoderAccepts(uint8_t f) {
    return !((f & kResp) && !(f & kHigh));
}
// Both bits are needed before the message ids and status travel in the packet; with either one
// clear, the decoded answer shows "-" for them.
bool CarriesIds(uint8_t f) {
    return (f & kHigh) && (f & kResp);
}

std::string EncodeRequest(const Case& c, const Fields& f, const std::string& out) {
    std::ostringstream s;
    const LumoPHeader& h = f.hdr;
    s << "op=encode wire=" << int(c.flags) << " service=" << int(h.service_type)
      << " cmd=" << int(h.cmd_ver_type) << " cpu=" << int(h.flags.cpu) << " idx=" << c.key_index
      << " size=" << c.size << " seed=" << c.seed << " esn=" << Hex(h.esn, 8)
      << " mod=" << h.msg_id_module << " srv=" << h.msg_id_server << " status=" << int(h.status)
      << " iv=" << Hex(h.iv, 16) << " key=" << Hex(KeyFor(c.key_index)) << " out=" << out;
    return s.str();
}

std::string DecodeRequest(int key_index, const std::string& in, const std::string& plain_out) {
    return "op=decode key=" + Hex(KeyFor(key_index)) + " in=" + in + " payload_out=" + plain_out;
}

// Splits a line at whitespace and each token at its first '=', so a value may itself contain '='.
// A token without '=' is dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> ParseAnswer(const std::string& line) {
    std::map<std::string, std::string> m;
    std::istringstream s(line);
    std::string tok;
    while (s >> tok) {
        const size_t eq = tok.find('=');
        if (eq != std::string::npos) {
            m[tok.substr(0, eq)] = tok.substr(eq + 1);
        }
    }
    return m;
}

// All 32 flag combinations at three small sizes give 96 cases, and seven large ones follow. The
// seed doubles as the case number, since it rises by one with each push.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    int seed = 0;
    for (int f = 0; f < 32; ++f) {
        for (size_t size : {size_t{0}, size_t{3}, size_t{1000}}) {
            cases.push_back(Case{static_cast<uint8_t>(f), size, seed % 8, seed});
            ++seed;
        }
    }
    // Every CCM length-field width and both size-field forms at their limits.
    cases.push_back(Case{kEnc | kSign | kEsn, 65535, 1, seed++});
    // 65535 is the largest size that fits in 16 bits, 65536 the first that doesn't, and 16777216
    // (2 to the 24th) the first that needs a fourth byte.
    cases.push_back(Case{kEnc, 65535, 2, seed++});
    cases.push_back(Case{kSign, 65535, 3, seed++});
    cases.push_back(Case{kHigh | kEnc, 65536, 4, seed++});
    cases.push_back(Case{kHigh | kResp | kEsn | kEnc | kSign, 65536, 5, seed++});
    cases.push_back(Case{kHigh | kResp | kEsn | kSign, 65536, 6, seed++});
    cases.push_back(Case{kHigh | kResp | kEsn | kEnc | kSign, 16777216, 7, seed++});
    return cases;
}

class LumopCrossCheck : public testing::Test {
  protected:
    std::vector<std::map<std::string, std::string>> RunPython(
        const std::vector<std::string>& requests) {
        const std::string in = dir_.File("requests.txt");
        const std::string out = dir_.File("answers.txt");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream(in) << [&] {
            std::string all;
            for (const std::string& r : requests) {
                all += r + "\n";
            }
            return all;
        }();
        const int rc = codec_test::RunProgram(
            {"/usr/bin/python3", QUARV_SOURCE_DIR "/tests/consumer_update/lumop_crosscheck.py", in,
             out});
        // A fatal assertion can't be used in a function that returns a value, so a failed run
        // carries on with few or no answers. The callers check the answer count before indexing.
        EXPECT_EQ(rc, 0) << "the Python cross-check failed to run";
        std::vector<std::map<std::string, std::string>> answers;
        std::ifstream a(out);
        std::string line;
        while (std::getline(a, line)) {
            answers.push_back(ParseAnswer(line));
        }
        return answers;
    }

    codec_test::ScratchDir dir_;
};

TEST_F(LumopCrossCheck, BothImplementationsAgreeOnEveryFormAndMode) {
    const std::vector<Case> cases = Cases();
    std::vector<std::string> requests;
    std::vector<Fields> fields;
    std::vector<std::vector<uint8_t>> ours;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        fields.push_back(FieldsFor(c));
        Fields& f = fields.back();
        // An empty vector may return a null data(), so a zero-size case passes some other non-null
        // address. That address and the reference f hold only until the next push_back, and the
        // encoder is called before then.
        f.hdr.payload = f.payload.empty() ? reinterpret_cast<uint8_t*>(&f) : f.payload.data();
        requests.push_back(EncodeRequest(c, f, dir_.File("py" + std::to_string(i))));
        std::vector<uint8_t> wire;
        if (EncoderAccepts(c.flags)) {
            // Leaves 56 bytes beyond the payload for what the packet adds around it. The length
            // goes in as the buffer's capacity and comes back as the packet's real size, to which
            // the buffer is then cut.
            wire.resize(c.size + 56);
            uint32_t length = static_cast<uint32_t>(wire.size());
            // The encoder also fills in the tag of f.hdr, which the checking loop later compares
            // with Python's, so this call must run on the stored header and not on a copy.
            ASSERT_EQ(lumop_encode_packet(wire.data(), &length, &f.hdr, KeyFor(c.key_index).data()),
                      LUMOP_OK)
                << "case " << i;
            wire.resize(length);
            const std::string ours_path = dir_.File("cpp" + std::to_string(i));
            codec_test::WriteFile(ours_path, wire.data(), wire.size());
            requests.push_back(
                DecodeRequest(c.key_index, ours_path, dir_.File("plain" + std::to_string(i))));
        }
        // Pushed for refused forms too, as an empty vector, so that ours[i] keeps matching
        // cases[i].
        ours.push_back(std::move(wire));
    }

    const auto answers = RunPython(requests);
    // Position in the answers, which differs from i: an accepted case uses two answers, encode
    // then decode, and a refused one uses only the encode answer.
    size_t next = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const LumoPHeader& sent = fields[i].hdr;
        SCOPED_TRACE("case " + std::to_string(i) + " flags " + std::to_string(c.flags) + " size " +
                     std::to_string(c.size));
        ASSERT_LT(next, answers.size());
        const auto& enc = answers[next++];
        const std::vector<uint8_t> theirs =
            codec_test::ReadFile(dir_.File("py" + std::to_string(i)));
        const uint32_t taglen = TagLength(c.flags);

        if (EncoderAccepts(c.flags)) {
            EXPECT_TRUE(theirs == ours[i]) << "messages differ";
            EXPECT_EQ(enc.at("tag"), taglen ? Hex(sent.tag, taglen) : "-");

            ASSERT_LT(next, answers.size());
            const auto& dec = answers[next++];
            EXPECT_EQ(dec.at("result"), "ok");
            EXPECT_EQ(dec.at("ver"), "0");
            EXPECT_EQ(dec.at("service"), std::to_string(sent.service_type));
            EXPECT_EQ(dec.at("cmd"), std::to_string(sent.cmd_ver_type));
            EXPECT_EQ(dec.at("cpu"), std::to_string(sent.flags.cpu));
            EXPECT_EQ(dec.at("idx"), std::to_string(c.key_index));
            EXPECT_EQ(dec.at("size"), std::to_string(c.size));
            // Python writes "-" for a field the packet doesn't carry, so these checks also prove
            // that optional fields are absent when their flag is clear.
            EXPECT_EQ(dec.at("esn"), (c.flags & kEsn) ? Hex(sent.esn, 8) : "-");
            EXPECT_EQ(dec.at("mod"),
                      CarriesIds(c.flags) ? std::to_string(sent.msg_id_module) : "-");
            EXPECT_EQ(dec.at("srv"),
                      CarriesIds(c.flags) ? std::to_string(sent.msg_id_server) : "-");
            EXPECT_EQ(dec.at("status"), CarriesIds(c.flags) ? std::to_string(sent.status) : "-");
            EXPECT_EQ(dec.at("iv"), (c.flags & kEnc) ? Hex(sent.iv, IvLength(c.flags)) : "-");
            EXPECT_EQ(dec.at("tag"), taglen ? Hex(sent.tag, taglen) : "-");
            EXPECT_TRUE(codec_test::ReadFile(dir_.File("plain" + std::to_string(i))) ==
                        fields[i].payload)
                << "Python decrypted a different payload";
        }

        // Python's message through our decoder.
        std::vector<uint8_t> plain(c.size + 1);
        LumoPHeader d;
        std::memset(&d, 0, sizeof(d));
        d.payload = plain.data();
        d.payload_alloc_size = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(lumop_decode_packet(theirs.data(), static_cast<uint32_t>(theirs.size()), &d,
                                      KeyFor(c.key_index).data()),
                  LUMOP_OK);
        EXPECT_EQ(d.payload_size, c.size);
        EXPECT_TRUE(codec_test::SameBytes(plain.data(), fields[i].payload.data(), c.size));
        EXPECT_EQ(d.service_type, sent.service_type);
        EXPECT_EQ(d.cmd_ver_type, sent.cmd_ver_type);
        EXPECT_EQ(d.flags.cpu, sent.flags.cpu);
        EXPECT_EQ(d.flags.cpu_key, c.key_index);
        EXPECT_EQ(d.flags.security_mode, sent.flags.security_mode);
        EXPECT_EQ(d.flags.response_req, sent.flags.response_req);
        if (c.flags & kEsn) {
            EXPECT_EQ(0, std::memcmp(d.esn, sent.esn, 8));
        }
        if (CarriesIds(c.flags)) {
            EXPECT_EQ(d.msg_id_module, sent.msg_id_module);
            EXPECT_EQ(d.msg_id_server, sent.msg_id_server);
            EXPECT_EQ(d.status, sent.status);
        } else {
            // The sent id is at least 0xFFFFFF00, so zero here shows that no id was picked up from
            // a packet that has none.
            EXPECT_EQ(d.msg_id_module, 0u);
        }
        if (taglen) {
            EXPECT_EQ(Hex(d.tag, taglen), enc.at("tag"));
        }
    }
    // Answers left over would mean the two loops disagree about how many requests each case makes.
    EXPECT_EQ(next, answers.size());
}

TEST_F(LumopCrossCheck, BothImplementationsRefuseTheOthersTamperedMessages) {
    std::vector<std::string> requests;
    // Every form here is signed. The elements are single bytes, so sizeof(forms) is also their
    // count.
    const uint8_t forms[] = {kSign, kEnc | kSign, kHigh | kResp | kEsn | kSign,
                             kHigh | kResp | kEsn | kEnc | kSign};
    for (size_t i = 0; i < sizeof(forms); ++i) {
        const Case c{forms[i], 100, static_cast<int>(i), 40 + static_cast<int>(i)};
        Fields f = FieldsFor(c);
        f.hdr.payload = f.payload.data();
        std::vector<uint8_t> wire(c.size + 56);
        uint32_t length = static_cast<uint32_t>(wire.size());
        ASSERT_EQ(lumop_encode_packet(wire.data(), &length, &f.hdr, KeyFor(c.key_index).data()),
                  LUMOP_OK);
        wire.resize(length);
        // Flips one bit after encoding. With a 100-byte payload and at most 56 bytes around it,
        // the middle of the packet lies inside the payload.
        wire[length / 2] ^= 0x40;
        const std::string path = dir_.File("tampered" + std::to_string(i));
        codec_test::WriteFile(path, wire.data(), wire.size());
        requests.push_back(DecodeRequest(c.key_index, path, dir_.File("out" + std::to_string(i))));
        // Each form adds its decode request first and its encode request second, so form i has its
        // decode answer at 2 * i.
        requests.push_back(EncodeRequest(c, f, dir_.File("py" + std::to_string(i))));
    }
    const auto answers = RunPython(requests);
    ASSERT_EQ(answers.size(), 2 * sizeof(forms));
    for (size_t i = 0; i < sizeof(forms); ++i) {
        EXPECT_EQ(answers[2 * i].at("result"), "badtag") << "form " << int(forms[i]);
        std::vector<uint8_t> theirs = codec_test::ReadFile(dir_.File("py" + std::to_string(i)));
        // The other direction: Python's intact packet gets one bit changed in its last byte, and
        // our decoder, given the right key, must refuse it.
        theirs[theirs.size() - 1] ^= 0x01;
        std::vector<uint8_t> plain(101);
        LumoPHeader d;
        std::memset(&d, 0, sizeof(d));
        d.payload = plain.data();
        d.payload_alloc_size = 101;
        EXPECT_EQ(lumop_decode_packet(theirs.data(), static_cast<uint32_t>(theirs.size()), &d,
                                      KeyFor(static_cast<int>(i)).data()),
                  LUMOP_TAG_MISMATCH)
            << "form " << int(forms[i]);
    }
}

}  // namespace
