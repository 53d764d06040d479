/*
 * Gives the test unit a known identity and takes reply packets from the builder to the decoder.
 * DecodeOne sends a packet through PacketTexts, which builds and splits the reply, and decodes the
 * text with UnitHooks. Those hooks read keys from the store, so WriteUnitKeys goes before any
 * decoding that needs one.
 */
#include "tests/consumer_update/cloud_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "consumer_update/cloud/consumer_update.h"
#include "consumer_update/cloud/reply_json.h"
#include "frame/util/ovra_cache_paths.h"
#include "vehicle_data/ovra_dps.h"

namespace cu_test {

void WriteUnitKeys() {
    for (uint32_t item = DPS_ITEM_DEVICE_KEY_1; item <= DPS_ITEM_DEVICE_KEY_8; ++item) {
        uint8_t key[16];
        for (int i = 0; i < 16; ++i) {
            // Neighbouring keys differ by 29 in each byte; the first and eighth differ by 203,
            // still under 256, so no two keys share a byte at the same position.
            key[i] = static_cast<uint8_t>(item * 29 + i * 7 + 1);
        }
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(ovra_dps_write_item(item, key, sizeof(key)), 0);
    }
    ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>(kEsn), 8), 0);
}

void FreshCache() {
    namespace fs = std::filesystem;
    for (const char* dir : {OVRA_CACHE_DIR, OVRA_INSTALL_CACHE_DIR}) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::create_directories(dir);
    }
}

CloudPacketHooks UnitHooks() {
    CloudPacketHooks hooks;
    hooks.checkHeader = [](const uint8_t* message, uint32_t length, LumoPHeader* header) {
        return lumop_decode_header(message, length, header) == LUMOP_OK;
    };
    hooks.readKey = &OVRA_ReadCloudKey;
    return hooks;
}

std::vector<std::string> PacketTexts(const std::vector<quarv_cloud::ReplyPacket>& packets) {
    std::vector<std::string> texts;
    EXPECT_TRUE(OVRA_SplitCloudReply(quarv_cloud::BuildReply(packets), &texts));
    return texts;
}

CloudPacket DecodeOne(const quarv_cloud::ReplyPacket& packet) {
    const std::vector<std::string> texts = PacketTexts({packet});
    EXPECT_EQ(texts.size(), 1u);
    // With no text split out, the empty string avoids indexing an empty vector after the count has
    // already failed.
    return OVRA_DecodeCloudPacket(texts.empty() ? "" : texts[0], UnitHooks());
}

quarv_cloud::ReplyPacket Secured(quarv_cloud::ReplyPacket p, int security) {
    p.security = security;
    return p;
}

quarv_cloud::ReplyPacket Keyed(quarv_cloud::ReplyPacket p, int key) {
    p.key = key;
    return p;
}

quarv_cloud::ReplyPacket Tampered(quarv_cloud::ReplyPacket p) {
    p.tamper = true;
    return p;
}

}  // namespace cu_test
