// The states of the update manager's machine and its internal reactions.
#pragma once

#include <string>

#include "platform/qel_hsm.h"

class QUARV_Mgr;

// The manager a state or reaction works on; throws CNullPointerException when
// the state, its thread handle or the thread's machine is missing.
QUARV_Mgr* OvraMgrOf(CQelState* state);

// Parent of all the leaf states. It overrides neither entry nor exit, so the manager's own actions
// sit in the leaves.
class CsRoot : public CQelCompositeState {
  public:
    explicit CsRoot(const std::string& name) : CQelCompositeState(name) {}
};

// Gives each leaf state the same shape. Both overrides are only declared here, so a new state
// needs a definition of each, and it takes part in the machine only once BuildStateTree creates it
// and connects it under sRoot and to its events.
#define QUARV_LEAF_STATE(Class)                                              \
    class Class : public CQelLeafState {                                     \
      public:                                                                \
        explicit Class(const std::string& name) : CQelLeafState(name) {}     \
        eQelStatus QelOnEntry(boost::shared_ptr<CEventData> event) override; \
        eQelStatus QelOnExit(boost::shared_ptr<CEventData> event) override;  \
    };

// None of the states has data members: what must outlast an entry is kept in the manager, which
// OvraMgrOf finds again for each action.
QUARV_LEAF_STATE(CsIdle)
QUARV_LEAF_STATE(CsInitiation)
QUARV_LEAF_STATE(CsPreConsumerUpdate)
QUARV_LEAF_STATE(CsDownload)
QUARV_LEAF_STATE(CsError)
QUARV_LEAF_STATE(CsInstallation)
QUARV_LEAF_STATE(CsActivation)
QUARV_LEAF_STATE(CsECallActivated)
#undef QUARV_LEAF_STATE

#define QUARV_REACTION(Class)                              \
    class Class : public CQelInternalTransition {          \
      public:                                              \
        CQelState* QelReaction(CQelState* state) override; \
    };

QUARV_REACTION(COnPauseDownload)
QUARV_REACTION(COnPriortiseMediumFoundInPreCU)
QUARV_REACTION(COnPriortiseMediumFoundInInitiation)
QUARV_REACTION(COnCuTriggertdInIdle)
QUARV_REACTION(COnECallactivedDuringDowload)
QUARV_REACTION(COnECallactivedDuringInstall)
QUARV_REACTION(COnECallactivedDuringPreCUorIdle)
QUARV_REACTION(COnReceiveResrcReleaseResp)
QUARV_REACTION(COnSoftwareUpdateNotFound)
QUARV_REACTION(COnDilResponsePostDil)
#undef QUARV_REACTION
