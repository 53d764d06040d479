/*
 * Puts the main thread's phone-link handlers on a test dispatcher and turns a message sent to them
 * into a status the test can check. The constructor resets records and globals, holds the
 * answering queues and binds the handlers. Deliver then sends to the main queue, the bound wrapper
 * runs the handler and appends its status to results_ under mutex_, and Deliver waits for that
 * entry. What the handlers send on is collected through Answers or Drain, while FileMsg, ChunkMsg
 * and Text write and read the fixed-width bodies.
 */
#include "tests/consumer_update/phone_link_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "consumer_update/cloud/cu_protocol.h"
#include "consumer_update/phone/phone_handlers.h"
#include "consumer_update/phone/phone_link.h"
#include "consumer_update/phone/phone_protocol.h"
#include "consumer_update/phone/tethra_consumer_update.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kx_timer.h"
#include "platform/qel_framework.h"
#include "tests/common/test_bytes.h"
#include "tests/common/test_files.h"
#include "tests/consumer_update/cloud_support.h"

namespace phone_test {

namespace {

// A source and command pair of the test's own, through which Notify reaches the disconnect handler
// by the same path as Deliver.
constexpr const char* kTestSource = "TEST_PEER";
constexpr uint32_t kNotifyCommand = 0xFE01;

}  // namespace

PhoneLinkRig::PhoneLinkRig(bool realThread) {
    // The unit's pauses (2 s after records) at a thousandth.
    ::setenv("QEL_TIME_SCALE", "0.001", 1);
    cu_test::WriteUnitKeys();
    cu_test::FreshCache();
    main_ = std::make_unique<qeltest::MainDispatcher>(kOvraMainQueue);
    OVRA_CreatePersistData();
    EXPECT_EQ(OVRARegisterImmediatePersistence(main_->Handle()), 0);
    *Obj_PersistData = OVRA_PersistData();
    *ObjSystem_date = OVRA_SystemDate();
    // These globals outlive a rig: an application id or deferral flag left by an earlier test
    // would change what the handlers do in this one.
    OvraAppID = 0;
    g_bDeferMessage = false;
    gusersel_cu_triggered = 0;
    ConsUpdt_triggered = 0;
    std::vector<const char*> queues = {kOvraMgrThreadName, "InstallThread", kOvraTethraService,
                                       "HMI_MID"};
    // The real thread takes its own messages, so its queue is held just when that thread doesn't
    // run.
    if (!realThread) {
        queues.push_back(kOvraTethraCuThread);
    }
    for (const char* queue : queues) {
        queues_.Hold(queue);
    }
    Bind(kOvraTethraService, TETHRA_APP_CONNECTED, &OVRA_Tethra_Connected);
    Bind(kOvraTethraService, TETHRA_PKG_AVAILABILITY_TO_OVRA, &OVRA_Tethra_LUMO_PktAvailable);
    Bind(kOvraTethraService, TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA,
         &OVRA_Tethra_BinaryPackageAvilable);
    Bind(kOvraTethraService, OVRA_TETHRA_DOWNLOAD_PAUSE_RES, &OVRA_Tethra_DownloadPauseRes);
    Bind(kOvraMainQueue, OVRA_KEPA_RETRIEVE_DEFERRED, &OVRA_KEPA_RETRV_LUMOP);
    Bind(kOvraMainQueue, OVRA_KEPA_CLEAR_DEFERRED, &OVRA_KEPA_Clear_defrdQ);
    Bind(kKxTimerSource, OVRA_TETHRA_PAUSE_TIMEOUT, &OVRA_Tethra_DownloadPauseTimeout);
    Bind(kTestSource, kNotifyCommand, &ovra_tethra_disconnected);
    if (realThread) {
        main_->Run([this](void* h) {
            thread_ = QelCreateChildThread(h, kOvraTethraCuThread, &Ovra_TethraUpdateOnStart,
                                           &Ovra_TethraUpdateOnStop);
            // A failed ASSERT leaves this lambda, not the constructor; thread_ is then still null
            // and the destructor skips the stop.
            ASSERT_NE(thread_, nullptr);
            ASSERT_EQ(QelStartChildThread(h, thread_, 0, nullptr), 0);
        });
    }
}

PhoneLinkRig::~PhoneLinkRig() {
    if (thread_ != nullptr) {
        main_->Run([this](void* h) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // A stop that times out is tried again for up to 60 s; any other status ends the loop,
            // and the thread is destroyed either way.
            while (QelStopChildThread(h, thread_, 0, nullptr) == QEL_STATUS_TIMEOUT &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            QelDestroyChildThread(h, thread_);
        });
    }
}

void PhoneLinkRig::Bind(const char* source, uint32_t command, int (*handler)(void*)) {
    main_->Run([this, source, command, handler](void* h) {
        // The dispatcher gets 0 whatever the handler returned; the real status goes to results_.
        // The lock is taken after the handler has finished, so it isn't held while the handler
        // runs.
        QelAttachCallbackToDispatcher(h, source, command, [this, handler](void* hh) {
            const int status = handler(hh);
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(status);
            return 0;
        });
    });
}

int PhoneLinkRig::Deliver(const char* source, uint32_t command,
                          const std::vector<uint8_t>& payload) {
    size_t before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before sending, because the handler may be done before McSend returns. With
        // three results so far, this message's status is results_[3]; a parked message dispatched
        // again afterwards lands behind it.
        before = results_.size();
    }
    McHandle s = McOpenSender(kOvraMainQueue);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(McSend(s, source, command, static_cast<uint32_t>(payload.size()),
                     payload.empty() ? nullptr : payload.data()),
              QEL_STATUS_SUCCESS);
    McClose(s);
    qeltest::WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.size() > before;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size() > before ? results_[before] : 99;
}

int PhoneLinkRig::Notify(const std::vector<uint8_t>& payload) {
    return Deliver(kTestSource, kNotifyCommand, payload);
}

std::vector<int> PhoneLinkRig::Results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
}

std::vector<qel::Message> PhoneLinkRig::Answers(const std::string& queue,
                                                std::chrono::milliseconds first) {
    return queues_.Answers(queue, first, std::chrono::milliseconds(300));
}

std::vector<qel::Message> PhoneLinkRig::Drain(const std::string& queue) {
    return queues_.Drain(queue, std::chrono::milliseconds(300));
}

std::vector<uint8_t> FileMsg(uint32_t app, const std::string& path) {
    std::vector<uint8_t> out = qel_test::Words({app});
    // Always 260 bytes: the id, then the path padded with zeros. A path of 256 characters or more
    // fills the field and leaves no terminator.
    out.resize(4 + 256, 0);
    std::memcpy(out.data() + 4, path.data(), std::min<size_t>(path.size(), 256));
    return out;
}

std::vector<uint8_t> ChunkMsg(uint32_t chunk, uint32_t flag, uint32_t total,
                              const std::string& name) {
    std::vector<uint8_t> out = qel_test::Words({chunk, flag, total});
    // Three words and a 256-byte name make 268 bytes; a name of 256 characters is sent without a
    // terminator.
    out.resize(12 + 256, 0);
    std::memcpy(out.data() + 12, name.data(), std::min<size_t>(name.size(), 256));
    return out;
}

std::string Text(const std::vector<uint8_t>& data, size_t offset, size_t width) {
    if (offset >= data.size()) {
        return std::string();
    }
    const char* p = reinterpret_cast<const char*>(data.data()) + offset;
    // Ends at the first zero byte, the field's width or the end of the data, whichever comes
    // first, so an unterminated field isn't read past its end.
    return std::string(p, strnlen(p, std::min(width, data.size() - offset)));
}

}  // namespace phone_test
