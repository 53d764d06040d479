// A cloud check over Wi-Fi waits for the vehicle log it asked for: the answer
// of an earlier log request does not let a new check post the old log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ovra_medium_info.h"
#include "manager/quarv_mgr_ids.h"
#include "tests/manager/mgr_test_support.h"

namespace {

using mgrtest::Bytes;
using mgrtest::MgrThread;
using mgrtest::Sent;

std::vector<uint8_t> WifiForUpdates() {
    OvraMediumInfo info;
    info.medium = MEDIUM_WIFI;
    info.kind = OVRA_MEDIUM_KIND_UPDATE;
    return Bytes(info);
}

bool AskedTheCloud(const std::vector<Sent>& sent) {
    for (const Sent& s : sent) {
        if (s.queue == "OvraWifiConsUpdatThread" && s.command == EOVRA_Manager_WIFI_UpdateRequest) {
            return true;
        }
    }
    return false;
}

TEST(CloudCheck, ANewCheckWaitsForTheLogItAskedFor) {
    for (const uint32_t trigger : {EOVRA_ManagerCU_Triggered, EOVRA_ManagerUserSelCU_Triggered}) {
        SCOPED_TRACE(trigger);
        mgrtest::FreshCache();
        mgrtest::Sinks sinks;
        MgrThread t;
        t.Start();
        // The log of an earlier request is answered while the unit is idle.
        t.Deliver(kOvraDilThreadName, OVRA_DIL_RESP, {0, 1});
        // A new check starts; its log is still being made when Wi-Fi comes.
        t.Deliver(kOvraMainQueue, trigger);
        sinks.Drain();
        t.Deliver(kOvraMainQueue, EOVRA_Manager_MediumConnected, WifiForUpdates());
        EXPECT_EQ(t.State(), "sInitiation");
        EXPECT_FALSE(AskedTheCloud(sinks.Drain()));
        // Its own log is ready: now the cloud is asked.
        t.Deliver(kOvraDilThreadName, OVRA_DIL_RESP, {0, 1});
        EXPECT_EQ(t.State(), "sPreConsumerUpdate");
        EXPECT_TRUE(AskedTheCloud(sinks.Drain()));
    }
}

}  // namespace
