/*
 * Runs the consumer update over Wi-Fi in rounds with the cloud: build the URL, post the JSON log,
 * decode the reply file and act on the outcome. The URL and the log body travel through shared
 * globals, so OVRA_Create_URL and OVRA_LoadJsonBody must have run before a transfer picks them up.
 * Round ties the steps together for the update request and the reply-attack handler, while the
 * post-installation upload goes its own way and keeps no reply.
 */
#include "consumer_update/cloud/wifi_consumer_update.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/cloud_url.h"
#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/kxlog.h"
#include "platform/read_file.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"

namespace {

// The line reader's buffer of the address file: at most 149 characters.
constexpr size_t kAddressLineChars = 149;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

int TellWifiService() {
    const int rc =
        OVRA_SendMcMsg(OVRA_MSGQ_WIFI, kOvraMainQueue, OVRA_WIFI_DIL_UPLOADED, 0, nullptr);
    if (rc != 0) {
        KXLOG_ERR("Error in sending OVRA_WIFI_DIL_UPLOADED to WIFI_MID");
    } else {
        KXLOG_INFO("SWHOOK:: Sent OVRA_WIFI_DIL_UPLOADED to WIFI_MID");
    }
    return rc;
}

// Removes the log's upload body if it is still the one that was posted: a log
// built meanwhile waits for its own upload.
void RemovePostedBody(const std::string& posted) {
    // Held from the read to the removal, so that code taking the same mutex can't replace the body
    // between the comparison and the delete.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    std::string now;
    // The limit is one byte above the posted text: after a post of 100 bytes at most 101 are asked
    // for, so a longer file that merely starts with the same text can't compare equal.
    if (qel::ReadRegularFile(kDilBodyFile, posted.size() + 1, now) && now == posted) {
        OVRA_Remove_SingleFile(kDilBodyFile);
    }
}

// The first line of the address file, without its line end and blanks; none
// when the file holds no line (logged).
std::optional<std::string> ReadAddressLine() {
    if (OVRA_IsFilePresent(kCuAddressFile) != 0) {
        KXLOG_ERR("No config file for WCU is found, exiting WCU update");
        return std::nullopt;
    }
    std::unique_ptr<FILE, FileClose> file(std::fopen(kCuAddressFile, "r"));
    char line[kAddressLineChars + 1] = {};
    if (!file) {
        KXLOG_ERR("Error in opening file:%s\n", kCuAddressFile);
        return std::nullopt;
    }
    // fgets stores at most 149 characters and the terminator; a longer line is cut there, not
    // refused. An empty file gives null and so no address.
    if (std::fgets(line, sizeof(line), file.get()) == nullptr) {
        KXLOG_ERR("End of file reached while reading the server ip");
        return std::nullopt;
    }
    return OVRA_TrimConfigLine(line);
}

}  // namespace

int WifiConsumerUpdate::OVRA_Create_URL() {
    KXLOG_ENTER();
    // Without a usable address the scheme alone stands, and nothing is posted.
    std::string url = "http://";
    const std::optional<std::string> address = ReadAddressLine();
    int result = -2;
    if (address && !OVRA_IsValidCloudAddress(*address)) {
        KXLOG_ERR("SWHOOK:: The cloud address in %s is not usable", kCuAddressFile);
    } else if (address) {
        url = OVRA_BuildCloudUrl(*address);
        KXLOG_INFO("Consumer Update URL is %s \n", url.c_str());
        result = 0;
    }
    // Set on failure too, which overwrites the URL of an earlier round; a caller must therefore
    // test the result before it posts.
    OVRA_SetConsumerUpdateUrl(url);
    KXLOG_EXIT();
    return result;
}

int WifiConsumerUpdate::OVRA_Post_DIL_Receive_Packet() {
    KXLOG_ENTER();
    if (!OVRA_LoadJsonBody()) {
        KXLOG_ERR("Error: No JSON message file %s. Unable to repost", kDilBodyFile);
        KXLOG_EXIT();
        return -2;
    }
    const std::string url = OVRA_GetConsumerUpdateUrl();
    Lumo3DownLoadManager transfer;
    const int rc = transfer.Lumo3DM_WiFi_Consumer_Update(url.c_str(), kCuReplyFile);
    KXLOG_EXIT();
    if (rc != 0) {
        KXLOG_ERR("Error in uploading DIL/ downloading ODL.Can't proceed with the Installation");
        return -2;
    }
    return 0;
}

// A failed post returns before the decoder runs, so a reply file left by an earlier exchange is
// not mistaken for an answer to this one.
ReplyOutcome WifiConsumerUpdate::PostAndDecode(void* app) {
    if (OVRA_Post_DIL_Receive_Packet() != 0) {
        return ReplyOutcome::kFailed;
    }
    const ReplyOutcome outcome = DecodeCloudReply(app, kCuReplyFile);
    // Read whole: no reply waits in the cache for a later exchange. One that a
    // power cut brings back is emptied by the next post before it is read.
    std::remove(kCuReplyFile);
    if (outcome == ReplyOutcome::kFailed) {
        KXLOG_ERR("Error in decoding ODL");
    }
    return outcome;
}

// Builds no URL and sends the manager no answer of its own: it posts to the address already in
// force, and a manifest, a repost and no update all count as 0.
int WifiConsumerUpdate::OVRA_PostDIL_Generate(void* app) {
    return PostAndDecode(app) == ReplyOutcome::kFailed ? -2 : 0;
}

// A failure (-2) and a manifest end the exchange here; a repost or no update returns 0 with the
// exchange still open.
int WifiConsumerUpdate::Round(void* app, const char* noManifestText) {
    if (OVRA_Create_URL() != 0) {
        // No address, no transfer: nothing would reach the cloud.
        KXLOG_ERR("Error in creating URL for WCU");
        EndFailedExchange(kOvraWifiCuThread);
        return -2;
    }
    switch (PostAndDecode(app)) {
        case ReplyOutcome::kFailed:
            KXLOG_ERR("Error related to ODL/DIL");
            EndFailedExchange(kOvraWifiCuThread);
            return -2;
        case ReplyOutcome::kManifest:
            AnswerManager(kOvraWifiCuThread, EOVRA_Manager_Found_BOM);
            ovra_clear_usersel_cu_trigger();
            return 0;
        case ReplyOutcome::kRepost:
        case ReplyOutcome::kNoUpdate:
            // The thread goes on with its own next message (8374 or 8375).
            KXLOG_INFO("%s", noManifestText);
            return 0;
    }
    return 0;
}

int WifiConsumerUpdate::ovra_cu_getupdate_frm_cloud(void* app) {
    KXLOG_ENTER();
    // ovra_cu_handle_reply_attack runs its round without this call, so it carries on the exchange
    // opened here.
    BeginExchange();
    const int rc = Round(app, "BOM not found, it is reply attack scenario");
    KXLOG_EXIT();
    return rc;
}

int WifiConsumerUpdate::ovra_cu_handle_reply_attack(void* app) {
    KXLOG_ENTER();
    const int rc = Round(app, "BOM not found. Reply attack scenario");
    KXLOG_EXIT();
    return rc;
}

int WifiConsumerUpdate::OVRA_Lumo_RepostDIL2Cloud(void*) {
    KXLOG_ENTER();
    const int rc = RepostLog(kOvraWifiCuThread);
    KXLOG_EXIT();
    return rc;
}

int WifiConsumerUpdate::OVRA_CU_Noupdate(void*) {
    KXLOG_ENTER();
    const int rc = ReportNoUpdate(
        kOvraWifiCuThread, "SWHOOK:: WiFi Consumer Update: NO Update is available from Backend");
    KXLOG_EXIT();
    return rc;
}

int WifiConsumerUpdate::ovra_cu_handle_odl_only(void*) {
    KXLOG_ENTER();
    EndWithoutUpdate(kOvraWifiCuThread);
    KXLOG_EXIT();
    return 0;
}

// The order is fixed: load, copy, build the URL, post, then clean up and notify. A -2 from the
// final message comes after a successful upload and its clean-up, so it does not mean that the log
// needs posting again.
int WifiConsumerUpdate::ovra_wcu_post_dil() {
    KXLOG_ENTER();
    if (!OVRA_LoadJsonBody()) {
        KXLOG_ERR("Error: No JSON message file %s. Unable to post DIL", kDilBodyFile);
        KXLOG_EXIT();
        return -2;
    }
    // Copied before the transfer so that RemovePostedBody can tell this log from one written to
    // the file while the upload ran.
    const std::string posted = OVRA_GetJsonBody();
    if (OVRA_Create_URL() != 0) {
        KXLOG_EXIT();
        return -2;
    }
    const std::string url = OVRA_GetConsumerUpdateUrl();
    Lumo3DownLoadManager transfer;
    if (transfer.Lumo3DM_Post_DIL(url.c_str()) != 0) {
        // The log stays for the next try.
        KXLOG_ERR("Error in Uploading Interrogator Log");
        if (Obj_PersistData != nullptr) {
            Obj_PersistData->ObjSessionStatus.Post_DIL_Failure = 1;
        }
        OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
        KXLOG_EXIT();
        return -2;
    }
    RemovePostedBody(posted);
    if (OVRA_IsFilePresent(kCuSessionStatusFile) == 0) {
        OVRA_Remove_SingleFile(kCuSessionStatusFile);
    }
    if (Obj_PersistData != nullptr) {
        Obj_PersistData->ObjSessionStatus.WCU_Success_Post_DIL = 0;
        Obj_PersistData->ObjSessionStatus.Post_DIL_Failure = 0;
    }
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    const int rc = TellWifiService();
    KXLOG_EXIT();
    return rc == 0 ? 0 : -2;
}

// A failed upload still returns 0, and the post-DIL flag is then not reset; -2 means that the
// closing message to the Wi-Fi service was not sent.
int WifiConsumerUpdate::ovra_cu_activation_post_dil(void*) {
    KXLOG_ENTER();
    if (ovra_wcu_post_dil() != 0) {
        KXLOG_ERR("SWHOOK:: Post-installation upload of the log failed");
        KXLOG_EXIT();
        return 0;
    }
    ovra_cu_reset_postdil_flag();
    const int rc = TellWifiService();
    KXLOG_EXIT();
    return rc == 0 ? 0 : -2;
}

int WifiConsumerUpdate::ovra_decode_header(uint8_t* message, uint32_t length, uint32_t,
                                           LumoPHeader* header) {
    return CheckReplyHeader(message, length, header);
}

int WifiConsumerUpdate::PostLumopEncodedServiceType1Msgs() {
    KXLOG_ENTER();
    std::string text;
    int result = -2;
    if (qel::ReadRegularFile(kCuServiceType1File, kCuMaxReplyBytes, text)) {
        // The whole text becomes the one element of an array: a file holding AQID gives
        // {"data":["AQID"]}.
        const nlohmann::json body = {{"data", nlohmann::json::array({text})}};
        const std::string url = OVRA_GetConsumerUpdateUrl();
        Lumo3DownLoadManager transfer;
        // The replace handler turns bytes that aren't valid UTF-8 into U+FFFD where dump would
        // otherwise throw. The dumped string is a temporary that lives until the call returns,
        // which covers each attempt.
        if (transfer.Lumo3DM_Post_Messages_to_cloud(
                url.c_str(),
                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()) == 0) {
            result = 0;
        }
    } else {
        KXLOG_ERR("File %s couldn't be open for reading", kCuServiceType1File);
    }
    KXLOG_EXIT();
    return result;
}
