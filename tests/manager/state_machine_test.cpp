// The manager's machine as a table: for each state and event, where the
// machine settles and what it sent on the way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr_ids.h"
#include "tests/manager/mgr_test_support.h"

namespace {

using mgrtest::Bytes;
using mgrtest::MgrThread;
using mgrtest::Sent;
using mgrtest::Words;

// One message a case must produce. An empty data field leaves the payload open, so a row cannot
// demand that a payload is empty.
struct Expect {
    std::string queue;
    uint32_t command;
    std::vector<uint8_t> data;  // compared when not empty
};

// How a case brings the machine into its state: Wi-Fi as the medium unless
// the case changes it.
enum class From { Idle, Initiation, PreCU, Download, Installation, Activation, ECall };

// One row: how to get to the start state, what to change there, one event, and the outcome. The
// event comes in one of two forms: if post is set it runs on the manager thread and source,
// command and payload are ignored, otherwise these three are delivered as a message.
struct Case {
    const char* name;
    From from;
    // May be null. It runs after the start state was reached and checked, so a row can change the
    // medium without altering the way there.
    std::function<void(QUARV_Mgr*)> setup;
    // The event: a message from a source, or an event posted on the thread.
    std::string source;
    // Unused and 0 in the rows that post an event instead.
    uint32_t command;
    std::vector<uint8_t> payload;
    std::function<void(QUARV_Mgr*)> post;
    std::string target;
    std::vector<Expect> sent;
};

// Wraps an event without data as a job. The id is captured by value because the returned function
// is stored in the table and called long after this one has returned.
std::function<void(QUARV_Mgr*)> PostId(uint32_t id) {
    return [id](QUARV_Mgr* m) { m->QelPostEvent(id); };
}

// Walks the machine from idle to the start state one event at a time. Each post is a run of its
// own, so the machine settles before the next. The main line is evswitchMedium to sInitiation,
// evCuTriggertd to sPreConsumerUpdate, evValidDire to sDownload and evCpyedPackages to
// sInstallation. Leaving early at the right point gives the states between.
void Reach(MgrThread& t, From from) {
    auto post = [&](uint32_t id) { t.Run([id](QUARV_Mgr* m) { m->QelPostEvent(id); }); };
    if (from == From::Idle) {
        return;
    }
    // Goes straight from idle, before a medium is set, so no medium is preferred in these rows
    // unless their setup chooses one.
    if (from == From::ECall) {
        post(evECallActivated);
        return;
    }
    // Sets the field directly instead of delivering a medium record. With Wi-Fi the switch stops
    // in sInitiation, where the DIL answer is awaited; with USB it would run on into the download
    // and the states between could not be reached.
    t.Run([](QUARV_Mgr* m) { m->m_prioritizedMedium = MEDIUM_WIFI; });
    post(evswitchMedium);
    if (from == From::Initiation) {
        return;
    }
    // Activation branches off from sInitiation, so this has to come before the update trigger,
    // which would lead away from it.
    if (from == From::Activation) {
        post(evActivate);
        return;
    }
    post(evCuTriggertd);
    if (from == From::PreCU) {
        return;
    }
    post(evValidDire);
    if (from == From::Download) {
        return;
    }
    // Only Installation is left at this point, so there is no further test of the start state.
    post(evCpyedPackages);
}

// Indexed by the numeric value of From, so both lists must keep the same order: From::Download is
// 3 and finds "sDownload". A new start state needs an entry in the same place in each.
const char* kStateOf[] = {"sIdle",         "sInitiation", "sPreConsumerUpdate", "sDownload",
                          "sInstallation", "sActivation", "sECallActivated"};

// The first word names the medium's role: 5 for an ordinary Wi-Fi update, here and in the download
// request below. The provisioning row has 4 instead, and USB downloads have 0.
const Expect kWifiUpdateRequest{"OvraWifiConsUpdatThread", EOVRA_Manager_WIFI_UpdateRequest,
                                Words({5})};
// The request that follows a valid directive on Wi-Fi. It differs from the USB one, {0, 10}, in
// the first word only.
const Expect kWifiDownload{"InstallThread", EOVRA_Manager_DownloadRequest, Words({5, 10})};
// Expected in the rows where a running Wi-Fi download is paused: on a medium switch, on an eCall
// message and when automatic updates are turned off. Leaving the download through evNetError,
// evWaitStopDownload or evMovetoeCallState must not send it.
const Expect kProgress100{"HMI_MID", 0xD1, {100}};

// Changes only the preferred medium. The machine takes no notice until an evswitchMedium follows.
auto SetUsb = [](QUARV_Mgr* m) { m->m_prioritizedMedium = MEDIUM_USB; };

// The rows are grouped by start state. The same event often has different results: a DIL answer is
// merely remembered in idle, but moves sInitiation and sActivation on to sPreConsumerUpdate. An
// eCall message is followed from idle, sPreConsumerUpdate, sDownload and sInstallation, while in
// sInitiation and sActivation it changes nothing. Once in sECallActivated, even a medium switch
// with USB ready leads nowhere.
std::vector<Case> Cases() {
    // An empty list of messages is a demand too: the case must then stay silent on all the sinks.
    // The name in front becomes part of the test's name, so it must be unique and made of letters,
    // digits and underscores.
    return {
        {"idle_switch_medium",
         From::Idle,
         SetUsb,
         "",
         0,
         {},
         [](QUARV_Mgr* m) {
             // This event carries data, so it is posted as an object and not through PostId. With
             // USB preferred the single event settles in sDownload, whereas the same event with
             // Wi-Fi rests in sInitiation.
             m->QelPostEvent(boost::make_shared<CIntegerData>(evswitchMedium, 0, 1));
         },
         "sDownload",
         {{"InstallThread", EOVRA_Manager_DownloadRequest, Words({0, 10})}}},
        {"idle_provisioning_medium",
         From::Idle,
         [](QUARV_Mgr* m) {
             // Both fields are set because the machine distinguishes the medium chosen for updates
             // from the one for provisioning. The first word is then 4 in both messages. The
             // Bluetooth one is listed first because its queue comes first in the sinks' order.
             m->m_prioritizedMedium = MEDIUM_WIFI;
             m->m_provisioningMedium = MEDIUM_WIFI;
         },
         "",
         0,
         {},
         PostId(evProvisioningMedium),
         "sPreConsumerUpdate",
         {{"BT_MID", NW_BT_CON_REQ_MSG_ID, Words({4, 1, 0, 2, 0, 0, 0, 0})},
          {"OvraWifiProvThread", EOVRA_Manager_WIFI_ProvisioningRequest, Words({4})}}},
        {"idle_copied_in_last_ignition",
         From::Idle,
         nullptr,
         "",
         0,
         {},
         [](QUARV_Mgr* m) {
             // Packages copied before the last shutdown need no second download, so idle leads
             // directly to sInstallation. The install request carries 1 here and 0 in the row
             // where the copy has just finished, which tells the install thread the two apart.
             m->QelPostEvent(boost::make_shared<CBoolData>(evCopiedInLastIgnition, true));
         },
         "sInstallation",
         {{"InstallThread", EOVRA_Manager_InstallRequest, {1}}}},
        {"idle_dil_answer_only_remembered",
         From::Idle,
         nullptr,
         kOvraDilThreadName,
         OVRA_DIL_RESP,
         {0, 1},
         nullptr,
         "sIdle",
         {}},
        {"idle_download_prior_medium_without_medium",
         From::Idle,
         nullptr,
         "",
         0,
         {},
         PostId(evDownload_Prior_Medium),
         "sInitiation",
         {}},
        {"idle_ecall",
         From::Idle,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_eCALL_Activated,
         {},
         nullptr,
         "sECallActivated",
         {}},
        {"idle_move_to_ecall",
         From::Idle,
         nullptr,
         "",
         0,
         {},
         PostId(evMovetoeCallState),
         "sECallActivated",
         {}},
        {"idle_user_selected_update",
         From::Idle,
         [](QUARV_Mgr* m) { m->m_prioritizedMedium = MEDIUM_WIFI; },
         "",
         0,
         {},
         PostId(evUserSelCUTriggered),
         "sInitiation",
         {}},
        {"idle_auto_update_off_not_connected",
         From::Idle,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_AutoUpdateTurnedOFF,
         {},
         nullptr,
         "sIdle",
         {}},

        {"initiation_usb_goes_on",
         From::Initiation,
         SetUsb,
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sDownload",
         {{"InstallThread", EOVRA_Manager_DownloadRequest, Words({0, 10})}}},
        {"initiation_no_medium_stays",
         From::Initiation,
         [](QUARV_Mgr* m) { m->m_prioritizedMedium = MEDIUM_NONE; },
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sInitiation",
         {}},
        {"initiation_wifi_waits_for_dil",
         From::Initiation,
         nullptr,
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sInitiation",
         {}},
        {"initiation_activate",
         From::Initiation,
         nullptr,
         "",
         0,
         {},
         PostId(evActivate),
         "sActivation",
         {}},
        {"initiation_dil_answer",
         From::Initiation,
         nullptr,
         kOvraDilThreadName,
         OVRA_DIL_RESP,
         {0, 1},
         nullptr,
         "sPreConsumerUpdate",
         {kWifiUpdateRequest}},
        {"initiation_provisioning_medium",
         From::Initiation,
         nullptr,
         "",
         0,
         {},
         PostId(evProvisioningMedium),
         "sPreConsumerUpdate",
         {kWifiUpdateRequest}},
        {"initiation_ecall_not_connected",
         From::Initiation,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_eCALL_Activated,
         {},
         nullptr,
         "sInitiation",
         {}},

        {"precu_valid_directive",
         From::PreCU,
         nullptr,
         "OvraWifiProvThread",
         EOVRA_Manager_Found_BOM,
         {0},
         nullptr,
         "sDownload",
         {kWifiDownload}},
        {"precu_no_update_user_selected",
         From::PreCU,
         nullptr,
         "OvraWifiConsUpdatThread",
         EOVRA_Manager_NoSWUpdateAvailable,
         {1},
         nullptr,
         "sIdle",
         {{"HMI_MID", OVRA_USER_SELECT_CU_START_RES, {1}}}},
        {"precu_no_update_automatic",
         From::PreCU,
         nullptr,
         "OvraAppConsUpdatThread",
         EOVRA_Manager_NoSWUpdateAvailable,
         {0},
         nullptr,
         "sIdle",
         {}},
        {"precu_idle", From::PreCU, nullptr, "", 0, {}, PostId(evIdle), "sIdle", {}},
        {"precu_switch_medium_restarts_initiation",
         From::PreCU,
         nullptr,
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sInitiation",
         {}},
        {"precu_switch_medium_without_medium",
         From::PreCU,
         [](QUARV_Mgr* m) { m->m_prioritizedMedium = MEDIUM_NONE; },
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sPreConsumerUpdate",
         {}},
        {"precu_switched_medium",
         From::PreCU,
         nullptr,
         "",
         0,
         {},
         PostId(evswitchedMedium),
         "sInitiation",
         {}},
        {"precu_ecall",
         From::PreCU,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_eCALL_Activated,
         {},
         nullptr,
         "sECallActivated",
         {}},
        {"precu_move_to_ecall",
         From::PreCU,
         nullptr,
         "",
         0,
         {},
         PostId(evMovetoeCallState),
         "sECallActivated",
         {}},

        {"download_net_error_recovers",
         From::Download,
         nullptr,
         "",
         0,
         {},
         PostId(evNetError),
         "sIdle",
         {}},
        {"download_copied",
         From::Download,
         nullptr,
         "InstallThread",
         EOVRA_Manager_DownloadSuccess,
         {},
         nullptr,
         "sInstallation",
         {{"InstallThread", EOVRA_Manager_InstallRequest, {0}}}},
        {"download_lst_already_processed",
         From::Download,
         nullptr,
         "InstallThread",
         EOVRA_Manager_LSTAlreadyProcessed,
         {},
         nullptr,
         "sIdle",
         {}},
        {"download_switch_medium_pauses",
         From::Download,
         nullptr,
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sIdle",
         {kProgress100}},
        {"download_wait_stop",
         From::Download,
         nullptr,
         "",
         0,
         {},
         PostId(evWaitStopDownload),
         "sIdle",
         {}},
        {"download_release_answer_resent_for_wifi",
         From::Download,
         nullptr,
         "InstallThread",
         EOVRA_Manager_ResourceReleaseResponse_Go_to_Download,
         Words({5, 6}),
         nullptr,
         "sDownload",
         {{"InstallThread", EOVRA_Manager_DownloadRequest, Words({5, 6})}}},
        {"download_release_answer_unreadable",
         From::Download,
         nullptr,
         "InstallThread",
         EOVRA_Manager_ResourceReleaseResponse_Go_to_Download,
         {1, 2},
         nullptr,
         "sDownload",
         {}},
        {"download_ecall",
         From::Download,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_eCALL_Activated,
         {},
         nullptr,
         "sECallActivated",
         {kProgress100}},
        {"download_move_to_ecall",
         From::Download,
         nullptr,
         "",
         0,
         {},
         PostId(evMovetoeCallState),
         "sECallActivated",
         {}},
        {"download_auto_update_off",
         From::Download,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_AutoUpdateTurnedOFF,
         {},
         nullptr,
         "sIdle",
         {kProgress100}},

        {"installation_success",
         From::Installation,
         nullptr,
         "InstallThread",
         EOVRA_Manager_InstallSuccess,
         {0},
         nullptr,
         "sIdle",
         {}},
        {"installation_fail",
         From::Installation,
         nullptr,
         "InstallThread",
         EOVRA_Manager_InstallFail,
         Words({24, 2, 0}),
         nullptr,
         "sIdle",
         {{"HMI_MID", OVRA_MSG_ERROR_CODE, {}}, {"HMI_MID", OVRA_MSG_ERROR_STATE, {}}}},
        {"installation_ecall",
         From::Installation,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_eCALL_Activated,
         {},
         nullptr,
         "sECallActivated",
         {}},
        {"installation_move_to_ecall",
         From::Installation,
         nullptr,
         "",
         0,
         {},
         PostId(evMovetoeCallState),
         "sECallActivated",
         {}},

        {"activation_switch_medium",
         From::Activation,
         nullptr,
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sInitiation",
         {}},
        {"activation_post_dil",
         From::Activation,
         nullptr,
         kOvraDilThreadName,
         OVRA_DIL_POST_RESP,
         {3, 0},
         nullptr,
         "sIdle",
         {{"OvraWifiConsUpdatThread", EOVRA_Manager_CUSuccess_PostDilREQ, {}}}},
        {"activation_idle", From::Activation, nullptr, "", 0, {}, PostId(evIdle), "sIdle", {}},
        {"activation_dil_answer",
         From::Activation,
         nullptr,
         kOvraDilThreadName,
         OVRA_DIL_RESP,
         {0, 1},
         nullptr,
         "sPreConsumerUpdate",
         {kWifiUpdateRequest}},
        {"activation_ecall_not_connected",
         From::Activation,
         nullptr,
         "USBUPDT_MID",
         EOVRA_Manager_eCALL_Activated,
         {},
         nullptr,
         "sActivation",
         {}},

        {"ecall_has_no_way_out",
         From::ECall,
         SetUsb,
         "",
         0,
         {},
         PostId(evswitchMedium),
         "sECallActivated",
         {}},
    };
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case. Without it a
// failing case would be printed as raw bytes rather than by name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Needs no shared setup: each case builds its own sinks and manager in the test body, so no state
// passes from one row to the next.
class StateTableTest : public ::testing::TestWithParam<Case> {};

// Runs one row: reach the start state, adjust, forget earlier messages, fire the event, then check
// where the machine rests and what it sent.
TEST_P(StateTableTest, SettlesAndSends) {
    const Case& c = GetParam();
    mgrtest::FreshCache();
    // Declared before the thread, so the queues are open when the manager starts and stay open
    // until it has stopped.
    mgrtest::Sinks sinks;
    MgrThread t;
    t.Start();
    Reach(t, c.from);
    // Checks the starting point first. Otherwise a fault on the way there would look like a wrong
    // result of the row's own event.
    ASSERT_EQ(t.State(), kStateOf[static_cast<int>(c.from)]);
    if (c.setup) {
        t.Run(c.setup);
    }
    // The walk to the start state sends messages too: reaching sDownload over Wi-Fi leaves an
    // update request and a download request behind. They are dropped so that only the answer to
    // the event counts. This comes after setup, so anything that caused goes as well.
    sinks.Drain();
    if (c.post) {
        // Run waits for the posted event to be handled, so the state read below is the settled
        // one, not one passed on the way.
        t.Run(c.post);
    } else {
        // Goes through the manager's message tables, so these rows also check that source and
        // command are tied to the right handler.
        t.Deliver(c.source, c.command, c.payload);
    }
    EXPECT_EQ(t.State(), c.target);
    // The messages come back grouped by queue, so a row that expects several queues must list them
    // in the sinks' order rather than in the order of sending.
    const std::vector<Sent> sent = sinks.Drain();
    const std::vector<Sent>& relevant = sent;
    // The count must match exactly, so an extra message fails the row as surely as a missing one.
    // It stops the test because the loop below indexes both lists with the same i.
    ASSERT_EQ(relevant.size(), c.sent.size()) << c.name;
    for (size_t i = 0; i < c.sent.size(); ++i) {
        EXPECT_EQ(relevant[i].queue, c.sent[i].queue) << c.name << " #" << i;
        EXPECT_EQ(relevant[i].command, c.sent[i].command) << c.name << " #" << i;
        // Rows such as installation_fail leave the payload empty on purpose and fix only the queue
        // and the command.
        if (!c.sent[i].data.empty()) {
            EXPECT_EQ(relevant[i].data, c.sent[i].data) << c.name << " #" << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Manager, StateTableTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // Replaces the default numbering, so a single row can be picked by
                             // name and keeps that name when rows are added before it.
                             return std::string(i.param.name);
                         });

}  // namespace
