// Status messages to the cloud: the JSON text written, its signed binary form
// decoded again with the unit's key, the base64 file read back with the base64
// tool, consecutive status ids, and failures that post nothing.
#include "install/sequence/cloud_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "consumer_update/lumop_codec.h"
#include "frame/ovra_globals.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"
#include "vehicle_data/ovra_dps.h"

namespace {

using qel_test::ReadFile;
using qel_test::WriteFile;

// Exactly eight characters: SetUp stores them without the terminating zero, and the header check
// compares the same eight bytes.
const char kEsn[] = "ESN00042";

// Gives each key item its own sixteen bytes: item 1 holds 16 to 31 and item 7 holds 112 to 127. No
// two items share a byte, so decoding with another item's key works on wholly different bytes.
uint8_t KeyByte(uint32_t item, int i) {
    return static_cast<uint8_t>(item * 16 + i);
}

// Callers read the text from payload. The pointer hdr.payload is set to a buffer local to
// DecodeBase64File and must not be followed after that function returns.
struct Decoded {
    LumoPHeader hdr{};
    std::string payload;
};

// Reads the base64 file with the base64 tool and decodes the message with the
// key its header names.
Decoded DecodeBase64File() {
    std::string wire;
    EXPECT_EQ(qel_test::Run({"base64", "-d", OVRA_BASE64_CLOUD_MSG_FILE}, &wire), 0);
    Decoded d;
    const auto* msg = reinterpret_cast<const uint8_t*>(wire.data());
    // The header is decoded first and without a key, because it tells which key the rest of the
    // message needs.
    EXPECT_EQ(lumop_decode_header(msg, static_cast<uint32_t>(wire.size()), &d.hdr), 0u);
    uint8_t key[16];
    // The header counts keys from 0 and the store counts items from 1, so cpu_key 6 means item 7,
    // the last one SetUp writes.
    const uint32_t item = d.hdr.flags.cpu_key + 1u;
    for (int i = 0; i < 16; ++i) {
        key[i] = KeyByte(item, i);
    }
    // One byte larger than the whole message, so the buffer is not empty even when the tool
    // returned nothing.
    std::vector<uint8_t> payload(wire.size() + 1);
    // The packet decoder takes the output buffer and its size through the header, so both must be
    // set before the call. Afterwards payload_size tells how much of the buffer is text.
    d.hdr.payload = payload.data();
    d.hdr.payload_alloc_size = static_cast<uint32_t>(payload.size());
    EXPECT_EQ(lumop_decode_packet(msg, static_cast<uint32_t>(wire.size()), &d.hdr, key), 0u);
    d.payload.assign(reinterpret_cast<const char*>(payload.data()), d.hdr.payload_size);
    return d;
}

class CloudStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        install_test::MakeUnitFolders();
        // All seven items get a key, so the test can decode with whichever of them the encoder
        // chose.
        for (uint32_t item = 1; item <= 7; ++item) {
            uint8_t key[16];
            for (int i = 0; i < 16; ++i) {
                key[i] = KeyByte(item, i);
            }
            ASSERT_EQ(ovra_dps_write_item(item, key, sizeof(key)), 0);
        }
        ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>(kEsn), 8), 0);
    }
    // Takes the part of the medium: posted collects the paths handed over, and post_result is what
    // posting returns.
    install_test::MediumInstaller installer_{OVRA_UPDATE_WIFI_CONSUMER};
};

TEST_F(CloudStatus, ProgressIsWrittenSignedEncodedAndHandedToTheInstaller) {
    // This global supplies the "value" of the progress text, so it must be set before the call.
    t_ConsCurrentStatus = 66;
    ASSERT_EQ(SendStatusMsgToCloud(&installer_, OVRA_CLOUD_STATUS_INSTALL_PROGRESS), 0);
    EXPECT_EQ(ReadFile(OVRA_CLOUD_MSG_FILE), "{\"type\":0,\"id\":3,\"value\":66}\n");
    // The installer is handed the path of the binary form; the base64 file is written beside it
    // and read separately below.
    EXPECT_EQ(installer_.posted, std::vector<std::string>{OVRA_LUMOP_CLOUD_MSG_FILE});
    const Decoded first = DecodeBase64File();
    EXPECT_EQ(first.payload, "{\"type\":0,\"id\":3,\"value\":66}\n");
    EXPECT_EQ(first.hdr.flags.security_mode, LUMOP_SECURITY_SIGN);
    EXPECT_EQ(first.hdr.flags.high_bandwidth, 1);
    EXPECT_EQ(first.hdr.flags.response_req, 1);
    EXPECT_EQ(first.hdr.flags.esn_req, 1);
    EXPECT_EQ(first.hdr.flags.cpu, 1);
    EXPECT_LE(first.hdr.flags.cpu_key, 6);
    EXPECT_EQ(first.hdr.service_type, 4);
    EXPECT_EQ(first.hdr.cmd_ver_type, 6);
    EXPECT_EQ(first.hdr.status, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.hdr.esn), 8), kEsn);

    // The next message overwrites both files and carries the next module id.
    t_ConsCurrentStatus = 100;
    ASSERT_EQ(SendStatusMsgToCloud(&installer_, OVRA_CLOUD_STATUS_INSTALL_PROGRESS), 0);
    EXPECT_EQ(ReadFile(OVRA_CLOUD_MSG_FILE), "{\"type\":0,\"id\":3,\"value\":100}\n");
    const Decoded second = DecodeBase64File();
    EXPECT_EQ(second.payload, "{\"type\":0,\"id\":3,\"value\":100}\n");
    EXPECT_EQ(second.hdr.msg_id_module, first.hdr.msg_id_module + 1);
    EXPECT_EQ(second.hdr.msg_id_server, first.hdr.msg_id_server);
}

TEST_F(CloudStatus, EveryFixedTextIsSentAsWritten) {
    // The index is the status number passed to SendStatusMsgToCloud. Entry 2 has no fixed text to
    // compare and is skipped.
    const char* const texts[] = {
        R"({"type":1,"id":100})",
        R"({"type":0,"id":1,"value":20})",
        nullptr,
        R"({"type":1,"id":104,"value":3})",
        R"({"type":1,"id":110})",
        R"({"type":0,"id":2})",
        R"({"type":0,"id":4})",
        R"({"type":1,"id":105})",
    };
    for (int i = 0; i < 8; ++i) {
        if (texts[i] == nullptr) {
            continue;
        }
        SCOPED_TRACE(i);
        ASSERT_EQ(SendStatusMsgToCloud(&installer_, i), 0);
        EXPECT_EQ(DecodeBase64File().payload, std::string(texts[i]) + "\n");
    }
    // One past the last number in the table: an unknown status is refused.
    EXPECT_EQ(SendStatusMsgToCloud(&installer_, 8), -2);
}

TEST_F(CloudStatus, FailuresPostNothingAndLeaveTheLastMessage) {
    // A good message first, so that there is a last one to compare with after each failure.
    ASSERT_EQ(SendStatusMsgToCloud(&installer_, OVRA_CLOUD_STATUS_ALL_COPIED), 0);
    const std::string last = ReadFile(OVRA_BASE64_CLOUD_MSG_FILE);
    installer_.posted.clear();

    // No key store: the encoding fails.
    std::filesystem::rename("/dev/hd0", "/dev/hd0.away");
    EXPECT_EQ(SendStatusMsgToCloud(&installer_, OVRA_CLOUD_STATUS_INSTALLED), -2);
    std::filesystem::rename("/dev/hd0.away", "/dev/hd0");
    EXPECT_EQ(ReadFile(OVRA_BASE64_CLOUD_MSG_FILE), last);

    // The text can't be written: nothing encoded, nothing posted.
    std::filesystem::remove(OVRA_CLOUD_MSG_FILE);
    // A directory under the file's name makes opening it for writing fail whatever the permissions
    // of the user running the test.
    std::filesystem::create_directory(OVRA_CLOUD_MSG_FILE);
    EXPECT_EQ(SendStatusMsgToCloud(&installer_, OVRA_CLOUD_STATUS_INSTALLED), -2);
    EXPECT_EQ(ReadFile(OVRA_BASE64_CLOUD_MSG_FILE), last);
    std::filesystem::remove(OVRA_CLOUD_MSG_FILE);
    EXPECT_TRUE(installer_.posted.empty());

    // The installer refuses the message.
    installer_.post_result = -2;
    EXPECT_EQ(SendStatusMsgToCloud(&installer_, OVRA_CLOUD_STATUS_INSTALLED), -2);
    // The path was offered once and not again after the refusal.
    EXPECT_EQ(installer_.posted.size(), 1u);
}

TEST_F(CloudStatus, AnEmptyStatusFileIsStillEncoded) {
    WriteFile(OVRA_CLOUD_MSG_FILE, "");
    HeapBuffer out;
    uint32_t length = 0;
    // Calls the encoding step alone, on whatever the status file holds. An empty file still gives
    // a message with a header and a payload of size 0.
    ASSERT_EQ(Encode_cloud_msg_to_lumoP(&installer_, out, length), 0);
    ASSERT_FALSE(out.empty());
    LumoPHeader hdr{};
    EXPECT_EQ(lumop_decode_header(out.data(), length, &hdr), 0u);
    EXPECT_EQ(hdr.payload_size, 0u);

    std::filesystem::remove(OVRA_CLOUD_MSG_FILE);
    // A missing file, unlike an empty one, is an error.
    EXPECT_EQ(Encode_cloud_msg_to_lumoP(&installer_, out, length), -2);
}

}  // namespace
