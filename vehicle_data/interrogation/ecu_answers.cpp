/*
 * Moves the ECU records of the tree from step to step as answers or timeouts come in, and derives
 * two phase flags from those steps. A positive availability answer leads straight to the DTC read,
 * so both phases can overlap across ECUs. UpdatePhases runs after the steps have changed and
 * closes a phase once no ECU waits in it. OVRA_StartEcuPhases resets the shared flags and
 * counters, so it has to run before a generation's answers are applied. No lock guards these
 * globals here.
 */
#include "vehicle_data/interrogation/ecu_answers.h"

#include "platform/kxlog.h"
#include "vehicle_data/interrogation/ecu_requests.h"

uint8_t g_isEcuporcessComplete = 0;
uint8_t g_isDTCprocessforallECUComplete = 0;
int32_t g_numEcuPresent = 0;
int32_t g_numEcuAvailAnswered = 0;
int32_t g_numEcuDtcAnswered = 0;

namespace {

void LogHeader(const VSOutboundDiagResponsetoApp& a) {
    KXLOG_INFO(
        "[AppID =%d\tStatus =%d\tADataBufferLength =%d\tSourceAddress =%X\tTargetAddress "
        "=%X\tADataBuffer =%p\t]",
        a.AppID, a.Status, a.ADataBufferLength, a.SourceAddress, a.TargetAddress,
        static_cast<const void*>(a.ADataBuffer));
}

bool Waits(const odl_parsing& tree, OdlEcuStep step) {
    for (const OdlEcu& e : tree.ecus) {
        if (e.step == step) {
            return true;
        }
    }
    return false;
}

// The flags follow the steps; each phase's end is logged once.
void UpdatePhases(const odl_parsing& tree) {
    // A closed phase stays closed until the next start, which is why the end of each is logged
    // once.
    if (g_isEcuporcessComplete == 0 && !Waits(tree, OdlEcuStep::kProbed)) {
        KXLOG_INFO(
            "Processing for ECU availability response got from DIAG is completed, no of ecu = %d",
            tree.EcuCount());
        KXLOG_INFO("No. of ECU's present = %d", g_numEcuPresent);
        g_isEcuporcessComplete = 1;
        if (g_numEcuPresent == 0) {
            KXLOG_INFO("No ECu's are present, so can skip DTC processing");
        }
    }
    // The DTC phase can't end before the availability phase: with one ECU still probed and two
    // already read, no ECU waits for DTCs, yet the probed one may still get a DTC read. When both
    // conditions hold, one call closes both phases.
    if (g_isEcuporcessComplete != 0 && g_isDTCprocessforallECUComplete == 0 &&
        !Waits(tree, OdlEcuStep::kDtcAsked)) {
        KXLOG_INFO("Processing for DTC's for all ECU -%d [which which are present] is completed",
                   g_numEcuPresent);
        g_isDTCprocessforallECUComplete = 1;
    }
}

// The ECU the answer names, when it waits in `step`; null otherwise.
OdlEcu* Waiting(odl_parsing* tree, const VSOutboundDiagResponsetoApp& a, OdlEcuStep step) {
    // The AppID of a request is the full ECU id, so the echoed value finds the record directly.
    OdlEcu* e = OVRA_ODL_FindEcu(tree, a.AppID);
    if (e == nullptr) {
        KXLOG_INFO("Answer for AppID %x matches no ECU of the ODL: ignored", a.AppID);
        return nullptr;
    }
    // The step is what makes an answer count once: the first one moves the ECU on, and a repeat
    // then fails this test without touching nodes or counters.
    if (e->step != step) {
        KXLOG_INFO("ECU %x does not wait for this answer: ignored", a.AppID);
        return nullptr;
    }
    return e;
}

// This also takes back an earlier availability: an ECU that answered its probe but not its DTC
// read ends with available 0 and no DTCs.
void MarkAbsent(OdlEcu* e) {
    e->step = OdlEcuStep::kAbsent;
    for (odl_node* n : e->nodes) {
        n->available = 0;
        n->dtcs.clear();
    }
}

// The ECUs still waiting in `step` count as absent.
void Expire(odl_parsing* tree, OdlEcuStep step, const char* request) {
    if (tree == nullptr) {
        return;
    }
    for (OdlEcu& e : tree->ecus) {
        if (e.step == step) {
            KXLOG_ERR("ECU %x did not answer %s in time: absent", e.id, request);
            MarkAbsent(&e);
        }
    }
    // Called once after the loop, so the flags see all expired ECUs together. The answer counters
    // stay as they are, since no answer came.
    UpdatePhases(*tree);
}

}  // namespace

void OVRA_StartEcuPhases(odl_parsing* tree) {
    g_isEcuporcessComplete = 0;
    g_isDTCprocessforallECUComplete = 0;
    g_numEcuPresent = 0;
    g_numEcuAvailAnswered = 0;
    g_numEcuDtcAnswered = 0;
    if (tree != nullptr) {
        // A tree in which no ECU waits closes both phases right here, so a caller waiting on the
        // flags doesn't wait for answers that can't come.
        UpdatePhases(*tree);
    }
}

int OVRA_ProcessECUAvilability(VSOutboundDiagResponsetoApp* answer, odl_parsing* tree) {
    KXLOG_ENTER();
    if (answer == nullptr || tree == nullptr) {
        KXLOG_EXIT();
        return 0;
    }
    LogHeader(*answer);
    KXLOG_INFO("No. of Network Nodes %zu", tree->networks.size());
    OdlEcu* e = Waiting(tree, *answer, OdlEcuStep::kProbed);
    if (e != nullptr) {
        // Status 0 alone is not enough: an answer of 2 bytes has been clamped to length 0 and
        // leaves the ECU absent.
        if (answer->Status == kOutboundStatusPositive && answer->ADataBufferLength != 0) {
            KXLOG_INFO("ECU [ID: %d] is available", e->id);
            for (odl_node* n : e->nodes) {
                n->available = 1;
            }
            // The step is set to kDtcAsked before UpdatePhases runs below. Otherwise the answer of
            // the last probed ECU could close the DTC phase while its read is still under way.
            if (OVRA_GetDTCforECU(static_cast<int32_t>(e->id)) == 0) {
                KXLOG_INFO("Send message for availability of DTC ECU");
                e->step = OdlEcuStep::kDtcAsked;
                ++g_numEcuPresent;
            } else {
                KXLOG_ERR("Not able to send message for availability of DTC ECU");
                // The nodes stay available, but the ECU waits for nothing more and is not counted
                // in g_numEcuPresent.
                e->step = OdlEcuStep::kDtcUnasked;
            }
        } else {
            KXLOG_INFO("ECU [ID: %d] is not available", e->id);
            MarkAbsent(e);
        }
        ++g_numEcuAvailAnswered;
        KXLOG_INFO("Processing [after OB response] of ECU [%d] out of %d is processed",
                   g_numEcuAvailAnswered, tree->EcuCount());
        UpdatePhases(*tree);
    }
    KXLOG_EXIT();
    return 0;
}

std::vector<uint32_t> OVRA_DtcValuesOf(const VSOutboundDiagResponsetoApp& a) {
    std::vector<uint32_t> values;
    // Guards the unsigned subtraction below, which would wrap to a huge count for a length under
    // 3.
    if (a.ADataBufferLength < 3) {
        return values;
    }
    // A length of 11 gives (11 - 3) / 4 = 2 records, at bytes 3 to 6 and 7 to 10. With 13 bytes
    // the count is still 2 and the last two bytes are ignored.
    size_t count = (a.ADataBufferLength - 3u) / 4u;
    if (count > kOdlDtcCapacity) {
        count = kOdlDtcCapacity;
    }
    values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* r = a.ADataBuffer + 3 + 4 * i;
        // The bytes 12 34 56 08 become 0x12345608. The casts come before the shifts so that a
        // first byte of 0x80 or more isn't shifted into the sign bit of an int.
        values.push_back(static_cast<uint32_t>(r[0]) << 24 | static_cast<uint32_t>(r[1]) << 16 |
                         static_cast<uint32_t>(r[2]) << 8 | r[3]);
    }
    return values;
}

int OVRA_DecodeOBbuf_UpdateDTCforECUs(VSOutboundDiagResponsetoApp* answer, odl_parsing* tree) {
    KXLOG_ENTER();
    if (answer == nullptr || tree == nullptr) {
        KXLOG_EXIT();
        return 0;
    }
    LogHeader(*answer);
    KXLOG_INFO("Response for DTC is received");
    OdlEcu* e = Waiting(tree, *answer, OdlEcuStep::kDtcAsked);
    if (e != nullptr) {
        std::vector<uint32_t> values;
        // Any other answer leaves the list empty but still settles the ECU below, so the phase can
        // end.
        if (answer->Status == kOutboundStatusPositive && answer->ADataBufferLength != 0 &&
            OVRA_ClassifyOutboundAnswer(*answer) == OutboundAnswerKind::kDtc) {
            KXLOG_INFO("Positive response for DTC is received");
            values = OVRA_DtcValuesOf(*answer);
            for (size_t i = 0; i < values.size(); ++i) {
                KXLOG_INFO("DTC %zu DTC_Data[tree] = %X", i, values[i]);
            }
        }
        KXLOG_INFO(" ECU %d has no. of DTC's = %zu", e->id, values.size());
        // Every node sharing this ECU gets its own copy, which replaces what it held before.
        for (odl_node* n : e->nodes) {
            n->dtcs = values;
        }
        e->step = OdlEcuStep::kDtcRead;
        ++g_numEcuDtcAnswered;
        KXLOG_INFO("No. of ECU's processed for DTC is %d out of %d", g_numEcuDtcAnswered,
                   g_numEcuPresent);
        UpdatePhases(*tree);
    }
    KXLOG_EXIT();
    return 0;
}

void OVRA_ExpireAvailabilityPhase(odl_parsing* tree) {
    Expire(tree, OdlEcuStep::kProbed, "its availability probe");
}

void OVRA_ExpireDtcPhase(odl_parsing* tree) {
    Expire(tree, OdlEcuStep::kDtcAsked, "its DTC read");
}
