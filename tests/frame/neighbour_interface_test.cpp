// The forms in which the installers, the consumer update and the vehicle data
// call the frame, and the results they rely on. Where the frame offers two
// forms of one service (an overload), both are checked here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/ovra_config.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_lifecycle.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_partitions.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "platform/kxlog.h"
#include "tests/platform/qel_test_support.h"

namespace {

using std::declval;

// `call` compiles with the callers' argument types and gives exactly R.
#define EXPECT_FORM(R, call) static_assert(std::is_same_v<decltype(call), R>, #call)

// Messages.
EXPECT_FORM(int, OVRA_SendMessageToQueue(declval<const char*>(), declval<const char*>(),
                                         declval<uint32_t>(), declval<uint32_t>(),
                                         declval<const void*>()));
// Inside decltype the call is only resolved, not run, so these checks have no effect at run time.
// A changed return type, or arguments that no longer match one overload, stops the build.
EXPECT_FORM(int, OVRA_SendMcMsg(declval<uint32_t>(), declval<const char*>(), declval<uint32_t>(),
                                declval<uint32_t>(), declval<const void*>()));
EXPECT_FORM(void, ovra_show_cuprogressbar(declval<uint8_t>()));

// Persistent records.
EXPECT_FORM(int, OVRA_Write_ImmPersist(declval<int>()));
EXPECT_FORM(void, OVRA_ResetPersistData());
EXPECT_FORM(void, OVRA_ResetCUPersistData());
EXPECT_FORM(void, ovra_clear_cu_notcomplete());
EXPECT_FORM(uint8_t, get_Transaction_flag(declval<OVRA_TransSession*>()));
EXPECT_FORM(uint8_t, get_bstart_2ndPartofMap_flag(declval<OVRA_PersistData*>()));
EXPECT_FORM(void, set_bstart_2ndPartofMap_flag(declval<OVRA_PersistData*>(), declval<uint8_t>()));
EXPECT_FORM(void, OVRA_PublishNotification_LumoPModIDServerID(declval<int>()));
EXPECT_FORM(void, OVRA_SetDefaultLumoPMIDSID(declval<int>()));
EXPECT_FORM(eQelStatus, OVRA_GetPersDataAckCb(declval<void*>()));
static_assert(std::is_same_v<decltype(Obj_PersistData), OVRA_PersistData*>);
static_assert(std::is_same_v<decltype(OVRA_PersistData::update_type), uint32_t>);
// Ten one-byte entries, so valid package indexes run from 0 to 9. The exact array type is checked,
// because a changed length or element width would also change the layout of the stored record.
static_assert(std::is_same_v<decltype(OVRA_PersistData::pkg_copied), uint8_t[10]>);
static_assert(std::is_same_v<decltype(OVRA_PersistData::pkg_validated), uint8_t[10]>);
static_assert(std::is_same_v<decltype(OVRA_PersistData::pkg_installed), uint8_t[10]>);
static_assert(std::is_same_v<decltype(OVRA_SessionStatus::Post_DIL_Failure), uint8_t>);
static_assert(std::is_same_v<decltype(OVRA_SessionStatus::Pckg_No_Resume_Download), uint32_t>);
static_assert(std::is_same_v<decltype(OVRA_SessionStatus::Binary_Download_Failure), uint8_t>);
static_assert(std::is_same_v<decltype(OVRA_SessionStatus::WCU_Success_Post_DIL), uint8_t>);
static_assert(std::is_same_v<decltype(OVRA_PersistData::prov_reboot_retry_count), uint32_t>);
// Only the order of the three members is fixed, not their distance, so padding or a new member
// between them is still accepted.
static_assert(offsetof(OVRA_SessionStatus, downloaded) < offsetof(OVRA_SessionStatus, remaining) &&
              offsetof(OVRA_SessionStatus, remaining) < offsetof(OVRA_SessionStatus, total));
static_assert(std::is_same_v<decltype(OVRA_SessionStatus::total), uint64_t>);
static_assert(std::is_same_v<decltype(OVRA_PersistData::WakeUp_flag), uint8_t>);
static_assert(std::is_same_v<decltype(OVRA_PersistData::bstart_2ndPartofMap), uint8_t>);
static_assert(std::is_same_v<decltype(OVRA_InstallSession::update_mode), uint32_t>);
// The 500 bytes include the terminator, leaving 499 characters for a path.
static_assert(sizeof(OVRA_InstallSession::path) == 500);

// Configuration.
static_assert(std::is_same_v<decltype(Obj_ovra_lumoonfig), OVRA_Config*>);
// The match is exact: an int member would fail here even on a platform where int and long have the
// same width.
static_assert(std::is_same_v<decltype(OVRA_Config::wifi_connection_timeout), long>);
static_assert(std::is_same_v<decltype(OVRA_Config::net_download_low_speed_limit), long>);
static_assert(std::is_same_v<decltype(OVRA_Config::net_download_low_speed_time), long>);
static_assert(std::is_same_v<decltype(OVRA_Config::max_num_retry), long>);
// This limit is an int, while the persisted counter of the same name is a uint32_t. When the two
// are compared the int is converted to unsigned, so -1 would count as 4294967295.
static_assert(std::is_same_v<decltype(OVRA_Config::prov_reboot_retry_count), int>);

// Files, directories and commands.
EXPECT_FORM(int, OVRA_IsFilePresent(declval<const char*>()));
EXPECT_FORM(int, OVRA_IsDirPresent(declval<const char*>()));
// File size and free space (below) share the type uint64_t, so a caller can compare them without a
// sign change or a loss of high bits.
EXPECT_FORM(uint64_t, OVRA_GetFileSize(declval<const char*>()));
EXPECT_FORM(int, OVRA_RemoveFile(declval<const char*>()));
EXPECT_FORM(int, OVRA_Remove_Files(declval<const char*>()));
EXPECT_FORM(int, OVRA_ClearDir(declval<const char*>()));
EXPECT_FORM(int, OVRA_CopyFile(declval<const char*>(), declval<const char*>()));
EXPECT_FORM(int, OVRA_ExecuteShellCommand(declval<const char*>()));
// The second form takes the command as separate strings. A plain literal still picks the const
// char* form, since it does not convert to a vector of strings.
EXPECT_FORM(int, OVRA_ExecuteShellCommand(declval<const std::vector<std::string>&>()));
EXPECT_FORM(uint64_t, OVRA_CheckFreeSpace(declval<const char*>()));
EXPECT_FORM(std::string, OVRA_GetSystemDate());
EXPECT_FORM(void, OVRA_GetStrfrmOBdata(declval<std::string&>(), declval<const uint8_t*>(),
                                       declval<uint32_t>()));
// This form returns the text, where the one above fills a string the caller passes in. They differ
// in their parameter lists, as overloads cannot differ by return type alone.
EXPECT_FORM(std::string, OVRA_GetStrfrmOBdata(declval<const uint8_t*>(), declval<uint32_t>()));
// A key index of 0 to 6 reads the same as int and as u32.
static_assert(std::is_convertible_v<decltype(OVRA_GenRandCCPUKey()), int>);
EXPECT_FORM(int, OVRA_USB_to_BRELK_ClearCache());

// Version records.
EXPECT_FORM(int, OVRA_read_InfFiles());
EXPECT_FORM(std::string, OVRA_Get_Inf_Data(declval<const char*>(), declval<uint32_t>()));
EXPECT_FORM(int, OVRA_DeleteVersionFiles(declval<const char*>()));
// A literal goes to the const char* form, because the array-to-pointer step ranks above building a
// std::string. An existing std::string can only use this one, as it does not convert to a pointer.
EXPECT_FORM(int, OVRA_DeleteVersionFiles(declval<std::string>()));
EXPECT_FORM(int, IsVerInfWithSameQPNPresent(declval<const char*>()));
EXPECT_FORM(int, Get_QPN_OS_Ver_App());
EXPECT_FORM(int, OVRA_Get_All_QPNs(declval<char*>(), declval<int>()));
// A char[16][24] decays to a pointer to rows of 24, not to char*, so callers holding such a table
// need this overload. Its bounds are part of the type, and a table of another size does not match.
EXPECT_FORM(int, OVRA_Get_All_QPNs(declval<char (&)[16][24]>(), declval<int>()));
static_assert(std::is_same_v<decltype(APP_QPN), char[25]>);
static_assert(std::is_same_v<decltype(APP_OS_VERSION), char[25]>);

// Provisioning data store.
EXPECT_FORM(std::string, OVRA_Get_ESN_DPS());
EXPECT_FORM(uint8_t, OVRA_Get_ProvState());
EXPECT_FORM(int, OVRA_Set_ProvFlag(declval<uint8_t>()));

// Partitions.
EXPECT_FORM(int, OVRA_Get_Active_Part_ProdHW(declval<char (&)[128]>(), declval<char (&)[128]>()));
// The same 128 bytes as the reference parameters above, so this array can be passed to that call
// directly; a shorter or longer one would not compile.
static_assert(std::is_same_v<decltype(gact_part), char[128]>);

// Globals. The one-byte flags are read and written as u8 by their users.
static_assert(std::is_same_v<decltype(vindata), char[18]>);
static_assert(std::is_same_v<decltype(json_msg), std::string>);
static_assert(std::is_same_v<decltype(error_msges), std::string>);
static_assert(std::is_same_v<decltype(consumer_update_url), std::string>);
// Looser than the exact checks: a bool, a uint8_t or a one-byte atomic passes, as long as it reads
// and writes as uint8_t. The added reference makes the test use the flag as an lvalue, the way its
// users do.
#define EXPECT_BYTE_FLAG(flag)                                                            \
    static_assert(sizeof(flag) == 1 && std::is_convertible_v<decltype(flag)&, uint8_t> && \
                      std::is_assignable_v<decltype(flag)&, uint8_t>,                     \
                  #flag)
EXPECT_BYTE_FLAG(B_Wakeup);
EXPECT_BYTE_FLAG(t_ConsCurrentStatus);
EXPECT_BYTE_FLAG(gusersel_cu_triggered);
EXPECT_BYTE_FLAG(ConsUpdt_triggered);
EXPECT_BYTE_FLAG(t_UserSelected_CUStatus);

// Threads and handlers.
EXPECT_FORM(void, OVRA_StartWorkerThreads());
EXPECT_FORM(eQelStatus, OVRA_Get_System_Date(declval<void*>()));
EXPECT_FORM(eQelStatus, OVRA_GetIgnitionCount(declval<void*>()));
EXPECT_FORM(eQelStatus, OVRA_Util_GenDIL(declval<void*>()));
EXPECT_FORM(eQelStatus, OVRA_Util_GenDILResp(declval<void*>()));

// The five records registered as at initialisation, under a test dispatcher.
class ImmPersist : public ::testing::Test {
  protected:
    void SetUp() override {
        // The dispatcher comes first because registration needs its handle, and the records must
        // exist before they are reset through their pointers. A failed ASSERT leaves SetUp at once
        // and the test body is skipped, so neither goes on with a missing record.
        main_ = std::make_unique<qeltest::MainDispatcher>("USBUPDT_MID");
        ASSERT_TRUE(OVRA_CreatePersistData());
        ASSERT_EQ(OVRARegisterImmediatePersistence(main_->Handle()), 0);
        *Obj_PersistData = OVRA_PersistData();
        *ObjTrans_session = OVRA_TransSession();
        *ObjInstall_session = OVRA_InstallSession();
        *ObjSystem_date = OVRA_SystemDate();
    }

    std::unique_ptr<qeltest::MainDispatcher> main_;
};

TEST_F(ImmPersist, EveryRecordIsStoredAndReadBack) {
    // Each record gets a value that differs from its reset state, so a record that was not stored
    // or not read back cannot pass by accident.
    Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download = 3;
    Obj_PersistData->pkg_copied[2] = 1;
    ObjTrans_session->Transaction_flag = 1;
    std::strcpy(ObjInstall_session->path, "/fs/images/ovra_cache/install.lst");
    // Year, month, day, minute and second all differ, so two swapped fields would show in the
    // checks below. This global and boot_count are the sources for records 3 and 4, and must be
    // set before the writes.
    date = OVRA_ClockDate{2024, 5, 1, 9, 7, 2, 0};
    boot_count = 41;
    // The upper bound is included, so the loop covers indexes 0 to 4. The trace adds the index to
    // a failure message, which would otherwise not tell the five writes apart.
    for (int index = PERSIST_SW_UPDATE; index <= PERSIST_IGNITION_COUNT; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(OVRA_Write_ImmPersist(index), 0);
    }
    // Records 3 and 4 take the clock and the ignition count of this check first.
    EXPECT_EQ(ObjSystem_date->year, 2024);
    EXPECT_EQ(ObjSystem_date->day, 1);
    EXPECT_EQ(ObjSystem_date->second, 2);
    EXPECT_EQ(g_IgnitionCountAtUpdtChecked, 41u);

    *Obj_PersistData = OVRA_PersistData();
    *ObjTrans_session = OVRA_TransSession();
    *ObjInstall_session = OVRA_InstallSession();
    *ObjSystem_date = OVRA_SystemDate();
    // Cleared along with the records, so the 41 expected after the read-back has to be restored by
    // that call and cannot be left over from the write.
    g_IgnitionCountAtUpdtChecked = 0;
    EXPECT_TRUE(OVRA_ReadBackPersistedRecords());
    EXPECT_EQ(Obj_PersistData->ObjSessionStatus.Pckg_No_Resume_Download, 3u);
    EXPECT_EQ(Obj_PersistData->pkg_copied[2], 1);
    EXPECT_EQ(get_Transaction_flag(ObjTrans_session), 1);
    EXPECT_STREQ(ObjInstall_session->path, "/fs/images/ovra_cache/install.lst");
    EXPECT_EQ(ObjSystem_date->year, 2024);
    EXPECT_EQ(ObjSystem_date->month, 5);
    EXPECT_EQ(ObjSystem_date->minute, 7);
    EXPECT_EQ(g_IgnitionCountAtUpdtChecked, 41u);
}

TEST_F(ImmPersist, NothingToPublishIsAFailure) {
    {
        qel::LogCapture log;
        // Index 5 is the first past the last record and -1 lies just below the first, so both ends
        // of the range are tried. The capture ends with this block, which keeps its lines apart
        // from those of the next case.
        EXPECT_EQ(OVRA_Write_ImmPersist(5), -2);
        EXPECT_EQ(OVRA_Write_ImmPersist(-1), -2);
        EXPECT_TRUE(log.Contains("Invalid Notification"));
    }
    OVRA_TransSession* kept = ObjTrans_session;
    // The index is valid here but its record is gone, which gives the same -2 with a different log
    // line. The checks that follow are EXPECT and not ASSERT, so a failure still reaches the line
    // that puts the global pointer back.
    ObjTrans_session = nullptr;
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION), -2);
    EXPECT_TRUE(log.Contains("Data to be persisted is NULL"));
    ObjTrans_session = kept;
}

}  // namespace
