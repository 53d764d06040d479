// The consumer update's base as a test or a benchmark drives its decoder: the
// two outcome operations only counted, the header check the variants share.
#pragma once

#include "consumer_update/cloud/consumer_update.h"

namespace cu_test {

class CountingUpdate : public ConsumerUpdate {
  public:
    int OVRA_Lumo_RepostDIL2Cloud(void*) override {
        ++reposts;
        return repostResult;
    }
    int OVRA_CU_Noupdate(void*) override {
        ++noUpdates;
        return 0;
    }
    int ovra_cu_getupdate_frm_cloud(void*) override { return 0; }
    int ovra_cu_activation_post_dil(void*) override { return 0; }
    int ovra_cu_handle_reply_attack(void*) override { return 0; }
    int ovra_cu_handle_odl_only(void*) override { return 0; }
    int OVRA_PostDIL_Generate(void*) override { return 0; }
    int ovra_decode_header(uint8_t* m, uint32_t n, uint32_t, LumoPHeader* h) override {
        return CheckReplyHeader(m, n, h);
    }
    // A new exchange with nothing counted.
    void Reset() {
        reposts = noUpdates = repostResult = 0;
        BeginExchange();
    }
    using ConsumerUpdate::BeginExchange;

    int reposts = 0;
    int noUpdates = 0;
    int repostResult = 0;  // of the repost
};

}  // namespace cu_test
