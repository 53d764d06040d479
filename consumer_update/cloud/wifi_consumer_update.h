// The Wi-Fi variant of the consumer update: the object of the thread
// "OvraWifiConsUpdatThread", which talks to the cloud itself over HTTP.
#pragma once

#include <cstdint>

#include "consumer_update/cloud/consumer_update.h"
#include "platform/qel_types.h"

class WifiConsumerUpdate : public ConsumerUpdate {
  public:
    int OVRA_Lumo_RepostDIL2Cloud(void* app) override;
    int OVRA_CU_Noupdate(void* app) override;
    int ovra_cu_getupdate_frm_cloud(void* app) override;
    int ovra_cu_activation_post_dil(void* app) override;
    int ovra_cu_handle_reply_attack(void* app) override;
    int ovra_cu_handle_odl_only(void* app) override;
    int OVRA_PostDIL_Generate(void* app) override;
    int ovra_decode_header(uint8_t* message, uint32_t length, uint32_t ignored,
                           LumoPHeader* header) override;
    int PostLumopEncodedServiceType1Msgs() override;

    // Builds `consumer_update_url` from "DefaultWCU.cfg": 0, or -2 (the
    // address is then "http://" alone).
    int OVRA_Create_URL();
    // The post-installation upload of the log: 0 or -2.
    int ovra_wcu_post_dil();
    // Posts the log and keeps the reply in "ODL": 0 or -2.
    int OVRA_Post_DIL_Receive_Packet();

  private:
    // One round of an exchange: the log posted, the reply decoded and acted on.
    ReplyOutcome PostAndDecode(void* app);
    // The update request and the repost: a round, and the manager's answer
    // when the round ends the exchange.
    int Round(void* app, const char* noManifestText);
};

// Start and stop callbacks of "OvraWifiConsUpdatThread".
eQelStatus Ovra_WifiConUpdateOnStart(void* app);
eQelStatus Ovra_WifiConUpdateOnStop(void* app);
