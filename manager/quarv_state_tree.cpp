// The tree of the manager's machine and every connection of an event.
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_states.h"
#include "platform/kxlog.h"

// Creates the states, transitions and reactions, hangs the states under sRoot and then connects
// the events. The variable st holds the first failure met on the way; later successes don't
// overwrite it, and it is what the caller gets back.
eQelStatus QUARV_Mgr::BuildStateTree() {
    KXLOG_ENTER();
    auto* sRoot = new CsRoot("sRoot");
    auto* sInitiation = new CsInitiation("sInitiation");
    auto* sIdle = new CsIdle("sIdle");
    auto* sPreConsumerUpdate = new CsPreConsumerUpdate("sPreConsumerUpdate");
    auto* sDownload = new CsDownload("sDownload");
    auto* sError = new CsError("sError");
    auto* sInstallation = new CsInstallation("sInstallation");
    auto* sActivation = new CsActivation("sActivation");
    auto* sECallActivated = new CsECallActivated("sECallActivated");

    // sIdle is the only state connected with 1, ahead of the loop that connects all eight
    // children, sIdle among them, with 0.
    eQelStatus st = QelConnect(sRoot, sIdle, 1);
    for (CQelState* child :
         {static_cast<CQelState*>(sInitiation), static_cast<CQelState*>(sIdle),
          static_cast<CQelState*>(sPreConsumerUpdate), static_cast<CQelState*>(sDownload),
          static_cast<CQelState*>(sInstallation), static_cast<CQelState*>(sError),
          static_cast<CQelState*>(sActivation), static_cast<CQelState*>(sECallActivated)}) {
        // After a first failure the remaining children are skipped.
        if (st == QEL_STATUS_SUCCESS) {
            st = QelConnect(sRoot, child, 0);
        }
    }

    // One transition object per target state, shared by the table rows that lead there:
    // toInitiation, for example, serves sIdle, sPreConsumerUpdate and sActivation.
    auto* toInitiation = new CQelExternalTransition(sInitiation);
    auto* toIdle = new CQelExternalTransition(sIdle);
    auto* toPreConsumerUpdate = new CQelExternalTransition(sPreConsumerUpdate);
    auto* toDownload = new CQelExternalTransition(sDownload);
    auto* toError = new CQelExternalTransition(sError);
    auto* toInstallation = new CQelExternalTransition(sInstallation);
    auto* toActivation = new CQelExternalTransition(sActivation);
    auto* toECallActivated = new CQelExternalTransition(sECallActivated);

    // These run code instead of naming a fixed target in the table. Some are shared too:
    // pauseDownload answers both evswitchMedium and evAutoSWUpdateTurnedOFF in sDownload, and
    // eCallInPreCUorIdle serves two states.
    auto* pauseDownload = new COnPauseDownload;
    auto* mediumInPreCU = new COnPriortiseMediumFoundInPreCU;
    auto* mediumInInitiation = new COnPriortiseMediumFoundInInitiation;
    auto* cuTriggeredInIdle = new COnCuTriggertdInIdle;
    auto* eCallInDownload = new COnECallactivedDuringDowload;
    auto* eCallInInstall = new COnECallactivedDuringInstall;
    auto* eCallInPreCUorIdle = new COnECallactivedDuringPreCUorIdle;
    auto* releaseResponse = new COnReceiveResrcReleaseResp;
    auto* noUpdate = new COnSoftwareUpdateNotFound;
    auto* postDil = new COnDilResponsePostDil;

    // The name is the event's text, passed on together with its number, so the two must be changed
    // together.
    struct Connection {
        CQelState* state;
        uint32_t event;
        CQelReaction* reaction;
        const char* name;
    };
    // The usual path is sIdle, sInitiation, sPreConsumerUpdate, sDownload, sInstallation and back
    // to sIdle. An eCall takes two events: evECallActivated runs a reaction, and
    // evMovetoeCallState then makes the move to sECallActivated; sIdle, sPreConsumerUpdate,
    // sDownload and sInstallation have both rows. A medium switch leads straight to sInitiation
    // from sIdle and sActivation, but goes through a reaction in sInitiation, sPreConsumerUpdate
    // and sDownload.
    const Connection connections[] = {
        {sIdle, evswitchMedium, toInitiation, "evswitchMedium"},
        {sIdle, evProvisioningMedium, toInitiation, "evProvisioningMedium"},
        {sIdle, evCopiedInLastIgnition, toInstallation, "evCopiedInLastIgnition"},
        {sIdle, evCuTriggertd, cuTriggeredInIdle, "evCuTriggertd"},
        {sIdle, evDownload_Prior_Medium, toInitiation, "evDownload_Prior_Medium"},
        {sInitiation, evswitchMedium, mediumInInitiation, "evswitchMedium"},
        {sInitiation, evActivate, toActivation, "evActivate"},
        {sInitiation, evCuTriggertd, toPreConsumerUpdate, "evCuTriggertd"},
        {sInitiation, evProvisioningMedium, toPreConsumerUpdate, "evProvisioningMedium"},
        {sPreConsumerUpdate, evValidDire, toDownload, "evValidDire"},
        {sPreConsumerUpdate, evOdl, noUpdate, "evOdl"},
        {sPreConsumerUpdate, evIdle, toIdle, "evIdle"},
        {sPreConsumerUpdate, evswitchMedium, mediumInPreCU, "evswitchMedium"},
        {sPreConsumerUpdate, evswitchedMedium, toInitiation, "evswitchedMedium"},
        {sDownload, evNetError, toError, "evNetError"},
        {sDownload, evCpyedPackages, toInstallation, "evCpyedPackages"},
        {sDownload, evLSTalreadyProcessed, toIdle, "evLSTalreadyProcessed"},
        {sDownload, evswitchMedium, pauseDownload, "evswitchMedium"},
        {sDownload, evWaitStopDownload, toIdle, "evWaitStopDownload"},
        {sDownload, evReceivedResrcReleaseRes, releaseResponse, "evReceivedResrcReleaseRes"},
        {sError, evRecovErr, toIdle, "evRecovErr"},
        {sInstallation, evSuccess, toIdle, "evSuccess"},
        {sInstallation, evFail, toError, "evFail"},
        {sActivation, evswitchMedium, toInitiation, "evswitchMedium"},
        {sActivation, evDilRespForPostDil, postDil, "evDilRespForPostDil"},
        {sActivation, evIdle, toIdle, "evIdle"},
        {sActivation, evCuTriggertd, toPreConsumerUpdate, "evCuTriggertd"},
        {sDownload, evECallActivated, eCallInDownload, "evECallActivated"},
        {sDownload, evMovetoeCallState, toECallActivated, "evMovetoeCallState"},
        {sInstallation, evECallActivated, eCallInInstall, "evECallActivated"},
        {sInstallation, evMovetoeCallState, toECallActivated, "evMovetoeCallState"},
        {sPreConsumerUpdate, evECallActivated, eCallInPreCUorIdle, "evECallActivated"},
        {sPreConsumerUpdate, evMovetoeCallState, toECallActivated, "evMovetoeCallState"},
        {sIdle, evECallActivated, eCallInPreCUorIdle, "evECallActivated"},
        {sIdle, evMovetoeCallState, toECallActivated, "evMovetoeCallState"},
        {sDownload, evAutoSWUpdateTurnedOFF, pauseDownload, "evAutoSWUpdateTurnedOFF"},
        {sIdle, evUserSelCUTriggered, toInitiation, "evUserSelCUTriggered"},
    };
    // Unlike the loop over the children, this one goes on after a failure, so each row is tried.
    // If the third row fails with -2 and the fourth succeeds, st remains -2.
    for (const Connection& c : connections) {
        const eQelStatus cs = QelConnect(c.state, c.event, c.reaction, c.name, 0);
        if (st == QEL_STATUS_SUCCESS) {
            st = cs;
        }
    }
    // The root itself is connected last and only when each step before succeeded, so a tree that
    // lacks a child or an event does not get this final step.
    if (st == QEL_STATUS_SUCCESS) {
        st = QelConnect(sRoot);
    }
    QelPrintAllStates();
    KXLOG_EXIT();
    return st;
}
