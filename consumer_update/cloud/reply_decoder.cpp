// The decoding of a cloud reply, shared by both variants: the packets are
// decoded in memory, acted on one by one, and the reply's outcome is decided
// once after the last one.
#include <mutex>
#include <string>
#include <vector>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/consumer_update.h"
#include "consumer_update/cloud/reply_json.h"
#include "consumer_update/lumop_ids.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/package_hash.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"
#include "platform/unit_control.h"
#include "vehicle_data/snapshot/dil_files.h"

namespace {

// Debug zone of the consumer update: the headers of received messages.
constexpr uint32_t KX_ZONE_CU_DEBUG = 28;

// Called for an empty packet, a busy code and a down code, so that the next vehicle log goes out
// under ids that have moved on.
void AdvanceVehicleLogIds() {
    const OVRA_LumoPIds ids = OVRA_Advance_LumoP_IDs(kLumoPIdsVehicleLog);
    KXLOG_INFO("SWHOOK:: Incremented Module ID = %u\t Server ID = %u", ids.module_id,
               ids.server_id);
}

// The presence check answers 0 for a file that exists, so the removal runs on 0 and an absent file
// is passed over.
void RemoveIfPresent(const char* path) {
    if (OVRA_IsFilePresent(path) == 0) {
        OVRA_Remove_SingleFile(path);
    }
}

}  // namespace

void ConsumerUpdate::ovra_print_LumoPinfo(const LumoPHeader& h) {
    KXLOG(KX_ZONE_CU_DEBUG, "protocol_version = %u",
          static_cast<unsigned>(h.flags.protocol_version));
    KXLOG(KX_ZONE_CU_DEBUG, "response_req = %u", static_cast<unsigned>(h.flags.response_req));
    KXLOG(KX_ZONE_CU_DEBUG, "security_mode = %u", static_cast<unsigned>(h.flags.security_mode));
    KXLOG(KX_ZONE_CU_DEBUG, "high_bandwidth = %u", static_cast<unsigned>(h.flags.high_bandwidth));
    KXLOG(KX_ZONE_CU_DEBUG, "esn_req = %u", static_cast<unsigned>(h.flags.esn_req));
    KXLOG(KX_ZONE_CU_DEBUG, "cpu_key = %u", static_cast<unsigned>(h.flags.cpu_key));
    KXLOG(KX_ZONE_CU_DEBUG, "msg_id_module = %u", h.msg_id_module);
    KXLOG(KX_ZONE_CU_DEBUG, "payload_size = %u", h.payload_size);
    KXLOG(KX_ZONE_CU_DEBUG, "cmd_ver_type = %u", static_cast<unsigned>(h.cmd_ver_type));
    KXLOG(KX_ZONE_CU_DEBUG, "service_type = %u", static_cast<unsigned>(h.service_type));
    if (h.flags.high_bandwidth) {
        KXLOG(KX_ZONE_CU_DEBUG, "status = %u", static_cast<unsigned>(h.status));
    }
}

// Compares the hash of the freshly written ODL with that of the one in force and prepares the
// files for the answer. It does not put the new ODL in place: StoreOdl does that afterwards with
// its rename.
int ConsumerUpdate::CheckIsNewODL() {
    KXLOG_ENTER();
    // StoreOdl already holds this mutex when it calls here, which works because it is recursive;
    // locking again covers a direct call.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    int isNew = 1;
    if (OVRA_IsFilePresent(kCuOdlFile) != 0) {
        KXLOG_INFO("Earlier ODL from TRELL is not present");
        // With no earlier ODL there is nothing to compare, so the answer stays 1 and a log left
        // from before goes as well.
        RemoveIfPresent(kDilLogFile);
    } else if (OVRA_Compare_Hash_Value(OVRA_Calculate_Hash_Value(kCuOdlFile),
                                       OVRA_Calculate_Hash_Value(kCuOdlNewFile)) == 0) {
        KXLOG_INFO("Old & New ODL are same");
        // The new copy is dropped while the ODL in force and the log file stay, and the 0 tells
        // StoreOdl to skip its rename.
        RemoveIfPresent(kCuOdlNewFile);
        isNew = 0;
    } else {
        // The new ODL is renamed over the old one: no moment without an ODL.
        KXLOG_INFO("Old & New ODL are different");
        RemoveIfPresent(kDilLogFile);
    }
    KXLOG_EXIT();
    return isNew;
}

int ConsumerUpdate::OVRA_Write_BOM(const std::string& manifest) {
    KXLOG_ENTER();
    // The old manifest goes before the new one is written, so a failure further down leaves no
    // manifest at all instead of an outdated one that could pass for this reply's.
    RemoveIfPresent(kCuManifestFile);
    int result = -2;
    // Each step reaches the device through its own file and folder: no flush
    // of every file system is needed on top.
    if (qel::WriteFileDurable(kCuManifestTempFile, manifest) != 0) {
        KXLOG_ERR("File %s couldn't be open for writing", kCuManifestTempFile);
        RemoveIfPresent(kCuManifestTempFile);
    } else if (qel::RenameDurable(kCuManifestTempFile, kCuManifestFile) != 0) {
        KXLOG_ERR("BOM Error: Couldn't rename %s as %s", kCuManifestTempFile, kCuManifestFile);
        RemoveIfPresent(kCuManifestTempFile);
    } else {
        KXLOG_INFO("BOM Creation Success: renamed %s as %s", kCuManifestTempFile, kCuManifestFile);
        // The "not complete" mark goes only once the manifest stands under its final name; a
        // failed write or rename leaves the mark as it was.
        ovra_clear_cu_notcomplete();
        result = 0;
    }
    KXLOG_EXIT();
    return result;
}

// Writes the ODL beside the one in force first, so that CheckIsNewODL has two files to compare and
// a failed write leaves the ODL in force untouched.
int ConsumerUpdate::StoreOdl(std::string_view odl) {
    if (qel::WriteFileDurable(kCuOdlNewFile, std::string(odl)) != 0) {
        KXLOG_ERR("Unable to open file %s for writing..returning error !!!!\n", kCuOdlNewFile);
        RemoveIfPresent(kCuOdlNewFile);
        return -2;
    }
    // One hold of the lock spans the comparison, the rename and the removal of the posted body, so
    // another holder of the mutex can't see the files halfway through the change.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    if (CheckIsNewODL() == 0) {
        KXLOG_INFO("ODL is same, so using the earlier ODL");
    } else if (qel::RenameDurable(kCuOdlNewFile, kCuOdlFile) == 0) {
        KXLOG_INFO("ODL Creation Success: renamed %s as %s", kCuOdlNewFile, kCuOdlFile);
    } else {
        KXLOG_ERR("ODL Error: Couldn't rename %s as %s", kCuOdlNewFile, kCuOdlFile);
    }
    // The posted log belongs to the ODL before this one.
    RemoveIfPresent(kDilBodyFile);
    return 0;
}

// Hands the ids the cloud lists to the id store. Only an entry of the vehicle-log service asks for
// a repost: a list with one entry for the log and one for the replies updates both id sets and
// sets the repost mark once, while a list with the replies entry alone sends nothing again.
void ConsumerUpdate::TakeOverIds(const CloudPacket& packet, ReplyVerdict& verdict) {
    KXLOG_INFO("Replay attack detected\n");
    for (const CloudIdEntry& e : packet.ids) {
        const bool listed = e.service == kCloudServiceVehicleLog ||
                            e.service == kCloudServiceReplies || e.service == kCloudServiceOther;
        if (listed) {
            KXLOG_INFO("Message out of order - Service type[%u]: Mod_ID = %u Server ID =%u\n",
                       static_cast<unsigned>(e.service), e.module_id, e.server_id);
        }
        // The ids must be taken over before Conclude runs, because the repost encodes the log
        // under the ids current at that time. kCloudServiceOther is only logged.
        if (e.service == kCloudServiceVehicleLog) {
            OVRA_Incrmnt_LumoP_ModID_SerVerID(e.module_id, e.server_id, kLumoPIdsVehicleLog);
            verdict.AskRepost();
        } else if (e.service == kCloudServiceReplies) {
            OVRA_Incrmnt_LumoP_ModID_SerVerID(e.module_id, e.server_id, kLumoPIdsStatus);
        }
    }
}

// Translates a status code into marks on the verdict; nothing is sent from here, since later
// packets of the same reply can still change the outcome.
void ConsumerUpdate::ActOnStatus(const CloudPacket& packet, ReplyVerdict& verdict) {
    const uint8_t status = packet.header.status;
    KXLOG_INFO("SWHOOK:: Status code = %x", static_cast<unsigned>(status));
    switch (status) {
        case kCloudStatusBusy:
            KXLOG_INFO("SWHOOK:: Service Busy message is received, re-trying");
            // The ids advance now, so the repost that Conclude may start no longer uses those of
            // the log just answered.
            AdvanceVehicleLogIds();
            verdict.Busy();
            break;
        case kCloudStatusDown:
            AdvanceVehicleLogIds();
            KXLOG_INFO("SWHOOK:: Service Down message is received");
            verdict.Down();
            break;
        // This code and the cases below it leave the verdict alone, so a reply that carries
        // nothing else ends as kFailed.
        case kCloudStatusInvalidSecurity:
            KXLOG_INFO("SWHOOK:: Invalid Security Type message is received");
            break;
        case kCloudStatusError:
            KXLOG_INFO("SWHOOK:: Service Error message is received");
            break;
        default:
            KXLOG_INFO("SWHOOK:: Other Status is received");
            break;
    }
}

// Works in three stages that follow how far the decoding got: kinds without an accepted header,
// then kinds that failed before the codec ran, then the results of the codec. The order matters
// because the header is printed only after the first stage has returned for packets whose header
// can't be relied on.
void ConsumerUpdate::ActOnPacket(size_t index, const CloudPacket& packet, ReplyVerdict& verdict) {
    const LumoPHeader& h = packet.header;
    switch (packet.kind) {
        case CloudPacketKind::kEmpty:
            KXLOG_ERR("SWHOOK:: LumoP empty packet is received");
            AdvanceVehicleLogIds();
            verdict.Stop(true);
            return;
        // Not a stop: the packet leaves no mark and the loop in DecodeCloudReply goes on with the
        // next one.
        case CloudPacketKind::kNotBase64:
            KXLOG_ERR("SWHOOK:: LumoP packet %zu holds no base64 message, skipped", index + 1);
            return;
        case CloudPacketKind::kHeaderRefused:
            verdict.Stop(true);
            return;
        default:
            break;
    }
    ovra_print_LumoPinfo(h);
    switch (packet.kind) {
        case CloudPacketKind::kNoPayload:
            KXLOG_ERR("Lumop payload size = %u", h.payload_size);
            verdict.Stop(true);
            return;
        // The cause lies in the unit and not in the cloud's answer, so the stop counts as a failed
        // exchange and not as "no update".
        case CloudPacketKind::kNoKey:
            KXLOG_ERR("SWHOOK:: Error in reading Security Key from DPS");
            verdict.Stop(false);
            return;
        default:
            break;
    }
    // cpu_key counts from 0 and the store items from 1: a cpu_key of 2 reads item 3, the same sum
    // DecodeInto passes to readKey.
    KXLOG_INFO("CCPU Key @offset %u from DPS = %u", static_cast<unsigned>(h.flags.cpu_key),
               h.flags.cpu_key + 1u);
    // A codec error does not always end the reply: DecodeInto gives kRefused for the log and
    // replies services, which stops below, but kOther for the rest, which is only logged.
    if (packet.codecResult != LUMOP_OK) {
        KXLOG_ERR("lumop_decode_packet: Error value %x", packet.codecResult);
    }
    switch (packet.kind) {
        case CloudPacketKind::kRefused:
            KXLOG_ERR("SWHOOK: Error in decoding Lumop Packet [error code %u]", packet.codecResult);
            verdict.Stop(true);
            break;
        case CloudPacketKind::kIdList:
            TakeOverIds(packet, verdict);
            break;
        case CloudPacketKind::kStatus:
            ActOnStatus(packet, verdict);
            break;
        // The content decoded correctly but lacks the protection its kind demands, so it is never
        // written to a file and the reply stops as "no update".
        case CloudPacketKind::kInsecureOdl:
            KXLOG_INFO("SWHOOK:: Message with BOM/ODL detected\n");
            KXLOG_ERR(
                "SWHOOK:: LumoP packet [ODL] doesn't follow the security criteria. Can't proceed "
                "with CU");
            verdict.Stop(true);
            break;
        case CloudPacketKind::kInsecureManifest:
            KXLOG_INFO("SWHOOK:: Message with BOM/ODL detected\n");
            KXLOG_ERR(
                "SWHOOK:: LumoP packet [ODL/BOM] doesn't follow the security criteria. Can't "
                "proceed with CU");
            verdict.Stop(true);
            break;
        case CloudPacketKind::kOdl:
            KXLOG_INFO("SWHOOK:: Message with BOM/ODL detected\n");
            if (StoreOdl(packet.Content()) == 0) {
                verdict.OdlStored();
            } else {
                verdict.Stop(false);
            }
            break;
        // A stored manifest does not stop the loop; later packets are still acted on, yet Decide
        // puts the manifest before whatever they add.
        case CloudPacketKind::kManifest:
            KXLOG_INFO("SWHOOK:: Message with BOM/ODL detected\n");
            if (OVRA_Write_BOM(std::string(packet.Content())) == 0) {
                verdict.ManifestStored();
            } else {
                verdict.Stop(false);
            }
            break;
        default:
            KXLOG_INFO(
                "SWHOOK:: LumoP packet %zu (service %u, command %u) carries nothing to act on",
                index + 1, static_cast<unsigned>(h.service_type),
                static_cast<unsigned>(h.cmd_ver_type));
            break;
    }
}

// Runs once per reply, after the last packet, and carries out what the verdict decided. kManifest
// and kFailed pass through without an action, as the caller deals with them.
ReplyOutcome ConsumerUpdate::Conclude(void* app, const ReplyVerdict& verdict) {
    ReplyOutcome outcome = verdict.Decide(reposts_);
    if (outcome == ReplyOutcome::kFailed && verdict.AsksRepost()) {
        KXLOG_ERR("SWHOOK:: The log was sent again %d times in this exchange, no more", reposts_);
    }
    KXLOG_INFO("SWHOOK:: Outcome of the cloud's reply: %s", OVRA_ReplyOutcomeName(outcome));
    if (outcome == ReplyOutcome::kRepost) {
        // Counted before the attempt, so a repost that fails to start uses up one too. With the
        // limit of 3, a count of 2 still allows a repost and becomes 3; the next reply that asks
        // again ends as kFailed. BeginExchange sets the count back to 0.
        ++reposts_;
        // The override of the variant sends the request to its own thread; a non-zero status means
        // no further message will carry the exchange on, so the caller has to end it.
        if (OVRA_Lumo_RepostDIL2Cloud(app) != 0) {
            outcome = ReplyOutcome::kFailed;
        }
    } else if (outcome == ReplyOutcome::kNoUpdate) {
        if (verdict.OdlOnly()) {
            KXLOG_INFO("SWHOOK:: Only ODL is available and there is no software update");
        }
        if (OVRA_CU_Noupdate(app) != 0) {
            outcome = ReplyOutcome::kFailed;
        }
    }
    return outcome;
}

// Reads and splits the whole reply before it acts on the first packet, so an unreadable file or a
// wrong JSON shape changes no ids and stores nothing.
ReplyOutcome ConsumerUpdate::DecodeCloudReply(void* app, const char* replyFile) {
    KXLOG_ENTER();
    std::string text;
    if (replyFile == nullptr || !qel::ReadRegularFile(replyFile, kCuMaxReplyBytes, text)) {
        KXLOG_ERR("LUMOP Packet downloaded is not found in the path %s\n",
                  replyFile != nullptr ? replyFile : "(none)");
        KXLOG_EXIT();
        return ReplyOutcome::kFailed;
    }
    std::vector<std::string> packets;
    if (!OVRA_SplitCloudReply(text, &packets)) {
        KXLOG_ERR("SWHOOK:: The reply of %zu bytes is not {\"data\":[strings]}", text.size());
        KXLOG_EXIT();
        return ReplyOutcome::kFailed;
    }
    text.clear();
    // The count may be 0: {"data":[]} has the right shape, the loop below does not run, and the
    // unmarked verdict gives kFailed.
    KXLOG_INFO("Number of packets received in message from server is %zu", packets.size());
    CloudPacketHooks hooks;
    // The check is virtual, so a variant can put its own in place. Its 0 for "accepted" becomes
    // true here, and the cast is needed because the member takes a non-const pointer.
    hooks.checkHeader = [this](const uint8_t* message, uint32_t length, LumoPHeader* header) {
        return ovra_decode_header(const_cast<uint8_t*>(message), length, 0, header) == 0;
    };
    hooks.readKey = &OVRA_ReadCloudKey;
    ReplyVerdict verdict;
    // Each packet is decoded and acted on before the next is touched. If the second of three stops
    // the reply, what the first stored or took over remains and the third is never decoded.
    for (size_t i = 0; i < packets.size() && !verdict.Stopped(); ++i) {
        const CloudPacket packet = OVRA_DecodeCloudPacket(packets[i], hooks);
        ActOnPacket(i, packet, verdict);
    }
    // Every change of the reply has reached the device with its own step.
    const ReplyOutcome outcome = Conclude(app, verdict);
    KXLOG_EXIT();
    return outcome;
}

int ConsumerUpdate::Base64_Decode_ODL(void* app, const char* replyFile) {
    return DecodeCloudReply(app, replyFile) == ReplyOutcome::kFailed ? -2 : 0;
}
