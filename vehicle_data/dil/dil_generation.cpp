/*
 * Runs one DIL generation as a state machine: availability of the ECUs, then their DTCs, then the
 * data blobs. Start parses the ODL and arms the timers, the answer handlers record what comes in,
 * and Advance, called repeatedly with the current time, moves the phases on and reports the
 * outcome. Advance does not end the generation itself; Finish must be called to return to idle.
 * The ECU phases end through global flags, the data-blob phase by comparing two bit masks.
 */
#include "vehicle_data/dil/dil_generation.h"

#include "frame/ovra_config.h"
#include "platform/kxlog.h"
#include "vehicle_data/dil/dil_cache.h"
#include "vehicle_data/interrogation/ecu_answers.h"
#include "vehicle_data/interrogation/outbound_router.h"

namespace {

const char* StepText(OdlEcuStep step) {
    switch (step) {
        case OdlEcuStep::kProbed:
            return "not answered";
        case OdlEcuStep::kAbsent:
            return "absent";
        case OdlEcuStep::kDtcAsked:
            return "present, DTCs not answered";
        case OdlEcuStep::kDtcUnasked:
            return "present, DTCs not read";
        case OdlEcuStep::kDtcRead:
            return "present";
    }
    // Reached for a value outside the enumerators; the switch has no default, so compilers that
    // check switches can report a step added without a text.
    return "?";
}

}  // namespace

bool DilGeneration::Start(uint32_t id) {
    id_ = id;
    started_ = DilClock::now();
    // Cleared before the parse, because parsing is what sends the data-blob requests.
    dataBlobAnswered_ = 0;
    KXLOG_INFO("SWHOOK:: DIL generation %u starts", id_);
    if (OVRA_Parse_ODL(tree_) != 0) {
        KXLOG_ERR("SWHOOK:: Error in parsing ODL");
        phase_ = Phase::kIdle;
        return false;
    }
    KXLOG_INFO("SWHOOK:: ODL Parsing is success");
    OVRA_StartEcuPhases(tree_);
    // This timer spans the whole generation, while the phase timer is armed again at each phase
    // change.
    generationTimer_->Arm(OVRA_ConfigInForce().dil_generation_timeout);
    Enter(Phase::kAvailability, OVRA_ConfigInForce().dil_availability_timeout);
    return true;
}

void DilGeneration::Enter(Phase phase, long seconds) {
    phase_ = phase;
    phaseTimer_->Arm(seconds);
}

// Passes an answer on to the availability or the DTC processing, or drops it. `a` must not be
// null, as its AppID is read even when nothing runs.
void DilGeneration::OnEcuAnswer(uint32_t command, VSOutboundDiagResponsetoApp* a) {
    if (!Running()) {
        KXLOG_INFO("Answer of ECU %x outside a generation: ignored", a->AppID);
        return;
    }
    // The kind of the answer decides what it settles, not the phase it comes in.
    const OutboundAnswerKind kind = OVRA_ClassifyOutboundAnswer(*a);
    bool availability =
        command == OVRA_OB_FWD_D100_MESSAGE && kind == OutboundAnswerKind::kAvailability;
    bool dtc = command == OVRA_OB_FWD_DTC_MESSAGE && kind == OutboundAnswerKind::kDtc;
    if (command == OVRA_OB_FWD_D100_MESSAGE && kind == OutboundAnswerKind::kNoAnswer) {
        // The service's "no answer" settles whatever the ECU waits for.
        const OdlEcu* e = OVRA_ODL_FindEcu(tree_, a->AppID);
        // An ECU at kDtcAsked has its DTC request settled; one at another step, or missing from
        // the tree, goes to the availability processing.
        availability = e == nullptr || e->step != OdlEcuStep::kDtcAsked;
        dtc = !availability;
    }
    if (availability) {
        OVRA_ProcessECUAvilability(a, tree_);
        KXLOG_INFO("SWHOOK:: Success in processing for ECU availability");
    } else if (dtc) {
        OVRA_DecodeOBbuf_UpdateDTCforECUs(a, tree_);
        KXLOG_INFO("SWHOOK:: Success in decoding DTC for available ECU");
    } else {
        KXLOG_ERR("Answer %u of ECU %x is of another kind: ignored", command, a->AppID);
    }
}

void DilGeneration::OnDataBlobAnswer(const VSOutboundDiagResponsetoApp& a) {
    const int i = OVRA_DataBlobIndex(a.AppID);
    // The index is tested before it is used as a shift count. Blobs that were not requested are
    // dropped, because an extra bit would keep the masks from ever being equal: with requests 5
    // (blobs 0 and 2), an answer for blob 1 would lead to 7. A repeated answer sets the same bit
    // again and does no harm.
    if (!Running() || i < 0 || (tree_->dataBlobRequests & (1u << i)) == 0) {
        return;
    }
    dataBlobAnswered_ = static_cast<uint8_t>(dataBlobAnswered_ | (1u << i));
}

DilGeneration::Outcome DilGeneration::Advance(DilClock::time_point now) {
    if (!Running()) {
        return Outcome::kIdle;
    }
    // Checked before the phases, so an expired generation times out even if its last answer is
    // already in.
    if (generationTimer_->Due(now)) {
        KXLOG_ERR("SWHOOK:: DIL generation %u: its time is up", id_);
        return Outcome::kTimedOut;
    }
    // The ECU phases in their order: when one is over, the next one's time starts.
    struct EcuPhase {
        Phase phase;
        const uint8_t* over;
        void (*expire)(odl_parsing*);
        Phase next;
        // The time allowed for `next`, not for the row's own phase.
        long OVRA_Config::*time;
    };
    // The rows must stay in phase order. The loop goes on after a phase change, so one call can
    // pass both phases when both flags are set. With the rows swapped, leaving kAvailability would
    // end the loop in kDtc and go on to the data-blob check without waiting for the DTCs.
    static const EcuPhase kEcuPhases[] = {
        {Phase::kAvailability, &g_isEcuporcessComplete, &OVRA_ExpireAvailabilityPhase, Phase::kDtc,
         &OVRA_Config::dil_dtc_timeout},
        {Phase::kDtc, &g_isDTCprocessforallECUComplete, &OVRA_ExpireDtcPhase, Phase::kDataBlob,
         &OVRA_Config::dil_data_blob_timeout},
    };
    for (const EcuPhase& p : kEcuPhases) {
        if (phase_ != p.phase) {
            continue;
        }
        if (*p.over == 0 && phaseTimer_->Due(now)) {
            p.expire(tree_);
        }
        // The flag is read again because expiring the phase may have set it, in which case the
        // next phase starts within this same call.
        if (*p.over == 0) {
            return Outcome::kRunning;
        }
        Enter(p.next, OVRA_ConfigInForce().*p.time);
    }
    // Blob answers are accepted during the ECU phases too, so this phase may be over as soon as it
    // is entered. Missing ones delay the result until the phase timer is due, but the generation
    // still ends as ready.
    if (dataBlobAnswered_ != tree_->dataBlobRequests) {
        if (!phaseTimer_->Due(now)) {
            return Outcome::kRunning;
        }
        KXLOG_ERR("Data blob answers missing in time: requested %x, answered %x",
                  tree_->dataBlobRequests, dataBlobAnswered_);
    }
    LogEcus();
    return Outcome::kReady;
}

void DilGeneration::Finish() {
    // Makes a second call harmless: the timers are not stopped again and no second duration is
    // logged.
    if (!Running()) {
        return;
    }
    phase_ = Phase::kIdle;
    phaseTimer_->Stop();
    generationTimer_->Stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(DilClock::now() - started_).count();
    KXLOG_INFO("SWHOOK:: DIL generation %u ended after %lld ms", id_, static_cast<long long>(ms));
}

void DilGeneration::LogEcus() const {
    for (const OdlEcu& e : tree_->ecus) {
        // The count comes from the ECU's first node alone; the empty test is needed because
        // front() on an empty container is undefined.
        const size_t dtcs = e.nodes.empty() ? 0 : e.nodes.front()->dtcs.size();
        KXLOG_INFO("SWHOOK:: ECU %x: %s, %zu DTCs", e.id, StepText(e.step), dtcs);
    }
}
