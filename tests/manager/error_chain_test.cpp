// Installer failures through the error state, and the error texts the HMI shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "manager/quarv_mgr_ids.h"
#include "tests/manager/mgr_test_support.h"

namespace {

using mgrtest::MgrThread;
using mgrtest::Sent;
using mgrtest::Words;

// Text messages have a fixed size, so the text ends at the first zero byte or, if there is none,
// at the end of the data. strnlen keeps the read inside the buffer in both cases.
std::string TextOf(const Sent& s) {
    return std::string(reinterpret_cast<const char*>(s.data.data()),
                       strnlen(reinterpret_cast<const char*>(s.data.data()), s.data.size()));
}

// A USB download in progress.
void ToUsbDownload(MgrThread& t) {
    t.Run([](QUARV_Mgr* m) {
        // The medium has to be set before the event is posted, because the switch acts on the
        // prioritised medium.
        m->m_prioritizedMedium = MEDIUM_USB;
        m->QelPostEvent(evswitchMedium);
    });
    ASSERT_EQ(t.State(), "sDownload");
}

// 1805 is handled by a callback that posts evNetError; the error state's entry
// runs after it and still reads the original 12-byte record.
TEST(ErrorChain, DownloadFailureReachesTheErrorStateWithTheOriginalRecord) {
    mgrtest::FreshCache();
    mgrtest::Sinks sinks;
    MgrThread t;
    t.Start();
    ToUsbDownload(t);
    t.Run([](QUARV_Mgr* m) { m->m_mapTypeUpdate = true; });
    // Discards what entering the download sent, so that the count of two below covers the failure
    // alone.
    sinks.Drain();
    // Three words make the 12-byte record, with the installer's code first. Code 20 is reported by
    // its own message, OVRA_MSG_USB_DEVICE_NOT_FOUND, and not by OVRA_MSG_ERROR_CODE as code 22 is
    // in the next test.
    t.Deliver("InstallThread", EOVRA_Manager_DownloadFail, Words({20, 1, 0}));
    EXPECT_EQ(t.State(), "sIdle");
    const auto sent = sinks.Drain();
    // Fatal on purpose: the lines below index both messages. Their order matters too, as the
    // specific cause comes before the general error state.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, OVRA_MSG_USB_DEVICE_NOT_FOUND);
    EXPECT_EQ(sent[0].data, Words({1}));
    EXPECT_EQ(sent[1].command, OVRA_MSG_ERROR_STATE);
}

TEST(ErrorChain, RevokedPackageOnUsbShowsItsText) {
    mgrtest::FreshCache();
    mgrtest::Sinks sinks;
    MgrThread t;
    t.Start();
    ToUsbDownload(t);
    sinks.Drain();
    t.Deliver("InstallThread", EOVRA_Manager_DownloadFail, Words({22, 1, 0}));
    EXPECT_EQ(t.State(), "sIdle");
    const auto sent = sinks.Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, OVRA_MSG_ERROR_CODE);
    // The payload keeps its full 200 bytes although the text has nine characters, which is why
    // TextOf() has to cut it.
    EXPECT_EQ(sent[0].data.size(), 200u);
    EXPECT_EQ(TextOf(sent[0]), "PKG_ERR04");
    EXPECT_EQ(sent[1].command, OVRA_MSG_ERROR_STATE);
}

TEST(ErrorChain, PausedPhoneDownloadReprioritisesInsteadOfFailing) {
    mgrtest::FreshCache();
    mgrtest::Sinks sinks;
    MgrThread t;
    // Set before Start(), so the manager already finds automatic updates on when it begins.
    t.persist.automatic_update_flag = 1;
    t.Start();
    ToUsbDownload(t);
    sinks.Drain();
    // Same record layout as the failures above, but code 30 produces neither a cause nor
    // OVRA_MSG_ERROR_STATE, and the state machine does not go to idle.
    t.Deliver("InstallThread", EOVRA_Manager_DownloadFail, Words({30, 1, 0}));
    // Nothing is shown; the download stays until the machine is moved on.
    EXPECT_EQ(t.State(), "sDownload");
    EXPECT_TRUE(sinks.Drain().empty());
}

TEST(ErrorChain, WrongSizedFailureIsRefused) {
    mgrtest::FreshCache();
    mgrtest::Sinks sinks;
    MgrThread t;
    t.Start();
    ToUsbDownload(t);
    sinks.Drain();
    // These are three raw bytes, not three words, so the size differs from the 12-byte record. The
    // message is dropped before it can cause a transition or an HMI message.
    t.Deliver("InstallThread", EOVRA_Manager_DownloadFail, {1, 2, 3});
    EXPECT_EQ(t.State(), "sDownload");
    EXPECT_TRUE(sinks.Drain().empty());
}

// An invalid update type reaches the error state without a record: VHM mode
// still ends and the machine returns to idle.
TEST(ErrorChain, ErrorWithoutRecordEndsVhmAndRecovers) {
    mgrtest::FreshCache();
    mgrtest::Sinks sinks;
    MgrThread t;
    t.Start();
    t.Run([](QUARV_Mgr* m) {
        m->m_vhmFlags.bvhm_enabled = 1;
        m->m_prioritizedMedium = MEDIUM_USB;
        // ToUsbDownload() posts the same event with the same medium and reaches sDownload; the 7
        // is the invalid update type that diverts the machine to the error state here.
        m->m_provisioningMedium = 7;
        m->QelPostEvent(evswitchMedium);
    });
    EXPECT_EQ(t.State(), "sIdle");
    // Starts at 1 so that the 0 must have been read from the manager. The capture by reference
    // relies on Run() returning only after the lambda has finished.
    uint8_t vhm = 1;
    t.Run([&](QUARV_Mgr* m) { vhm = m->m_vhmFlags.bvhm_enabled; });
    EXPECT_EQ(vhm, 0);
    const auto sent = sinks.Drain();
    // The single message goes to the power manager: with no record there is no cause to report, so
    // the HMI gets nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queue, "PowerManager");
    EXPECT_EQ(sent[0].command, VHMMODE_COMPLETE_CMD);
    EXPECT_EQ(sent[0].data, Words({0}));
}

struct TextCase {
    uint32_t code;
    const char* text;
};

TEST(ErrorText, EveryInstallerCodeMapsToItsHmiText) {
    // The numbers do not follow the order of the texts (2 gives LST_ERR04, 3 gives LST_ERR03), so
    // each pair is spelled out. The last row tries a code far beyond the others.
    const TextCase cases[] = {
        {2, "LST_ERR04"},
        {3, "LST_ERR03"},
        {4, "LST_ERR06"},
        {5, "LST_ERR07"},
        {6, "LST_ERR05"},
        {7, "VER_ERR06"},
        {8, "VER_ERR05"},
        {9, "VER_ERR07"},
        {10, "VER_ERR01"},
        {11, "VER_ERR03"},
        {12, "VER_ERR02"},
        {13, "VER_ERR04"},
        {14, "MEM_ERR01"},
        {15, "MEM_ERR03"},
        {17, "SIGN_ERR01"},
        {18, "SIGN_ERR02"},
        {19, "SIGN_ERR03"},
        {21, "PKG_ERR03"},
        {22, "PKG_ERR04"},
        {23, "PKG_ERR02"},
        {24, "INSTL_ERR01"},
        {25, "INSTL_ERR02"},
        {27, "BGMAP_ERR01"},
        {0, ""},
        {1, ""},
        {16, ""},
        {20, ""},
        {26, ""},
        {30, ""},
        {33, ""},
        {35, ""},
        {999, ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(QUARV_Mgr::ovraReturnErrorCode(c.code), c.text) << c.code;
    }
}

TEST(ErrorText, CloudMediaShowOnlyInstallationErrors) {
    struct Row {
        const char* text;
        uint32_t medium;
        bool shown;
    };
    // The medium decides for package errors: PKG_ERR04 is shown on USB and with no medium, but not
    // on Wi-Fi or Tethra. INSTL_ERR01 is shown on USB and on Wi-Fi alike.
    // RevokedPackageOnUsbShowsItsText depends on the first of these rows.
    const Row rows[] = {
        {"PKG_ERR04", MEDIUM_USB, true},    {"PKG_ERR04", MEDIUM_NONE, true},
        {"PKG_ERR04", MEDIUM_WIFI, false},  {"PKG_ERR04", MEDIUM_TETHRA, false},
        {"INSTL_ERR01", MEDIUM_WIFI, true}, {"INSTL_ERR02", MEDIUM_TETHRA, true},
        {"INSTL_ERR01", MEDIUM_USB, true},  {"", MEDIUM_USB, false},
        {"", MEDIUM_WIFI, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(QUARV_Mgr::IsErrorCodeShown(r.text, r.medium), r.shown)
            << r.text << " on " << r.medium;
    }
}

}  // namespace
