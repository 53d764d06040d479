// The USB installer over sticks made by the package factory: which manifest it
// takes, what the comparison with the directive on record resets, keeps or refuses
// (also across a restart), the resume of an interrupted installation, the space
// check of each package kind, the copy into the install cache and the
// single-utility question.
#include "install/usb/usb_installer.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "install/checks/ovra_revoke.h"
#include "install/installer_result.h"
#include "install/manifest/lst_parse_entry.h"
#include "install/sequence/download_phase.h"
#include "install/sequence/install_protocol.h"
#include "install/usb/lst_file_path.h"
#include "platform/kxlog.h"
#include "platform/mc_inbox.h"
#include "tests/common/image_store_mount.h"
#include "tests/common/test_files.h"
#include "tests/install/factory_package_support.h"
#include "tests/install/installer_support.h"
#include "tests/install/sequence_support.h"
#include "tests/platform/unitroot_support.h"

// Counts the file-system flushes of the code under test; each still reaches the kernel.
std::atomic<int> g_usbTestFlushes{0};
// This definition takes the place of the C library's sync in the test binary. It goes to the
// kernel through syscall, because a call to sync here would come back to this function without
// end.
extern "C" void sync() noexcept {
    ++g_usbTestFlushes;
    ::syscall(SYS_sync);
}

namespace {

namespace fs = std::filesystem;
using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::WriteFile;

const std::string kStick = "/fs/usb0/";
const std::string kHalvo = kStick + "Halvo/";
const std::string kCache = OVRA_CACHE_DIR;
const std::string kInstallCache = OVRA_INSTALL_CACHE_DIR;
const std::string kDirective = kCache + "install.lst";
const std::string kVin = "1HGCM82633A004352";
// A version record lying in the pending folder; whether it is still there tells if the pending
// images were dropped.
const std::string kPendingRecord = std::string(OVRA_PENDING_DIR) + "QPN-OLD_Version.inf";

// A package of the factory: name, part number "QPN-<name>", type and further keys.
std::string Pkg(const std::string& name, const std::string& type, const std::string& more = "") {
    // Builds the JSON by pasting, so `more` has to start with its own comma. Pkg("a", "Voice")
    // gives {"name": "a", "part_number": "QPN-a", "version": "1.0", "type": "Voice"}; the part
    // number matters later, as the installed version files are named after it.
    return R"({"name": ")" + name + R"(", "part_number": "QPN-)" + name +
           R"(", "version": "1.0", "type": ")" + type + "\"" + more + "}";
}

// A stick of those packages (one ALL section unless `more` gives sections).
std::string StickOf(const std::vector<std::string>& packages, const std::string& more = "") {
    std::string list;
    for (const std::string& p : packages) {
        list += (list.empty() ? "" : ", ") + p;
    }
    // `more` lands behind the closing bracket of the package list and needs a leading comma, like
    // the one in Pkg.
    return R"({"open_separator": "/", "packages": [)" + list + "]" + more + "}";
}

// A file of `size` bytes in a package's file list.
std::string Files(const std::string& name, uint64_t size) {
    return R"(, "files": [{"name": ")" + name + R"(", "size": )" + std::to_string(size) + "}]";
}

// Empties the inbox in order of arrival and returns after 200 ms without a message. The deadline
// is computed anew for each message, so a slow series is read to its end, and a later call sees
// only what came after this one.
std::vector<qel::Message> Messages(qel::Inbox& inbox) {
    std::vector<qel::Message> out;
    qel::Message m;
    while (inbox.PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200), &m)) {
        out.push_back(m);
    }
    return out;
}

// Each message as "id" or "id{w0,w1,...}" with the body read as u32 words.
std::vector<std::string> Commands(qel::Inbox& inbox) {
    std::vector<std::string> out;
    for (const qel::Message& m : Messages(inbox)) {
        std::string s = std::to_string(m.command);
        if (!m.data.empty()) {
            s += "{";
            // Only full words are read: a body of 10 bytes gives two numbers and its last two
            // bytes are dropped. memcpy is used because the bytes need not be aligned for a
            // uint32_t.
            for (size_t i = 0; i + 4 <= m.data.size(); i += 4) {
                uint32_t w = 0;
                std::memcpy(&w, m.data.data() + i, 4);
                s += (i != 0 ? "," : "") + std::to_string(w);
            }
            s += "}";
        }
        out.push_back(s);
    }
    return out;
}

// Text longer than the field is cut to size - 1, and the zeroing leaves the terminator and no rest
// of an older, longer path.
void SetText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

std::string Text(const char* field, size_t size) {
    return install_test::SessionPath(field, size);
}

// The common ground of the installer tests: a unit root with a stick and a VIN, persisted records
// that can be read again as after a restart, and the manager's inbox, opened by the test so that
// it receives the commands the installer sends.
class UsbInstallerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        install_test::SetUsbMountPoint(kStick);
        fs::create_directories(OVRA_PENDING_DIR);
        fs::create_directories(OVRA_VERSION_DIR);
        std::memcpy(vindata, kVin.data(), kVin.size());
        vindata[kVin.size()] = '\0';
        records_ = std::make_unique<install_test::PersistedRecords>();
        // A static flag, shared by all installers in the process: a test that left it set would
        // otherwise change the outcome of the next one.
        OVRA_Installer::m_bYetToActivate_flag = false;
        Fresh(OVRA_UPDATE_USB);
        eQelStatus st = 0;
        manager_ = qel::Inbox::Open(OVRA_MANAGER_THREAD, &st);
        ASSERT_NE(manager_, nullptr);
    }

    // A new update of `type`: fresh installation record and step flags.
    void Fresh(uint32_t type) {
        // The order counts. Initialize puts the update type into the installation record, so a
        // reset after it would wipe the type. Tests that need flags in this record set them after
        // calling Fresh.
        install_test::ResetInstallerData(type);
        *Obj_PersistData = OVRA_PersistData();
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        ASSERT_EQ(usb_.Initialize(static_cast<int>(type)), &usb_);
    }

    install_test::PackageFactory& Factory() {
        if (!factory_) {
            factory_ = std::make_unique<install_test::PackageFactory>();
            factory_->InstallBundles();
        }
        return *factory_;
    }

    // A fresh stick described by `spec`; the revoke file and the caches emptied.
    void MakeStick(const std::string& spec) {
        fs::remove_all(kStick);
        fs::create_directories(kStick);
        fs::remove(OVRA_REVOKE_FILE_DATA);
        EmptyCaches();
        Factory().Stick(spec, kStick);
    }

    static void EmptyCaches() {
        for (const std::string& dir : {kCache, kInstallCache}) {
            // The folder names end in a slash, so parent_path gives the folder itself without it.
            // In that form remove_all also takes away a plain file that stands in the folder's
            // place.
            fs::remove_all(fs::path(dir).parent_path());
            fs::create_directories(dir);
        }
    }

    // The copied flags of the first `n` packages as the next start reads them back.
    std::string PersistedCopied(int n) {
        // The restart replaces what is in memory with what was written, so a flag that was set but
        // not persisted shows as 0. The answer has one digit for each package: "110" means the
        // first two are copied and the third is not.
        records_->Restart();
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += std::to_string(Obj_PersistData->pkg_copied[i]);
        }
        return out;
    }

    static InstallerData& Data() { return *OVRA_Installer::GetDataObj(); }

    std::unique_ptr<install_test::PersistedRecords> records_;
    std::unique_ptr<install_test::PackageFactory> factory_;
    std::unique_ptr<qel::Inbox> manager_;
    OVRA_UsbInstaller usb_;
};

TEST_F(UsbInstallerTest, InitializeServesTheTwoStickTypesOnly) {
    struct Case {
        int type;
        bool served;
        uint32_t mode;
    } cases[] = {
        {OVRA_UPDATE_USB_PROVISIONING, true, OVRA_MODE_USB_PROVISIONING},
        {OVRA_UPDATE_USB, true, OVRA_MODE_USB},
        {2, false, 0},
        {OVRA_UPDATE_TETHRA, false, 0},
        {OVRA_UPDATE_WIFI_CONSUMER, false, 0},
        {-1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Both places that hold the type start at none, so a refused type can be seen to leave
        // them alone and a served one to fill them.
        Obj_PersistData->update_type = OVRA_UPDATE_NONE;
        Data().set_Update_type(OVRA_UPDATE_NONE);
        qel::LogCapture log;
        OVRA_Installer* got = usb_.Initialize(c.type);
        if (!c.served) {
            EXPECT_EQ(got, nullptr);
            EXPECT_TRUE(log.Contains("Invalid update type to initialize this type=" +
                                     std::to_string(c.type)));
            EXPECT_EQ(Data().get_Update_type(), OVRA_UPDATE_NONE);
            EXPECT_EQ(Obj_PersistData->update_type, OVRA_UPDATE_NONE);
            continue;
        }
        EXPECT_EQ(got, &usb_);
        EXPECT_EQ(Data().get_Update_type(), static_cast<uint32_t>(c.type));
        EXPECT_EQ(Data().get_UpdateMode_type(), c.mode);
        EXPECT_EQ(Obj_PersistData->update_type, static_cast<uint32_t>(c.type));
    }
}

TEST_F(UsbInstallerTest, ManifestIsChosenOnTheStickAndCopiedIntoTheCache) {
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<std::string> onStick;
        int result;
        std::string chosen;  // file name on the stick and in the cache
        const char* logText = "";
        bool cacheBlocked = false;  // a file stands where the cache folder belongs
    } cases[] = {
        {"both USB manifests: install.lst wins",
         OVRA_UPDATE_USB,
         {"install.lst", "autoinstall.lst", kVin + ".lst"},
         0,
         "install.lst"},
        {"autoinstall.lst alone", OVRA_UPDATE_USB, {"autoinstall.lst"}, 0, "autoinstall.lst"},
        {"no USB manifest",
         OVRA_UPDATE_USB,
         {kVin + ".lst"},
         OVRA_ERROR,
         "",
         "install.lst or autoinstall.lst File does not Exist"},
        {"provisioning takes the VIN's manifest",
         OVRA_UPDATE_USB_PROVISIONING,
         {"install.lst", kVin + ".lst"},
         0,
         kVin + ".lst"},
        {"provisioning without it",
         OVRA_UPDATE_USB_PROVISIONING,
         {"install.lst", "autoinstall.lst"},
         OVRA_ERROR,
         "",
         "LST File is not exist in the path /fs/usb0/1HGCM82633A004352.lst"},
        {"the cache copy fails",
         OVRA_UPDATE_USB,
         {"install.lst"},
         MEM_NOSPACE_TO_COPY,
         "",
         "copy unsuccessful from source /fs/usb0/install.lst to destination "
         "/fs/images/ovra_cache/install.lst",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(kStick);
        fs::create_directories(kStick);
        EmptyCaches();
        for (const std::string& name : c.onStick) {
            // Each manifest contains its own name, so the content in the cache tells which of the
            // files was copied.
            WriteFile(kStick + name,
                      "[LUMOGen3.0_ALL]\nItem1 = " + name + "\nOpen1 = Halvo/a.tar.gz\n");
        }
        if (c.cacheBlocked) {
            // A plain file in the folder's place makes the copy fail whatever rights the test runs
            // with, which a change of permissions would not do for root.
            fs::remove_all(kCache);
            WriteFile(fs::path(kCache).parent_path(), "not a folder");
        }
        Fresh(c.type);
        OVRA_SetLstFilePath(nullptr);
        ObjInstall_session->second_phase = 1;  // nothing cached to resume from
        SetText(ObjInstall_session->path, sizeof(ObjInstall_session->path), "before");
        std::string out = "untouched";
        qel::LogCapture log;
        EXPECT_EQ(usb_.ManifestfilePath(out), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(log.Contains(c.logText));
            // A failure leaves the caller's string and the session's path as they were; both got
            // marker texts before the call to show it.
            EXPECT_EQ(out, "untouched");
            EXPECT_EQ(Text(ObjInstall_session->path, sizeof(ObjInstall_session->path)), "before");
            if (!c.cacheBlocked) {
                EXPECT_TRUE(fs::is_empty(kCache));
            } else {  // the cache folder back, for what follows
                fs::remove(fs::path(kCache).parent_path());
                install_test::MakeUnitFolders();
            }
            continue;
        }
        EXPECT_EQ(out, kCache + c.chosen);
        EXPECT_EQ(ReadFile(out), ReadFile(kStick + c.chosen));
        EXPECT_EQ(std::string(lst_filepath), kStick + c.chosen);
        EXPECT_EQ(Text(ObjInstall_session->path, sizeof(ObjInstall_session->path)), out);
        EXPECT_EQ(ObjInstall_session->second_phase, 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(kCache), fs::directory_iterator()), 1);
    }
}

TEST_F(UsbInstallerTest, AResumeOrASecondPhaseTakesTheCachedManifestUnchanged) {
    struct Case {
        const char* what;
        uint32_t type;
        uint8_t resume;
        uint8_t second;
        // A transaction is recorded under install.lst.old, but the resume takes install.lst: the
        // suffix is dropped and the manifest itself has to be there. The .old copy alone is not
        // enough.
        std::string onRecord;  // the install session's directive
        std::vector<std::string> cached;
        std::string resumed;  // the cached manifest taken; empty: none (35)
    } cases[] = {
        {"resume of the directive", OVRA_UPDATE_USB, 1, 0, kDirective, {"install.lst"}, kDirective},
        {"resume of a transaction recorded as its .old copy",
         OVRA_UPDATE_USB,
         1,
         0,
         kDirective + ".old",
         {"install.lst.old", "install.lst"},
         kDirective},
        {"the .old copy without its manifest",
         OVRA_UPDATE_USB,
         1,
         0,
         kDirective + ".old",
         {"install.lst.old"},
         ""},
        {"resume whose directive is gone", OVRA_UPDATE_USB, 1, 0, kDirective, {}, ""},
        {"second phase: install.lst before autoinstall.lst",
         OVRA_UPDATE_USB,
         0,
         1,
         "",
         {"autoinstall.lst", "install.lst"},
         kDirective},
        {"second phase from autoinstall.lst",
         OVRA_UPDATE_USB,
         0,
         1,
         "",
         {"autoinstall.lst"},
         kCache + "autoinstall.lst"},
        {"second phase of a provisioning",
         OVRA_UPDATE_USB_PROVISIONING,
         0,
         1,
         "",
         {"install.lst", kVin + ".lst"},
         kCache + kVin + ".lst"},
        {"neither resume nor second phase", OVRA_UPDATE_USB, 0, 0, kDirective, {"install.lst"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(kStick);
        fs::create_directories(kStick);
        EmptyCaches();
        // Both manifests lie on the stick in every case, so the manifest step can succeed even
        // where nothing can be resumed, and the text "Item1 = stick" tells its copy from a cached
        // one.
        for (const std::string& name : {std::string("install.lst"), kVin + ".lst"}) {
            WriteFile(kStick + name, "[LUMOGen3.0_ALL]\nItem1 = stick\nOpen1 = Halvo/a.tar.gz\n");
        }
        for (const std::string& name : c.cached) {
            WriteFile(kCache + name,
                      "[LUMOGen3.0_ALL]\nItem1 = " + name + "\nOpen1 = Halvo/a.tar.gz\n");
        }
        Fresh(c.type);
        OVRA_SetLstFilePath(nullptr);
        // Resume and second phase are two separate ways into the cache. A resume goes by the path
        // in the install session; a second phase looks for the names of the update type, which is
        // why its cases leave the path empty.
        Data().resume_flag = c.resume;
        ObjInstall_session->second_phase = c.second;
        SetText(ObjInstall_session->path, sizeof(ObjInstall_session->path), c.onRecord);

        std::string out;
        EXPECT_EQ(usb_.ResumeManifestfile(out), c.resumed.empty() ? OVRA_ERROR : 0);
        if (!c.resumed.empty()) {
            EXPECT_EQ(out, c.resumed);
        }

        // The manifest step uses the cached copy as it is, or else the stick's.
        const std::string cachedBefore = ReadFile(c.resumed);
        std::string path;
        ASSERT_EQ(usb_.ManifestfilePath(path), 0);
        if (!c.resumed.empty()) {
            EXPECT_EQ(path, c.resumed);
            EXPECT_EQ(ReadFile(path), cachedBefore);
            EXPECT_EQ(std::string(lst_filepath), "");
            EXPECT_EQ(Text(ObjInstall_session->path, sizeof(ObjInstall_session->path)), c.onRecord);
            EXPECT_EQ(ObjInstall_session->second_phase, c.second);
        } else {
            const std::string name = c.type == OVRA_UPDATE_USB ? "install.lst" : kVin + ".lst";
            EXPECT_EQ(path, kCache + name);
            EXPECT_EQ(ReadFile(path), ReadFile(kStick + name));
        }
    }
}

// The outcomes of comparing the stick with the directive on record: what the
// download is told, which flags, sessions and files go, and what a restart reads.
TEST_F(UsbInstallerTest, DirectiveComparisonResetsResumesOrRefusesTheStick) {
    const std::string kLst = "[LUMOGen3.0_ALL]\nOpen1 = Halvo/a.tar.gz\n";
    const std::string kOtherLst = "[LUMOGen3.0_ALL]\nOpen1 = Halvo/b.tar.gz\n";
    struct Case {
        const char* what;
        uint32_t type;
        bool onRecord;   // a directive is on record and cached
        bool sameStick;  // the stick carries that directive (else a changed one, or none)
        uint8_t done;
        uint8_t second;
        uint32_t mode;
        uint8_t wakeUp;
        bool activationPending;
        int result;
        // A refusal, -2, goes with the single message 1810; when the update may go on, the manager
        // hears nothing.
        std::vector<std::string> manager;
        // What goes: LST_Parse and LST_Validation; the copied flags (persisted); both
        // sessions and the map flags (persisted); the directive, its ".trans" and the
        // other cached manifests; the install cache's packages; the pending images.
        bool parse, steps, sessions, lsts, tarballs, pending;
    };
    // How to read the rows: the same directive cut off by a power cycle has only `parse` true, so
    // the manifest is read again while the copied flags and the cached packages stay for the copy
    // to go on. A second phase that is due also drops flags and packages, but keeps both sessions
    // and the .trans file. A new directive drops all of it, except that the pending images stay
    // while an activation is pending.
    const uint32_t kUsb = OVRA_UPDATE_USB;
    const uint32_t kProv = OVRA_UPDATE_USB_PROVISIONING;
    const uint32_t kModeUsb = OVRA_MODE_USB;
    const uint32_t kModeProv = OVRA_MODE_USB_PROVISIONING;
    // clang-format off
    const Case cases[] = {
        // what                                       type  rec    same   done 2nd mode  wake act    result msgs
        {"same directive, installed",                 kUsb, true,  true,  1, 0, kModeUsb,  0, false, -2, {"1810"},
         false, false, false, false, true,  false},
        {"new directive",                             kUsb, true,  false, 1, 1, kModeUsb,  1, false, 0,  {},
         true,  true,  true,  true,  true,  true},
        {"new directive while an activation is pending", kUsb, true, false, 0, 0, kModeUsb, 0, true, 0, {},
         true,  true,  true,  true,  true,  false},
        {"first update: nothing on record",           kUsb, false, false, 1, 1, kModeUsb,  0, false, 0,  {},
         true,  true,  true,  false, false, true},
        {"same directive cut off by a power cycle",   kUsb, true,  true,  0, 0, kModeUsb,  1, false, 0,  {},
         true,  false, false, false, false, false},
        {"same directive cut off in this ignition cycle", kUsb, true, true, 0, 0, kModeUsb, 0, false, 0, {},
         false, false, false, false, false, false},
        {"same directive, second phase due",          kUsb, true,  true,  1, 1, kModeUsb,  0, false, 0,  {},
         true,  true,  false, false, true,  false},
        {"same directive left unfinished by another mode", kUsb, true, true, 0, 0, kModeProv, 0, false, -2, {"1810"},
         false, false, false, false, false, false},
        {"provisioning: the VIN's manifest, installed", kProv, true, true, 1, 0, kModeProv, 0, false, -2, {"1810"},
         false, false, false, false, true,  false},
        {"provisioning stick without the VIN's manifest", kProv, true, false, 1, 0, kModeProv, 0, false, 0, {},
         true,  true,  true,  true,  true,  true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyCaches();
        fs::remove_all(OVRA_PENDING_DIR);
        fs::create_directories(OVRA_PENDING_DIR);
        // Every case starts with leftovers: a pending image, cached manifests and packages and,
        // below, step flags and sessions that are filled in. What is gone or zero afterwards was
        // therefore removed by the call.
        WriteFile(kPendingRecord, "pending image");
        const std::string name = c.type == kUsb ? "install.lst" : kVin + ".lst";
        const std::string directive = kCache + name;
        fs::remove_all(kStick);
        fs::create_directories(kStick);
        if (c.type == kUsb) {
            WriteFile(kStick + name, c.sameStick ? kLst : kOtherLst);
        } else {
            // A USB update's manifest does not stand for the VIN's.
            WriteFile(kStick + (c.sameStick ? name : "install.lst"), kLst);
        }
        if (c.onRecord) {
            WriteFile(directive, kLst);
            WriteFile(directive + ".trans", "second phase");
        }
        WriteFile(kCache + "CU_BOM.lst", "bom");
        WriteFile(kInstallCache + "a.tar.gz", "package");
        WriteFile(kInstallCache + "B.TAR.GZ", "package");

        // Fresh replaces the installation record, so it has to run before the flags are set.
        Fresh(c.type);
        Data().map_package = 1;
        OVRA_Installer::m_bYetToActivate_flag = c.activationPending;
        OVRA_PersistData& p = *Obj_PersistData;
        p.LST_Parse = 1;
        p.LST_Validation = 1;
        p.Copy_to_cache_flag = 1;
        p.pkg_copied[0] = 1;
        p.WakeUp_flag = c.wakeUp;
        set_bstart_2ndPartofMap_flag(&p, 1);
        ObjTrans_session->Transaction_flag = 1;
        ObjTrans_session->unused1 = 1;
        ObjTrans_session->phase_installed = 1;
        ObjTrans_session->update_mode = OVRA_MODE_USB;
        SetText(ObjTrans_session->path, sizeof(ObjTrans_session->path), kDirective + ".old");
        ObjInstall_session->install_status_flag = c.done;
        ObjInstall_session->second_phase = c.second;
        ObjInstall_session->update_mode = c.mode;
        SetText(ObjInstall_session->path, sizeof(ObjInstall_session->path),
                c.onRecord ? directive : "");
        for (int record :
             {PERSIST_SW_UPDATE, PERSIST_TRANSACTION_SESSION, PERSIST_INSTALL_SESSION}) {
            // The starting state is written for all three records. Without this, a restart would
            // bring back older values, and a flag the call left alone could not be told from one
            // it cleared.
            ASSERT_EQ(OVRA_Write_ImmPersist(record), 0);
        }

        EXPECT_EQ(usb_.PreDownloadMediumSpecific(), c.result);
        EXPECT_EQ(Commands(*manager_), c.manager);
        EXPECT_EQ(p.LST_Parse, c.parse ? 0 : 1);
        EXPECT_EQ(p.LST_Validation, c.parse ? 0 : 1);
        EXPECT_EQ(Data().map_package, c.sessions ? 0 : 1);
        EXPECT_EQ(Exists(directive), c.onRecord && !c.lsts);
        EXPECT_EQ(Exists(directive + ".trans"), c.onRecord && !c.lsts);
        EXPECT_EQ(Exists(kCache + "CU_BOM.lst"), !c.lsts);
        EXPECT_EQ(Exists(kInstallCache + "a.tar.gz"), !c.tarballs);
        EXPECT_EQ(Exists(kInstallCache + "B.TAR.GZ"), !c.tarballs);
        EXPECT_EQ(Exists(kPendingRecord), !c.pending);
        EXPECT_TRUE(fs::is_directory(OVRA_PENDING_DIR));

        // From here on only persisted values are read. The call must have written each reset
        // itself, or the values stored above would come back.
        records_->Restart();
        EXPECT_EQ(Obj_PersistData->Copy_to_cache_flag, c.steps ? 0 : 1);
        EXPECT_EQ(Obj_PersistData->pkg_copied[0], c.steps ? 0 : 1);
        EXPECT_EQ(get_bstart_2ndPartofMap_flag(Obj_PersistData), c.sessions ? 0 : 1);
        const OVRA_TransSession& t = *ObjTrans_session;
        const OVRA_InstallSession& s = *ObjInstall_session;
        if (c.sessions) {
            EXPECT_EQ(t.Transaction_flag, 0);
            EXPECT_EQ(t.unused1, 0);
            EXPECT_EQ(t.phase_installed, 0);
            EXPECT_EQ(t.update_mode, OVRA_MODE_NONE);
            EXPECT_EQ(Text(t.path, sizeof(t.path)), "");
            EXPECT_EQ(s.install_status_flag, 0);
            EXPECT_EQ(s.second_phase, 0);
        } else {
            EXPECT_EQ(t.Transaction_flag, 1);
            EXPECT_EQ(t.update_mode, OVRA_MODE_USB);
            EXPECT_EQ(Text(t.path, sizeof(t.path)), kDirective + ".old");
            EXPECT_EQ(s.install_status_flag, c.done);
            EXPECT_EQ(s.second_phase, c.second);
        }
    }
}

// A new directive copied in part (the third package's copy fails), then the same
// stick after a power cycle: the copy goes on where it stopped.
TEST_F(UsbInstallerTest, TheSameStickAfterAPowerCycleCopiesOnlyWhatIsMissing) {
    MakeStick(StickOf({Pkg("a", "Gracenotes"), Pkg("b", "Voice"), Pkg("c", "Gracenotes")}));
    // A folder under the target's name: a and b are copied, then the file c.tar.gz cannot be
    // created there.
    fs::create_directories(kInstallCache + "c.tar.gz");  // the copy of c cannot land
    ASSERT_EQ(usb_.PreDownloadMediumSpecific(), 0);
    ASSERT_EQ(ovra_instlprocess_pre_installation(&usb_, false), 0);
    EXPECT_EQ(usb_.DownloadPackages(), USB_COPY_INTERRUPTED);
    EXPECT_EQ(Obj_PersistData->pkg_copied[2], 0);
    EXPECT_EQ(Data().get_Pkg_dir(), "/fs/usb0/Halvo");
    EXPECT_EQ(PersistedCopied(3), "110");
    // PersistedCopied has just restarted the records, so this is the persisted value: the manifest
    // counts as parsed when the power goes.
    EXPECT_EQ(Obj_PersistData->LST_Parse, 1);
    EXPECT_EQ(Data().timing->copied_count, 2);

    // The next ignition cycle: the installation record is new, the flags are read back.
    fs::remove(kInstallCache + "c.tar.gz");
    for (const char* name : {"a.tar.gz", "b.tar.gz"}) {
        // The two cached packages get another content, so copying them a second time would be seen
        // when they are read below.
        WriteFile(kInstallCache + name, "copied before the power cycle");
    }
    // Fresh is not used here: it would also empty the persisted record, and the flags "110" have
    // to survive into this cycle.
    install_test::ResetInstallerData(OVRA_UPDATE_USB);
    ASSERT_EQ(usb_.Initialize(OVRA_UPDATE_USB), &usb_);
    // The flag that marks a power cycle. With the directive unchanged it makes the comparison
    // reset parsing and validation only, so the manifest is read again while pkg_copied stays.
    Obj_PersistData->WakeUp_flag = 1;
    EXPECT_EQ(usb_.PreDownloadMediumSpecific(), 0);
    EXPECT_TRUE(Commands(*manager_).empty());
    EXPECT_EQ(Obj_PersistData->LST_Parse, 0);
    EXPECT_EQ(Obj_PersistData->LST_Validation, 0);
    ASSERT_EQ(ovra_instlprocess_pre_installation(&usb_, false), 0);
    EXPECT_EQ(usb_.DownloadPackages(), 0);
    EXPECT_EQ(ReadFile(kInstallCache + "a.tar.gz"), "copied before the power cycle");
    EXPECT_EQ(ReadFile(kInstallCache + "b.tar.gz"), "copied before the power cycle");
    EXPECT_EQ(qel_test::Sha256sum(kInstallCache + "c.tar.gz"),
              qel_test::Sha256sum(kHalvo + "c.tar.gz"));
    // The count is per run: 2 before the cut, 1 now, as only c was left.
    EXPECT_EQ(Data().timing->copied_count, 1);
    EXPECT_EQ(PersistedCopied(3), "111");
}

TEST_F(UsbInstallerTest, TheSpaceCheckRefusesBeforeAnythingIsCopied) {
    struct Case {
        const char* what;
        std::string stick;
        int result;
    } cases[] = {
        {"revoked package after two copyable ones",
         StickOf({Pkg("a", "Gracenotes"), Pkg("b", "Gracenotes"),
                  Pkg("c", "Gracenotes", R"(, "bad": "revoked")")}),
         PKG_REVOKED},
        {"package missing on the stick",
         StickOf({Pkg("a", "Gracenotes")},
                 R"(, "sections": [{"packages": ["a", {"open": "Halvo/absent.tar.gz"}]}])"),
         LST_PKG_FILE_NOT_FOUND},
        {"no Version.der", StickOf({Pkg("a", "Gracenotes", R"(, "bad": "no_version_der")")}),
         UNSIGN_ERROR},
        {"signed by nobody the unit trusts",
         StickOf({Pkg("a", "Gracenotes"), Pkg("b", "Map", R"(, "bad": "wrong_signer")")}),
         UNSIGN_ERROR},
        {"signed version file tampered with",
         StickOf({Pkg("a", "Gracenotes", R"(, "bad": "tampered_inf")")}), UNSIGN_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The failing package comes last where there are others, so the check has already passed
        // the ones before it. None of those may have been copied: checking covers the whole list
        // before the copy starts.
        MakeStick(c.stick);
        Fresh(OVRA_UPDATE_USB);
        EXPECT_EQ(ovra_instlprocess_pre_installation(&usb_, false), c.result);
        EXPECT_TRUE(fs::is_empty(kInstallCache));
        EXPECT_TRUE(Commands(*manager_).empty());
        EXPECT_EQ(PersistedCopied(3), "000");
    }
}

TEST_F(UsbInstallerTest, WhileAnActivationIsPendingOnlyUtilitiesGoOn) {
    struct Case {
        const char* what;
        std::vector<std::string> packages;
        int result;
    } cases[] = {
        {"a utility", {Pkg("u", "Utility")}, 0},
        {"an image", {Pkg("g", "Gracenotes")}, LST_DIRECTIVE_ALREADY_PROCESSED},
        {"a map, refused before it is announced",
         {Pkg("m", "Map")},
         LST_DIRECTIVE_ALREADY_PROCESSED},
        {"a utility, then an application",
         {Pkg("u", "PopUpUtility"), Pkg("a", "Application")},
         LST_DIRECTIVE_ALREADY_PROCESSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeStick(StickOf(c.packages));
        Fresh(OVRA_UPDATE_USB);
        // A utility may pass while this flag is set; one package of another type is enough to
        // refuse the whole directive, even behind a utility.
        OVRA_Installer::m_bYetToActivate_flag = true;
        const int result = ovra_instlprocess_pre_installation(&usb_, false);
        EXPECT_EQ(result, c.result);
        // On a result of 0 this call goes on to the copy, which is why the package is looked for
        // in the cache below. On a refusal it only reports, and still returns 0, so its return
        // value does not tell the two apart.
        EXPECT_EQ(ovra_handle_pre_installation_errors(&usb_, result, OVRA_PKG_KIND_NONE), 0);
        std::vector<std::string> answers = Commands(*manager_);
        if (c.result == 0) {
            ASSERT_FALSE(answers.empty());
            EXPECT_EQ(answers.back(), "1804");  // copied
            EXPECT_TRUE(Exists(kInstallCache + "u.tar.gz"));
        } else {
            // The whole list is compared: for the map it also shows that the announcement 1821 was
            // not sent before the refusal.
            EXPECT_EQ(answers, std::vector<std::string>{"1810"});
            EXPECT_TRUE(fs::is_empty(kInstallCache));
        }
    }
}

TEST_F(UsbInstallerTest, ASectionWithoutPackagesAndAStickWithoutPackageFolder) {
    fs::create_directories(kHalvo);
    install_test::SelectSection(0);
    EXPECT_EQ(usb_.validate_available_space(), OVRA_ERROR);
    EXPECT_EQ(usb_.DownloadPackages(), OVRA_ERROR);

    // One package, but no package folder: nothing to copy from unless resuming.
    fs::remove_all(kHalvo);
    install_test::SelectSection(1);
    Data().source_path[0] = kHalvo + "a.tar.gz";
    Data().copy_to_cache[0] = kInstallCache + "a.tar.gz";
    qel::LogCapture log;
    EXPECT_EQ(usb_.DownloadPackages(), OVRA_ERROR);
    EXPECT_TRUE(
        log.Contains("SWHOOK:: Unable to Open the package directory in USB /fs/usb0/Halvo"));
    // While resuming, the missing folder alone is no reason to stop. The copy goes on to the
    // package itself and fails there, hence the different result.
    Data().resume_flag = 1;
    EXPECT_EQ(usb_.DownloadPackages(), LST_PKG_FILE_NOT_FOUND);
    EXPECT_EQ(Obj_PersistData->pkg_copied[0], 0);
}

TEST_F(UsbInstallerTest, TheCopyTellsTheHmiEachPackageUnlessSilent) {
    eQelStatus st = 0;
    auto hmi = qel::Inbox::Open("HMI_MID", &st);
    ASSERT_NE(hmi, nullptr);
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "with progress");
        const std::string options = silent ? R"("options": ["SilentInstall"], )" : "";
        MakeStick(StickOf({Pkg("a", "Gracenotes"), Pkg("b", "Application")},
                          R"(, "sections": [{)" + options + R"("packages": ["a", "b"]}])"));
        Fresh(OVRA_UPDATE_USB);
        ASSERT_EQ(ovra_instlprocess_pre_installation(&usb_, false), 0);
        EXPECT_EQ(usb_.DownloadPackages(), 0);
        const std::vector<qel::Message> progress = Messages(*hmi);
        if (silent) {
            EXPECT_TRUE(progress.empty());
        } else {
            ASSERT_EQ(progress.size(), 2u);
            for (size_t i = 0; i < progress.size(); ++i) {
                EXPECT_EQ(progress[i].command, 0xB6u);
                EXPECT_EQ(progress[i].source, "USBUPDT_MID");
                ASSERT_EQ(progress[i].data.size(), 202u);
                // The first byte is the number of the package counted from 1, the second the
                // total: two packages give 1 of 2, then 2 of 2. The body has 202 bytes in both
                // messages.
                EXPECT_EQ(static_cast<size_t>(progress[i].data[0]), i + 1);
                EXPECT_EQ(progress[i].data[1], 2);
            }
        }
        for (const char* name : {"a.tar.gz", "b.tar.gz"}) {
            EXPECT_EQ(qel_test::Sha256sum(kInstallCache + name),
                      qel_test::Sha256sum(kHalvo + name));
        }
        EXPECT_EQ(Data().timing->copied_count, 2);
        // Silence concerns the messages only; the packages are copied, counted and flagged as with
        // progress.
        EXPECT_EQ(PersistedCopied(2), "11");
    }
}

// The last package already in the cache: the space check still reads its version
// file from the stick and counts it; the copy stops there and flushes all the same.
TEST_F(UsbInstallerTest, ALastPackageAlreadyCachedIsCheckedCountedAndNotCopiedAgain) {
    MakeStick(StickOf({Pkg("a", "Gracenotes"), Pkg("b", "Application")}));
    ASSERT_EQ(ovra_instlprocess_pre_installation(&usb_, false), 0);
    const int before = g_usbTestFlushes;
    ASSERT_EQ(usb_.DownloadPackages(), 0);
    ASSERT_GE(g_usbTestFlushes - before, 2) << "a copy ends with the flushes";
    for (const char* name : {"a.tar.gz", "b.tar.gz"}) {
        // Both cached files now differ from the stick's, so a new copy of either would show in the
        // content read at the end.
        WriteFile(kInstallCache + name, "cached");
    }
    // Removed so that the version file found after the check can only be the one this check
    // extracted.
    fs::remove("/tmp/Version.inf");

    qel::LogCapture log;
    EXPECT_EQ(usb_.validate_available_space(), 0);
    // The size is b's file alone. a, which is cached as well but is not the last package, adds
    // nothing.
    EXPECT_TRUE(log.Contains("Size of min_space_required  is " +
                             std::to_string(fs::file_size(kHalvo + "b.tar.gz"))));
    EXPECT_EQ(ReadFile("/tmp/Version.inf"), Factory().SignedInf(kHalvo + "b.tar.gz"));

    const int flushes = g_usbTestFlushes;
    EXPECT_EQ(usb_.DownloadPackages(), 0);
    // A lower bound: nothing is copied this time, and the flushes still have to come.
    EXPECT_GE(g_usbTestFlushes - flushes, 2);
    EXPECT_EQ(ReadFile(kInstallCache + "a.tar.gz"), "cached");
    EXPECT_EQ(ReadFile(kInstallCache + "b.tar.gz"), "cached");
}

// Map and navigation-voice packages stay on the stick and count with their content;
// every other package counts with its file.
TEST_F(UsbInstallerTest, StickPackagesCountTheirContentAndAreNotCopied) {
    // The map lists 20000 + 3000 bytes and the voice package 5000, so 28000 bytes are expected for
    // these two, plus the size of app.tar.gz as a file.
    const std::string map = Pkg("map", "Map",
                                R"(, "files": [{"name": "map_new.img", "size": 20000},
                                               {"name": "map_2.img", "size": 3000}])");
    MakeStick(StickOf(
        {map, Pkg("voice", "Nav_Voice", Files("voice_nav.img", 5000)), Pkg("app", "Gracenotes")}));
    qel::LogCapture log;
    ASSERT_EQ(ovra_instlprocess_pre_installation(&usb_, false), 0);
    EXPECT_TRUE(
        log.Contains("Size of min_space_required  is " +
                     std::to_string(20000 + 3000 + 5000 + fs::file_size(kHalvo + "app.tar.gz"))));
    EXPECT_EQ(Commands(*manager_), std::vector<std::string>{"1821"});
    EXPECT_EQ(Data().map_package, 1);
    // Packages that stay on the stick get their stick path in copy_to_cache, so a step that reads
    // this path finds them there without a copy.
    EXPECT_EQ(Data().copy_to_cache[0], kHalvo + "map.tar.gz");
    EXPECT_EQ(Data().copy_to_cache[1], kHalvo + "voice.tar.gz");
    EXPECT_EQ(Data().copy_to_cache[2], kInstallCache + "app.tar.gz");
    // The space check has already flagged the map and the voice package as copied, though nothing
    // was moved. Only the third package is left for the copy below.
    EXPECT_EQ(PersistedCopied(3), "110");

    EXPECT_EQ(usb_.DownloadPackages(), 0);
    EXPECT_EQ(Data().timing->copied_count, 1);
    std::vector<std::string> cached;
    for (const auto& e : fs::directory_iterator(kInstallCache)) {
        cached.push_back(e.path().filename());
    }
    EXPECT_EQ(cached, std::vector<std::string>{"app.tar.gz"});
    EXPECT_EQ(PersistedCopied(3), "111");
}

// On an image store of known size: the one package's needed space against the free space.
class SmallImageStore : public UsbInstallerTest {
  protected:
    void SetUp() override {
        UsbInstallerTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one has to
        // stop by itself.
        if (HasFatalFailure()) {
            return;
        }
        store_ = std::make_unique<qel_test::ImageStoreMount>(768);
        if (!store_->Mounted()) {
            GTEST_SKIP() << "no file system can be mounted here";
        }
        // Parsed once for the fixture, before Check puts a package on the stick. Check then
        // changes the package behind the same manifest line, Halvo/p.tar.gz.
        WriteFile(kStick + "install.lst", "[LUMOGen3.0_ALL]\nOpen1 = Halvo/p.tar.gz\n");
        ASSERT_EQ(ParseManifestfile(&usb_, kStick + "install.lst"), 0);
    }

    // Puts a package of `type` listing one file of `size` bytes on the stick; the
    // space check's answer.
    int Check(const std::string& type, uint64_t size) {
        fs::remove_all(kHalvo);
        fs::create_directories(kHalvo);
        const std::string file = type == "Map"         ? "map_new.img"
                                 : type == "Nav_Voice" ? "voice_nav.img"
                                                       : "gracenotes.img";
        fs::copy_file(Factory().Build(Pkg("p", type, Files(file, size))), kHalvo + "p.tar.gz");
        // The check itself changes these: it flags a map or voice package as copied and points its
        // path at the stick. They are put back so that each call starts as if it were the first.
        Obj_PersistData->pkg_copied[0] = 0;
        Data().map_package = 0;
        Data().copy_to_cache[0] = kInstallCache + "p.tar.gz";
        return usb_.validate_available_space();
    }

    void TearDown() override { store_.reset(); }

    static uint64_t Free() { return OVRA_CheckFreeSpace("/fs/images/"); }

    std::unique_ptr<qel_test::ImageStoreMount> store_;
};

TEST_F(SmallImageStore, AMapOrAPackageNeedsMoreThanTheFreeSpace) {
    struct Case {
        const char* what;
        const char* type;
        // The needed size has to be below the free space, not equal to it. With 500000 bytes free,
        // 0 asks for 500000 and is refused, and -1 asks for 499999 and fits. The refusal differs
        // with the type: MEM_NOSPACE_TO_COPY for a package, BGMAP_ERROR for a map.
        int64_t beyondFree;  // size - free space
        bool transaction;
        bool installed;
        bool released;
        int result;
        uint8_t mapFlag;
    } cases[] = {
        {"package with content as large as the free space", "Gracenotes", 0, false, false, false,
         MEM_NOSPACE_TO_COPY, 0},
        {"map as large as the free space", "Map", 0, false, false, false, BGMAP_ERROR, 1},
        {"map one byte smaller", "Map", -1, false, false, false, 0, 1},
        {"map in a transaction: release asked", "Map", 0, true, false, false, MAP_RESOURCE_RELEASE,
         1},
        {"map in a transaction, released", "Map", 0, true, false, true, 0, 1},
        {"map version installed already", "Map", 5000, true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjTrans_session->Transaction_flag = c.transaction ? 1 : 0;
        // In a transaction a map that does not fit first asks for a release. Once that is
        // answered, the same size passes the check.
        usb_.m_bResourceRelease_answered = c.released ? 1 : 0;
        fs::remove_all(OVRA_VERSION_DIR);
        fs::create_directories(OVRA_VERSION_DIR);
        // Pkg gives p the part number QPN-p, so this is the version file of exactly that package.
        // A map whose version is found installed needs no space: it passes at 5000 bytes beyond
        // the free space and leaves map_package at 0.
        if (c.installed) {
            WriteFile(std::string(OVRA_VERSION_DIR) + "QPN-p_Version.inf", "installed");
        }
        const int64_t free = static_cast<int64_t>(Free());
        // Keeps the sizes computed below well above zero; a negative sum would turn into a huge
        // number in the cast to uint64_t.
        ASSERT_GT(free, 100000);
        EXPECT_EQ(Check(c.type, static_cast<uint64_t>(free + c.beyondFree)), c.result);
        EXPECT_EQ(Data().map_package, c.mapFlag);
        const bool map = std::string(c.type) == "Map";
        // The announcement is sent for each map, also for one that is refused or installed
        // already.
        EXPECT_EQ(Commands(*manager_),
                  map ? std::vector<std::string>{"1821"} : std::vector<std::string>{});
        EXPECT_EQ(Data().copy_to_cache[0], map ? kHalvo + "p.tar.gz" : kInstallCache + "p.tar.gz");
        // A map is flagged and pointed at the stick even when the check refuses it, so the flag
        // alone does not mean that the check passed.
        EXPECT_EQ(Obj_PersistData->pkg_copied[0], map ? 1 : 0);
    }
}

TEST_F(SmallImageStore, NavigationVoiceMayWinTheSpaceOfTheOldVoiceImage) {
    const std::string voiceImage = "/fs/images/voice_nav.img";
    const int64_t kVoiceImage = 128 * 1024;
    struct Case {
        const char* what;
        bool voiceImagePresent;
        // Measured against the free space plus the old image. With 400000 bytes free beside the
        // image of 131072, the room is 531072: a package of 531071 bytes fits only if the image
        // goes, one of 531072 does not fit even then.
        int64_t beyondRoom;  // size - (free space + old voice image)
        bool installed;
        bool released;
        int result;
    } cases[] = {
        {"no old voice image to delete", false, 0, false, false, 28},
        {"deleting the old image makes room: release asked", true, -1, false, false,
         NAV_VOICE_RESOURCE_RELEASE},
        {"deleting the old image makes room, released", true, -1, false, true, 0},
        {"not even without the old image", true, 0, false, true, 28},
        {"voice version installed already", true, 0, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(voiceImage);
        if (c.voiceImagePresent) {
            // Written with real bytes and before Free is called, so the free space already lacks
            // the image and its size can be added back for the room.
            WriteFile(voiceImage, std::string(kVoiceImage, 'v'));
        }
        usb_.m_bResourceRelease_answered = c.released ? 1 : 0;
        fs::remove_all(OVRA_VERSION_DIR);
        fs::create_directories(OVRA_VERSION_DIR);
        if (c.installed) {
            WriteFile(std::string(OVRA_VERSION_DIR) + "QPN-p_Version.inf", "installed");
        }
        const int64_t room = static_cast<int64_t>(Free()) + (c.voiceImagePresent ? kVoiceImage : 0);
        EXPECT_EQ(Check("Nav_Voice", static_cast<uint64_t>(room + c.beyondRoom)), c.result);
        EXPECT_EQ(Exists(voiceImage), c.voiceImagePresent) << "the check deletes nothing";
        EXPECT_TRUE(Commands(*manager_).empty());
        EXPECT_EQ(Data().copy_to_cache[0], kHalvo + "p.tar.gz");
        EXPECT_EQ(Obj_PersistData->pkg_copied[0], 1);
    }
}

// An installation resumed after a power cycle, from the manifest kept in the cache.
class UsbResume : public UsbInstallerTest {
  protected:
    void SetUp() override {
        UsbInstallerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        MakeStick(StickOf({Pkg("map", "Map"), Pkg("app", "Gracenotes")}));
        fs::copy_file(kStick + "install.lst", kDirective);
        SetText(ObjInstall_session->path, sizeof(ObjInstall_session->path), kDirective);
        // This flag and B_Wakeup start at 1 so that the tests can see the pre-installation set
        // them to 0.
        ObjInstall_session->install_status_flag = 1;
        B_Wakeup = 1;
        Data().resume_flag = 1;
    }
};

TEST_F(UsbResume, MapPackagesArePointedAtTheStickOthersKeepTheirCachePath) {
    EXPECT_EQ(usb_.PreInstallMediumSpecific(true), 0);
    // Unlike the space check, the resume points a map at the stick without announcing it.
    EXPECT_TRUE(Commands(*manager_).empty());
    EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
    EXPECT_EQ(B_Wakeup, 0);
    EXPECT_EQ(Data().copy_to_cache[0], kHalvo + "map.tar.gz");
    EXPECT_EQ(Data().copy_to_cache[1], kInstallCache + "app.tar.gz");
    // The map is flagged as copied because it is used from the stick. The other package is not in
    // the cache yet and keeps flag 0 along with its cache path, so it is still to be copied.
    EXPECT_EQ(PersistedCopied(2), "10");
}

TEST_F(UsbResume, AnInstalledOrCachedPackageNeedsNoStick) {
    // The map counts as installed and the other package lies in the cache, so neither is looked
    // for on the stick, and the resume succeeds without the package folder.
    Obj_PersistData->pkg_installed[0] = 1;
    WriteFile(kInstallCache + "app.tar.gz", "cached");
    fs::remove_all(kHalvo);
    EXPECT_EQ(usb_.PreInstallMediumSpecific(true), 0);
    // The installed map is passed over: its path still names the cache and its flag stays 0,
    // although no such file was put there.
    EXPECT_EQ(Data().copy_to_cache[0], kInstallCache + "map.tar.gz");
    EXPECT_EQ(PersistedCopied(2), "00");
}

TEST_F(UsbResume, APackageThatCannotBeResumedFailsThePreInstallation) {
    struct Case {
        const char* what;
        // Runs after the manifest is parsed, so the parse succeeds and only the resume meets the
        // damage.
        std::function<void()> spoil;
        int result;
        // Only the missing stick resets the flags; a package that fails leaves them, and
        // pkg_validated[1] serves as the witness.
        bool flagsReset;
        uint8_t mapCopied;  // the map before the failing package was pointed at the stick
    } cases[] = {
        {"package neither cached nor on the stick", [] { fs::remove(kHalvo + "app.tar.gz"); },
         LST_PKG_FILE_NOT_FOUND, false, 1},
        {"no stick", [] { install_test::SetUsbMountPoint(""); }, LST_PKG_FILE_NOT_FOUND, true, 0},
        {"no Version.der in the map package",
         [this] {
             fs::copy_file(Factory().Build(Pkg("map", "Map", R"(, "bad": "no_version_der")")),
                           kHalvo + "map.tar.gz", fs::copy_options::overwrite_existing);
         },
         UNSIGN_ERROR, false, 0},
        {"map package signed by a stranger",
         [this] {
             fs::copy_file(Factory().Build(Pkg("map", "Map", R"(, "bad": "wrong_signer")")),
                           kHalvo + "map.tar.gz", fs::copy_options::overwrite_existing);
         },
         UNSIGN_ERROR, false, 0},
    };
    // Intact copies outside the package folder. The cases remove or overwrite the packages in
    // place, and each round restores them from here.
    const std::string good = kStick + "good.tar.gz";
    fs::copy_file(kHalvo + "map.tar.gz", good);
    const std::string goodApp = kStick + "app.good";
    fs::copy_file(kHalvo + "app.tar.gz", goodApp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        install_test::SetUsbMountPoint(kStick);
        fs::copy_file(good, kHalvo + "map.tar.gz", fs::copy_options::overwrite_existing);
        fs::copy_file(goodApp, kHalvo + "app.tar.gz", fs::copy_options::overwrite_existing);
        // Parsed while the stick was there; the resume finds the flags and the record.
        Fresh(OVRA_UPDATE_USB);
        Data().resume_flag = 1;
        ASSERT_EQ(ParseManifestfile(&usb_, kDirective), 0);
        Obj_PersistData->LST_Parse = 1;
        Obj_PersistData->LST_Validation = 1;
        // A mark for the check at the end. It is persisted here, so after the restart a 0 can only
        // come from a reset that was itself written.
        Obj_PersistData->pkg_validated[1] = 1;
        ASSERT_EQ(OVRA_Write_ImmPersist(PERSIST_SW_UPDATE), 0);
        c.spoil();
        EXPECT_EQ(usb_.PreInstallMediumSpecific(true), c.result);
        // The install handler that asked sends the failure's one 1808.
        EXPECT_TRUE(Commands(*manager_).empty());
        EXPECT_EQ(ObjInstall_session->install_status_flag, 0);
        records_->Restart();
        EXPECT_EQ(Obj_PersistData->pkg_validated[1], c.flagsReset ? 0 : 1);
        // The packages are taken in order. When the app is missing, the map before it was handled
        // and has flag 1; when the map itself fails, the flag stays 0.
        EXPECT_EQ(Obj_PersistData->pkg_copied[0], c.mapCopied);
    }
}

TEST_F(UsbInstallerTest, OnlyAVersionFileVerifiedInThisRunAnswersTheSingleUtilityQuestion) {
    struct Case {
        const char* what;
        std::vector<std::string> packages;
        bool checked;  // the space check ran; else a stale version file lies in "/tmp/"
        bool single;
    } cases[] = {
        {"one pop-up utility", {Pkg("u", "PopUpUtility")}, true, true},
        {"one utility", {Pkg("u", "Utility")}, true, true},
        {"one utility, not checked in this run", {Pkg("u", "PopUpUtility")}, false, false},
        {"two utilities", {Pkg("u", "Utility"), Pkg("v", "PopUpUtility")}, true, false},
        {"one image", {Pkg("g", "Gracenotes")}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeStick(StickOf(c.packages));
        Fresh(OVRA_UPDATE_USB);
        // A new installer object in each round, so a version file verified for one case cannot
        // answer for the next.
        OVRA_UsbInstaller run;
        ASSERT_EQ(run.Initialize(OVRA_UPDATE_USB), &run);
        if (c.checked) {
            ASSERT_EQ(ovra_instlprocess_pre_installation(&run, false), 0);
        } else {
            ASSERT_EQ(ParseManifestfile(&run, kStick + "install.lst"), 0);
            // A correctly signed version file of a utility, but laid down by the test and not
            // verified by this installer. It must not count, so the answer is false although the
            // package is a single utility.
            WriteFile("/tmp/Version.inf", Factory().SignedInf(kHalvo + "u.tar.gz"));
        }
        EXPECT_EQ(run.HasOnlyOneUtility(), c.single);
        EXPECT_EQ(isVHMToBeStarted(&run), !c.single);
    }
}

TEST_F(UsbInstallerTest, AMapCountsTheImagesItsTransactionSectionInstalls) {
    const std::string package = kHalvo + "p.tar.gz";
    fs::create_directories(kHalvo);
    WriteFile(package, std::string(4321, 'p'));
    Data().source_path[2] = package;
    struct Case {
        const char* what;
        const char* type;
        uint8_t transaction;
        uint8_t secondPart;
        bool sizesListed;
        uint64_t added;
    } cases[] = {
        {"map outside a transaction: every image", "Map", 0, 0, true, 20000 + 3000 + 500},
        {"first section of a map transaction: map_new.img", "Map", 1, 0, true, 3000},
        {"second section: every image but map_new.img", "Map", 1, 1, true, 20000 + 500},
        {"second section outside the transaction record", "Map", 0, 1, true, 20000 + 500},
        {"navigation voice in a transaction: every image", "Nav_Voice", 1, 1, true,
         20000 + 3000 + 500},
        {"no sizes listed: the package file", "Map", 0, 0, false, 4321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVRA_InfData record;
        record.type = c.type;
        // map_new.img sits in the middle, at the index that map_file_index names, so code that
        // took the first or the last image would give another sum.
        const char* names[] = {"map_2.img", "map_new.img", "map_3.img"};
        const uint64_t sizes[] = {20000, 3000, 500};
        for (uint32_t f = 0; f < 3; ++f) {
            record.file_name[f] = names[f];
            // Sizes of 0 mean that none is listed; the size of the package file, 4321, is taken
            // instead.
            record.file_size[f] = c.sizesListed ? sizes[f] : 0;
        }
        record.file_count = 3;
        record.map_file_index = 1;
        ObjTrans_session->Transaction_flag = c.transaction;
        // For a map this flag alone picks the images without map_new.img, also outside a
        // transaction; the transaction flag alone picks map_new.img only. Navigation voice counts
        // every image even with both set.
        set_bstart_2ndPartofMap_flag(Obj_PersistData, c.secondPart);
        // Starts at 7 to show that the method adds to the size and does not overwrite it: the
        // first section of a transaction gives 7 + 3000 = 3007, the second 7 + 20500 = 20507.
        uint64_t size = 7;
        usb_.find_uncompressed_pkg_size(record, size, 2);
        EXPECT_EQ(size, 7 + c.added);
    }
}

TEST_F(UsbInstallerTest, DownloadHooksAnswerZeroAndTheSizeIsTheFileSize) {
    EXPECT_EQ(usb_.HandleDownloadCallbacks("/fs/images/ovra_cache/a.tar.gz"), 0);
    EXPECT_EQ(usb_.DownloadManager(), 0);
    EXPECT_EQ(usb_.HandleDownloadPauseCallbacks(1), 0);
    usb_.HandleDownloadMediaDisconnected();
    EXPECT_EQ(usb_.PostStatusMsgsToCloud("/fs/images/ovra_cache/status.bin"), 0);
    WriteFile(kStick + "sized.bin", std::string(12345, 's'));
    EXPECT_EQ(usb_.GetSizeofPkgsToBeInstalled((kStick + "sized.bin").c_str()), 12345u);
    // A missing file counts as 0 bytes, so the result cannot tell it from an empty file.
    EXPECT_EQ(usb_.GetSizeofPkgsToBeInstalled((kStick + "absent.bin").c_str()), 0u);
    EXPECT_TRUE(Commands(*manager_).empty());
}

}  // namespace
