// The phone-link variant of the consumer update: the object of the thread
// "OvraAppConsUpdatThread", which hands the vehicle log to the phone for the
// cloud and decodes the reply the phone delivers.
#pragma once

#include <cstdint>

#include "consumer_update/cloud/consumer_update.h"
#include "platform/qel_types.h"

class TethraConsumerUpdate : public ConsumerUpdate {
  public:
    int OVRA_Lumo_RepostDIL2Cloud(void* app) override;
    int OVRA_CU_Noupdate(void* app) override;
    // 1815 (an update check) and 1816 (the log after an installation): the log
    // goes to the phone (164).
    int ovra_cu_getupdate_frm_cloud(void* app) override;
    int ovra_cu_activation_post_dil(void* app) override;
    // 8374: the re-encoded log goes to the phone; the next reply may come.
    int ovra_cu_handle_reply_attack(void* app) override;
    int ovra_cu_handle_odl_only(void* app) override;
    // 38915: a reply the phone delivered is acknowledged, decoded and acted on.
    int OVRA_PostDIL_Generate(void* app) override;
    int ovra_decode_header(uint8_t* message, uint32_t length, uint32_t ignored,
                           LumoPHeader* header) override;
    int PostLumopEncodedServiceType1Msgs() override;

  private:
    // The log handed to the phone; a failure ends a check as failed.
    int SendLog(bool check);
};

// Start and stop callbacks of "OvraAppConsUpdatThread".
eQelStatus Ovra_TethraUpdateOnStart(void* app);
eQelStatus Ovra_TethraUpdateOnStop(void* app);
