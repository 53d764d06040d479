/*
 * Sets up the state that installation engine tests share and runs the real install thread under a
 * test dispatcher. The installer data and mount point are global to the process, so tests reset
 * them before laying out their own values. For thread tests, PersistedRecords comes first and must
 * outlive InstallThreadRun, which starts and stops its thread on that dispatcher. Requests then go
 * out through Send, and answers come back through the manager inbox, where Answers collects them.
 */
#include "tests/install/installer_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "install/checks/version_inf.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/install_thread.h"
#include "platform/mc_queue.h"
#include "platform/qel_framework.h"
#include "tests/common/test_files.h"

namespace {

std::string g_mountPoint = "/fs/usb0/";

// Tests of this program share one unit root when it is run by hand: each test
// starts from the unit's files as a fresh root has them (its fixture then resets
// the in-process state and lays out what its own cases use).
const bool kFreshUnitForEachTest = [] {
    qel_test::RelayoutUnitRootBeforeEachTest();
    return true;
}();

}  // namespace

// The update manager's USB watcher keeps the mount point in the program.
std::string OVRA_GetUsbMountPoint() {
    return g_mountPoint;
}

namespace install_test {

void SetUsbMountPoint(const std::string& mountPoint) {
    g_mountPoint = mountPoint;
}

// Construction resets the shared installation data, so create the installer before setting fields
// there.
TestInstaller::TestInstaller(uint32_t updateType) {
    ResetInstallerData(updateType);
}

int TestInstaller::ManifestfilePath(std::string& path) {
    // On failure path is left as the caller passed it, and result alone tells the outcome.
    if (result == 0) {
        path = manifest;
    }
    return result;
}

OVRA_Installer* TestInstaller::Initialize(int updateType) {
    // This resets the shared data once more: whatever a test stored there before Initialize is
    // lost.
    ResetInstallerData(static_cast<uint32_t>(updateType));
    return this;
}

uint64_t TestInstaller::GetSizeofPkgsToBeInstalled(const char* package) {
    (void)package;
    return 0;
}

// Types outside the five listed map to OVRA_MODE_NONE, which ResetInstallerData then stores as the
// mode.
uint32_t ModeOfType(uint32_t updateType) {
    switch (updateType) {
        case OVRA_UPDATE_USB:
            return OVRA_MODE_USB;
        case OVRA_UPDATE_USB_PROVISIONING:
            return OVRA_MODE_USB_PROVISIONING;
        case OVRA_UPDATE_WIFI_CONSUMER:
            return OVRA_MODE_WIFI_CONSUMER;
        case OVRA_UPDATE_WIFI_PROVISIONING:
            return OVRA_MODE_WIFI_PROVISIONING;
        case OVRA_UPDATE_TETHRA:
            return OVRA_MODE_TETHRA;
        default:
            return OVRA_MODE_NONE;
    }
}

void ResetInstallerData(uint32_t updateType) {
    InstallerData& d = *OVRA_Installer::GetDataObj();
    d.silent_option = 0;
    for (int i = 0; i < kOvraMaxPackages; ++i) {
        // The slots get recognisable text instead of empty strings, so a value that a step failed
        // to set stands out in a comparison.
        d.source_path[i] = "stale source";
        d.copy_to_cache[i] = "stale copy";
        d.open_path[i] = "stale open";
        d.packagename[i] = "stale name";
    }
    d.manifest_path.clear();
    d.Transaction_flag = 0;
    d.resume_flag = 0;
    d.revoked.fill(0);
    // Iterating by reference lets the null be written back into the table; without it a second
    // reset would delete the same record again. Entries must be heap objects owned by the table,
    // so a StagedPackage has to be gone by now.
    for (OVRA_InfData*& record : d.version_info) {  // owned by the sequence
        delete record;
        record = nullptr;
    }
    d.get_lstObj_pointer()->Reset_Lst_Sections();
    d.set_Update_type(updateType);
    d.set_UpdateMode_type(ModeOfType(updateType));
}

void MakeUnitFolders() {
    // create_directories accepts folders that already exist, so this can be called before every
    // test.
    std::filesystem::create_directories(OVRA_CACHE_DIR);
    std::filesystem::create_directories(OVRA_INSTALL_CACHE_DIR);
    std::filesystem::create_directories("/fs/usb0");
    std::filesystem::create_directories("/fs/rwdata/.Revoke");
    qel_test::WriteFile("/pps/qnx/mount/umass0", "mount::/fs/usb0\n");
}

void EmptyCaches() {
    for (const char* cache : {OVRA_CACHE_DIR, OVRA_INSTALL_CACHE_DIR}) {
        std::error_code ec;
        // Only the contents go and the cache folders stay. With ec given, a missing cache yields
        // an empty iteration instead of an exception.
        for (const auto& e : std::filesystem::directory_iterator(cache, ec)) {
            std::filesystem::remove_all(e.path(), ec);
        }
    }
}

// The dispatcher is built in the initializer list because registering the persistence needs its
// handle. The records are then set to defaults, so values left by an earlier test do not carry
// over.
PersistedRecords::PersistedRecords()
    : main_(std::make_unique<qeltest::MainDispatcher>("USBUPDT_MID")) {
    OVRA_CreatePersistData();
    EXPECT_EQ(OVRARegisterImmediatePersistence(main_->Handle()), 0);
    *Obj_PersistData = OVRA_PersistData();
    *ObjTrans_session = OVRA_TransSession();
    *ObjInstall_session = OVRA_InstallSession();
}

PersistedRecords::~PersistedRecords() = default;

// Memory is cleared before the read-back, so a field that was never persisted shows its default
// and not the value the test had just set.
void PersistedRecords::Restart() {
    *Obj_PersistData = OVRA_PersistData();
    *ObjTrans_session = OVRA_TransSession();
    *ObjInstall_session = OVRA_InstallSession();
    OVRA_ReadBackPersistedRecords();
}

InstallThreadRun::InstallThreadRun(PersistedRecords& records) : records_(records) {
    eQelStatus st = 0;
    // The manager's inbox is opened before the thread starts, so it is there for the thread's
    // first answer.
    manager_ = qel::Inbox::Open(OVRA_MANAGER_THREAD, &st);
    EXPECT_NE(manager_, nullptr);
    OvraPersistentObjects objects = {Obj_PersistData, ObjTrans_session, ObjInstall_session,
                                     ObjSystem_date};
    records_.Main().Run([&](void* h) {
        thread_ =
            QelCreateChildThread(h, OVRA_INSTALL_THREAD, &Ovra_InstallOnStart, &Ovra_InstallOnStop);
        // ASSERT leaves only the lambda, not the constructor. If creation failed, thread_ stays
        // null and the destructor returns early.
        ASSERT_NE(thread_, nullptr);
        ASSERT_EQ(QelStartChildThread(h, thread_, sizeof(objects), &objects), 0);
    });
}

InstallThreadRun::~InstallThreadRun() {
    if (thread_ == nullptr) {
        return;
    }
    records_.Main().Run([this](void* h) {
        // A thread destroyed before it stopped frees itself later, which the end of
        // the dispatcher does not wait for: stop it for good first.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The stop is repeated while it reports a timeout, for at most 60 seconds, so a hanging
        // thread cannot block the test program forever in this loop.
        while (QelStopChildThread(h, thread_, 0, nullptr) == QEL_STATUS_TIMEOUT &&
               std::chrono::steady_clock::now() < deadline) {
        }
        QelDestroyChildThread(h, thread_);
    });
}

void InstallThreadRun::Send(const char* source, uint32_t command,
                            const std::vector<uint8_t>& data) {
    McHandle s = McOpenSender(OVRA_INSTALL_THREAD);
    ASSERT_NE(s, nullptr);
    // An empty payload is sent as a null pointer with size 0.
    EXPECT_EQ(McSend(s, source, command, static_cast<uint32_t>(data.size()),
                     data.empty() ? nullptr : data.data()),
              0);
    McClose(s);
}

// Each wait gets a new deadline of `first`, so a request with two intermediate answers may take up
// to three times that long. A timeout returns what has arrived so far; a concluding answer ends
// the loop and Drain picks up the stragglers.
std::vector<qel::Message> InstallThreadRun::Answers(std::chrono::milliseconds first) {
    std::vector<qel::Message> out;
    if (manager_ == nullptr) {
        return out;
    }
    // Answers after which the thread goes on with the same request.
    auto goesOn = [](uint32_t command) {
        return command == EOVRA_Manager_MapPackageFound || command == EOVRA_Manager_StartVHM;
    };
    qel::Message m;
    do {
        if (!manager_->PopUntil(std::chrono::steady_clock::now() + first, &m)) {
            return out;
        }
        out.push_back(m);
    } while (goesOn(m.command));
    std::vector<qel::Message> more = Drain(*manager_);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Sends a command without a handler and waits for the log line about dropping it. As messages are
// handled in order, that line proves the earlier ones are done.
bool InstallThreadRun::Handled(const qel::LogCapture& log) {
    static uint32_t marker = 0x7E00;
    // The counter is static, so each call uses a new number, 32257 (0x7E01) first, and a line
    // logged for an earlier marker cannot satisfy this wait.
    const uint32_t command = ++marker;
    const std::string source = "InstallTestMarker";
    Send(source.c_str(), command);
    const std::string dropped =
        "no handler for command " + std::to_string(command) + " from " + source;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log.Contains(dropped)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the install thread did not handle its messages";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<qel::Message> Drain(qel::Inbox& inbox) {
    std::vector<qel::Message> out;
    qel::Message m;
    // Every message restarts the 400 ms window, so the call takes at least that long even on an
    // empty inbox.
    while (inbox.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(400), &m)) {
        out.push_back(m);
    }
    return out;
}

std::string SessionPath(const char* field, size_t size) {
    // strnlen stops at the field's end, so a path that fills the array without a terminator is
    // still read within bounds: "abcd" in 4 bytes gives all four characters.
    return std::string(field, strnlen(field, size));
}

}  // namespace install_test
