/*
 * Builds and tears down the setting in which the tests run the Wi-Fi consumer update thread. The
 * constructor first lays out files, persisted records, held queues and the fake cloud, then points
 * the global configuration at its own copy and starts the thread last, since it may read them at
 * once. A test sends a command with Send and collects what comes back with Answers or Drain. The
 * destructor stops the thread before it restores the configuration and drops the cloud. Because
 * the records, flags and configuration are process globals, two runs must not overlap.
 */
#include "tests/consumer_update/wifi_cu_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/cloud/wifi_consumer_update.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "platform/qel_framework.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/cloud_support.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"

namespace cu_test {

namespace {

constexpr const char* kAnswerQueues[] = {"OvraMgrThread", "HMI_MID", "WIFI_MID"};

}  // namespace

WifiCuRun::WifiCuRun() {
    // The unit's pauses (40 s between upload attempts, 2 s after records) at a thousandth.
    ::setenv("QEL_TIME_SCALE", "0.001", 1);
    WriteUnitKeys();
    FreshCache();
    main_ = std::make_unique<qeltest::MainDispatcher>("USBUPDT_MID");
    OVRA_CreatePersistData();
    EXPECT_EQ(OVRARegisterImmediatePersistence(main_->Handle()), 0);
    *Obj_PersistData = OVRA_PersistData();
    *ObjSystem_date = OVRA_SystemDate();
    for (const char* queue : kAnswerQueues) {
        queues_.Hold(queue);
    }
    cloud_ = std::make_unique<quarv_cloud::FakeCloud>();
    cloud_->WriteUnitCloudAddress(kCloudPath);
    // The global is a pointer, so its old target is kept here and put back by the destructor;
    // config_ must outlive the thread that reads through it.
    savedConfig_ = Obj_ovra_lumoonfig;
    config_ = OVRA_Config();
    // A fault ends an attempt within a second or two.
    config_.net_download_low_speed_time = 1;
    config_.net_download_low_speed_limit = 100;
    Obj_ovra_lumoonfig = &config_;
    gusersel_cu_triggered = 0;
    ConsUpdt_triggered = 0;
    main_->Run([this](void* h) {
        thread_ = QelCreateChildThread(h, kOvraWifiCuThread, &Ovra_WifiConUpdateOnStart,
                                       &Ovra_WifiConUpdateOnStop);
        // ASSERT returns from the lambda alone, so the constructor still completes; thread_ stays
        // null then and the destructor skips the stop.
        ASSERT_NE(thread_, nullptr);
        ASSERT_EQ(QelStartChildThread(h, thread_, 0, nullptr), 0);
    });
}

WifiCuRun::~WifiCuRun() {
    if (thread_ != nullptr) {
        main_->Run([this](void* h) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // A stop that times out is asked for again, for up to 60 seconds, and the first other
            // status ends the loop.
            while (QelStopChildThread(h, thread_, 0, nullptr) == QEL_STATUS_TIMEOUT &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            QelDestroyChildThread(h, thread_);
        });
    }
    Obj_ovra_lumoonfig = savedConfig_;
    cloud_.reset();
}

void WifiCuRun::Send(uint32_t command, const char* source) {
    McHandle s = McOpenSender(kOvraWifiCuThread);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, source, command, 0, nullptr), 0);
    McClose(s);
}

std::vector<qel::Message> WifiCuRun::Answers(const std::string& queue,
                                             std::chrono::milliseconds first) {
    return queues_.Answers(queue, first, std::chrono::milliseconds(400));
}

std::vector<qel::Message> WifiCuRun::Drain(const std::string& queue) {
    return queues_.Drain(queue, std::chrono::milliseconds(400));
}

const std::string& WifiCuRun::LogText() {
    static const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:OTAModuleSnapShot version=\"2026-03-04\">"
        "<p:VIN>1HGCM82633A004352</p:VIN></p:OTAModuleSnapShot>\n";
    return text;
}

void WifiCuRun::MakeVehicleLog(const std::string& log) {
    qel_test::WriteFile(kDilLogFile, log.empty() ? LogText() : log);
    ASSERT_EQ(DIL_TO_JSON(), 0);
}

std::vector<uint32_t> Commands(const std::vector<qel::Message>& messages) {
    std::vector<uint32_t> out;
    for (const qel::Message& m : messages) {
        out.push_back(m.command);
    }
    return out;
}

}  // namespace cu_test
