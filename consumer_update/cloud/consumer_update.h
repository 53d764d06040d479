// The common base of the two ways of asking the cloud for an update (over
// Wi-Fi, through the phone): its operations, the clean-ups and user-selected
// bookkeeping they share, and the decoding of the cloud's reply.
//
// Every operation runs on the thread of its variant, one message at a time,
// and takes that thread's framework handle.
#pragma once

#include <cstdint>
#include <string>

#include "consumer_update/cloud/reply_outcome.h"
#include "consumer_update/cloud/reply_packet.h"
#include "consumer_update/lumop_codec.h"

class ConsumerUpdate {
  public:
    ConsumerUpdate() = default;
    virtual ~ConsumerUpdate() = default;
    ConsumerUpdate(const ConsumerUpdate&) = delete;
    ConsumerUpdate& operator=(const ConsumerUpdate&) = delete;

    // Re-encode the vehicle log with the current message ids and ask the own
    // thread to send it again.
    virtual int OVRA_Lumo_RepostDIL2Cloud(void* app) = 0;
    // The cloud has no update for this vehicle.
    virtual int OVRA_CU_Noupdate(void* app) = 0;
    // Send the vehicle log to the cloud and act on the reply.
    virtual int ovra_cu_getupdate_frm_cloud(void* app) = 0;
    // Upload the vehicle log after a successful installation.
    virtual int ovra_cu_activation_post_dil(void* app) = 0;
    // Send the re-encoded vehicle log again.
    virtual int ovra_cu_handle_reply_attack(void* app) = 0;
    // Tell the manager that there is no update, and clean up.
    virtual int ovra_cu_handle_odl_only(void* app) = 0;
    // Post the log and decode the reply.
    virtual int OVRA_PostDIL_Generate(void* app) = 0;
    // Check the header of one received message: 0 accepted, -2 refused.
    virtual int ovra_decode_header(uint8_t* message, uint32_t length, uint32_t ignored,
                                   LumoPHeader* header);
    // Hand the encoded status-message file to the cloud; no flow invokes it.
    virtual int PostLumopEncodedServiceType1Msgs();

    // Removes the intermediate files of an exchange; always 0.
    int Remove_Files();
    // Clean-up after an exchange that found no update; always 0.
    int ovra_cu_only_odl_case();
    void ovra_clear_usersel_cu_trigger();
    void ovra_cu_reset_postdil_flag();
    // Tells a user who asked for this check its outcome (34051).
    void ovra_if_usersel_inform_hmi(uint8_t status);

    // Decodes the cloud's reply in `replyFile` and acts on it: ids taken over,
    // an ODL or a manifest stored, and at the end, once, the log sent again
    // (OVRA_Lumo_RepostDIL2Cloud) or no update reported (OVRA_CU_Noupdate).
    // kManifest: the caller reports the manifest; kFailed: the caller ends the
    // exchange as failed.
    ReplyOutcome DecodeCloudReply(void* app, const char* replyFile);
    // The same as a status: 0 when the outcome was acted on or is a manifest,
    // -2 when the exchange failed.
    int Base64_Decode_ODL(void* app, const char* replyFile);
    // 1 when the ODL in "Decoded_ODL_bk.xml" is new, 0 when it equals the one in force.
    int CheckIsNewODL();
    // Stores the manifest as "CU_BOM.lst"; 0 or -2.
    int OVRA_Write_BOM(const std::string& manifest);
    void ovra_print_LumoPinfo(const LumoPHeader& header);

  protected:
    // A new request of the manager starts an exchange: its reposts are counted
    // from here.
    void BeginExchange() { reposts_ = 0; }
    // The header check both variants share: the codec's, logged.
    int CheckReplyHeader(const uint8_t* message, uint32_t length, LumoPHeader* header);
    // Ends an exchange that brought no usable answer: a user who asked is told,
    // the files of the exchange go, and the manager hears "no update" (1811)
    // from `source` so that it leaves the pre-consumer-update state; the date
    // of this check is not recorded, so the next cycle checks again.
    void EndFailedExchange(const char* source);
    // 1811 or 1812 with the user-selected byte from `source`; the send status.
    int AnswerManager(const char* source, uint32_t command);
    // What both variants do alike, each on its own thread `thread`:
    // re-encodes the log under the current ids and asks the thread to send it
    // again (8374); the send status, or -2 when no log could be encoded.
    int RepostLog(const char* thread);
    // The cloud has no update: logs `text`, asks the thread to say so (8375)
    // and clears the check's "not complete" mark; the send status.
    int ReportNoUpdate(const char* thread, const char* text);
    // Tells the manager there is no update (1811), cleans up and records the
    // date and ignition count of this check.
    void EndWithoutUpdate(const char* thread);

  private:
    // Acts on one decoded packet; the reply stops when the verdict says so.
    void ActOnPacket(size_t index, const CloudPacket& packet, ReplyVerdict& verdict);
    void TakeOverIds(const CloudPacket& packet, ReplyVerdict& verdict);
    void ActOnStatus(const CloudPacket& packet, ReplyVerdict& verdict);
    // Stores a new ODL: 0, or -2 when it could not be written.
    int StoreOdl(std::string_view odl);
    ReplyOutcome Conclude(void* app, const ReplyVerdict& verdict);

    // Reposts of the running exchange (it spans several messages of the thread).
    int reposts_ = 0;
};

// The device key of store item `item` (16 bytes); false when it can't be read.
bool OVRA_ReadCloudKey(uint32_t item, uint8_t key[LUMOP_KEY_LENGTH]);
