// Helpers of the consumer update's tests: the unit's device keys and ESN in its
// provisioning store, the cache folders, and the packets of a reply built by
// the fake cloud's builder.
#pragma once

#include <string>
#include <vector>

#include "consumer_update/cloud/reply_packet.h"
#include "tools/cloud/cloud_reply.h"

namespace cu_test {

inline constexpr const char* kEsn = "ESN12345";

// Writes eight device keys (different per key and byte) and the ESN with the
// store's own writer; the builder reads them back from the device.
void WriteUnitKeys();
// The cache folders program entry makes, emptied.
void FreshCache();
// The hooks of the decoder with the codec's header check and the store's keys.
CloudPacketHooks UnitHooks();
// The packet texts of the reply the builder makes of `packets`.
std::vector<std::string> PacketTexts(const std::vector<quarv_cloud::ReplyPacket>& packets);
// The decoding of a reply of one packet.
CloudPacket DecodeOne(const quarv_cloud::ReplyPacket& packet);

// With the given security mode, key index, or tampered payload.
quarv_cloud::ReplyPacket Secured(quarv_cloud::ReplyPacket p, int security);
quarv_cloud::ReplyPacket Keyed(quarv_cloud::ReplyPacket p, int key);
quarv_cloud::ReplyPacket Tampered(quarv_cloud::ReplyPacket p);

}  // namespace cu_test
