/*
 * Runs the real DIL request loop on a thread of the test process and gathers what it answers.
 * SetUp builds the surroundings in order: configuration, clean files, simulated peers, the
 * manager's inbox, the dispatcher's callbacks, and last the thread, which needs them all. Answers
 * reach the test by two ways, the manager's inbox and a list guarded by a mutex that a dispatcher
 * callback fills; Answers merges both. StopThread must have joined the thread before the
 * configuration is put back or the handler goes away.
 */
#include "tests/dil/dil_fixture.h"

#include <filesystem>

#include "frame/ovra_msg_ids.h"
#include "platform/mc_queue.h"
#include "platform/unit_control.h"
#include "tests/dil/dil_test_support.h"
#include "vehicle_data/dil/dil_cache.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_thread.h"
#include "vehicle_data/interrogation/outbound_router.h"
#include "vehicle_data/odl/reference_odl.h"

namespace dil_test {

namespace {

// The callback is a plain function that gets no fixture, so its answers go into file-level state;
// the mutex guards it between the callback and the test.
std::mutex g_mutex;
std::vector<Answer> g_utility;  // 1042 as the main thread got it

quarv_sim::ScenarioOptions Peers(std::vector<std::string> queues) {
    quarv_sim::ScenarioOptions o;  // no unit: the test is the unit
    o.peers = std::move(queues);
    return o;
}

eQelStatus OnUtilityAnswer(void* h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The payload is left empty: tests see that a 1042 came and from whom, not its content.
    g_utility.push_back({OVRA_UTIL_GEN_DIL_RESP, QelGetMsgSrc(h), {}});
    return QEL_STATUS_SUCCESS;
}

}  // namespace

DilThreadTest::DilThreadTest()
    : DilThreadTest({"VS_DiagService", quarv_sim::OutboundDiagPeer::kQueue}) {}

DilThreadTest::DilThreadTest(std::vector<std::string> peers)
    : sim_(Peers(std::move(peers))), main_("USBUPDT_MID") {}

// Destroying a std::thread that is still joinable ends the process. After a normal TearDown this
// call finds nothing to join.
DilThreadTest::~DilThreadTest() {
    StopThread();
}

void DilThreadTest::SetUp() {
    // Phases of 1 s, the generation 3 s at the tests' time scale (0.25).
    config_.dil_availability_timeout = 4;
    config_.dil_dtc_timeout = 4;
    // At the same scale this is 0.5 s.
    config_.dil_data_blob_timeout = 2;
    config_.dil_generation_timeout = 12;
    savedConfig_ = Obj_ovra_lumoonfig;
    Obj_ovra_lumoonfig = &config_;
    // A log left by an earlier test would be reused instead of a new generation being run.
    for (const char* f : {kOvraCacheOdl, kOvraDefaultOdl, kOvraReferenceOdl, kOvraInterrogatorLog,
                          kOvraEncodedInterrogatorLog}) {
        RemoveFile(f);
    }
    std::filesystem::create_directories(qel::kControlDir);
    {
        // The list outlives the fixture, so answers of an earlier test could still be in it.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_utility.clear();
    }
    ASSERT_TRUE(sim_.Start()) << sim_.Error();
    // Null when the test chose peers without the outbound service.
    if (Ecus() != nullptr) {
        // The unit answers its own data-blob DIDs unless a test says otherwise.
        Ecus()->SetEcu(quarv_sim::OutboundDiagPeer::kUnitAddress,
                       quarv_sim::OutboundDiagPeer::UnitItself());
    }
    eQelStatus st = QEL_STATUS_SUCCESS;
    manager_ = qel::Inbox::Open("OvraMgrThread", &st);
    ASSERT_NE(manager_, nullptr);
    main_.Run([](void* h) {
        ASSERT_EQ(
            QelAttachCallbackToDispatcher(h, "VS_OutBoundDiagService", VS_DIAG_OUTBOUND_RESPONSE,
                                          &OVRA_Response_for_Outbound_Data),
            QEL_STATUS_SUCCESS);
        ASSERT_EQ(QelAttachCallbackToDispatcher(h, "USBUPDT_MID", OVRA_UTIL_GEN_DIL_RESP,
                                                &OnUtilityAnswer),
                  QEL_STATUS_SUCCESS);
    });
    // A failed ASSERT inside the lambda leaves just the lambda, so the failure is looked up here
    // before the thread starts.
    if (!HasFatalFailure() && startThread_) {
        StartThread();
    }
}

void DilThreadTest::TearDown() {
    // The loop must have ended before the global pointer stops naming config_.
    StopThread();
    Obj_ovra_lumoonfig = savedConfig_;
}

void DilThreadTest::StartThread() {
    handler_ = std::make_unique<DilRequestHandler>();
    stop_ = false;
    thread_ = std::thread([this] { OVRA_RunDilThread(handler_.get(), &stop_); });
    // Requests may be sent once the thread's queue exists.
    ASSERT_TRUE(qeltest::WaitFor([] {
        McHandle h = McOpenSender(kOvraDilThread);
        McClose(h);
        return h != nullptr;
    }));
}

void DilThreadTest::StopThread() {
    if (!thread_.joinable()) {
        return;
    }
    // The flag goes first: a loop woken before it is set could go back to waiting, and the join
    // would hang.
    stop_ = true;
    // Any message wakes the loop; a held-off loop sees the flag after its pause.
    SendToThread("TestControl", 0, {});
    thread_.join();
}

void DilThreadTest::SendToThread(const char* sender, uint32_t command,
                                 const std::vector<uint8_t>& payload) {
    McHandle h = McOpenSender(kOvraDilThread);
    if (h == nullptr) {
        return;
    }
    McSend(h, sender, command, static_cast<uint32_t>(payload.size()),
           payload.empty() ? nullptr : payload.data());
    McClose(h);
}

// Returns after one DIL answer or when the time is up. Other messages met on the way are kept as
// notices for ManagerNotices.
void DilThreadTest::Collect(std::vector<Answer>* out, std::chrono::steady_clock::time_point until) {
    qel::Message m;
    while (manager_->PopUntil(until, &m)) {
        if (m.command == OVRA_DIL_RESP || m.command == OVRA_DIL_POST_RESP) {
            out->push_back({m.command, m.source, m.data});
            return;
        }
        notices_.push_back(m.command);
    }
}

std::vector<Answer> DilThreadTest::Answers(size_t count, std::chrono::milliseconds wait) {
    std::vector<Answer> out;
    const auto until = std::chrono::steady_clock::now() + wait;
    const auto taken = [&] {
        std::lock_guard<std::mutex> lock(g_mutex);
        out.insert(out.end(), g_utility.begin(), g_utility.end());
        g_utility.clear();
    };
    // Slices of 20 ms let the loop look at the 1042 list too; one long wait on the inbox would not
    // notice an answer there. Between the two ways the order of the result need not be the order
    // of arrival.
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        Collect(&out,
                std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
        taken();
    }
    // Nothing more may come for these requests.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < settle) {
        Collect(&out, settle);
    }
    taken();
    return out;
}

// Also returns notices that earlier Answers calls put aside, then empties the list. A DIL answer
// arriving here fails the test.
std::vector<uint32_t> DilThreadTest::ManagerNotices() {
    std::vector<Answer> answers;
    Collect(&answers, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    EXPECT_TRUE(answers.empty());
    std::vector<uint32_t> out;
    out.swap(notices_);
    return out;
}

void DilThreadTest::CacheOdl(const std::string& text) {
    WriteFile(kOvraCacheOdl, text);
}

// The pointer leads into the handler's tree and no lock is taken, so use it while no generation
// runs.
const OdlEcu* DilThreadTest::Ecu(uint32_t id) const {
    for (const OdlEcu& e : handler_->Tree()->ecus) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Counts lines, not occurrences: a line with the text twice adds one.
size_t LogCount(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const std::string& l : lines) {
        n += l.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace dil_test
