/*
 * Takes the thread's messages one by one: a request joins the list, and one that arrives while
 * nothing runs starts the work for the whole list. Forwarded ECU answers and timer expiries lead
 * to Continue, which acts once the generation is ready or out of time. The outcome travels as a
 * message the thread posts to itself, and OnManage then retries or answers everyone waiting. busy_
 * spans one try, retryCount_ the tries for one list. Nothing here locks, so the calls must come
 * from one thread.
 */
#include "vehicle_data/dil/dil_handler.h"

#include <cstring>
#include <new>

#include "frame/ovra_msgq.h"
#include "platform/kx_timer.h"
#include "platform/kxlog.h"
#include "vehicle_data/blob/blob_values.h"
#include "vehicle_data/dil/dil_cache.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/interrogation/ecu_answers.h"
#include "vehicle_data/interrogation/outbound_router.h"

namespace {

// Who may send each message: the requesters, the main thread's router, the
// thread itself and the framework's timers.
bool SenderAllowed(uint32_t command, const char* sender) {
    const auto is = [sender](const char* name) { return std::strcmp(sender, name) == 0; };
    switch (command) {
        case OVRA_DIL_REQ:
            // The thread's own name is accepted because OnManage posts a retry as an ordinary
            // request; refused here, the retry would be lost and the list left waiting.
            return is("USBUPDT_MID") || is("OvraMgrThread") || is(kOvraDilThread);
        case OVRA_OB_FWD_D100_MESSAGE:
        case OVRA_OB_FWD_DTC_MESSAGE:
        case OVRA_OB_FWD_DBDID_MESSAGE:
            return is("USBUPDT_MID");
        case OVRA_MANAGE_DIL_RESP:
            return is(kOvraDilThread);
        case OVRA_DIL_PHASE_TIMER:
        case OVRA_DIL_GENERATION_TIMER:
            return is(kKxTimerSource);
        default:
            return false;
    }
}

}  // namespace

// generation_ keeps raw pointers to the tree and both timers, so it must stay declared after them
// in the class. A failed allocation leaves tree_ null, which OnRequest turns into a failed
// generation.
DilRequestHandler::DilRequestHandler()
    : tree_(new (std::nothrow) odl_parsing),
      phaseTimer_(OVRA_DIL_PHASE_TIMER),
      generationTimer_(OVRA_DIL_GENERATION_TIMER),
      generation_(tree_.get(), &phaseTimer_, &generationTimer_) {
    if (!tree_) {
        KXLOG_ERR("Error in creating object: odl_parsing");
    }
}

bool DilRequestHandler::Start() {
    // Both timers are tried before the results are combined; a direct && would skip the second
    // when the first fails.
    const bool phase = phaseTimer_.Create();
    const bool generation = generationTimer_.Create();
    return phase && generation;
}

void DilRequestHandler::OnMessage(const char* sender, uint32_t command, const uint8_t* data,
                                  uint32_t length) {
    if (!SenderAllowed(command, sender)) {
        KXLOG_ERR("Message %u from %s is not taken", command, sender);
        return;
    }
    switch (command) {
        // An empty request counts as source 5, which joins the list and can start a generation but
        // has no row in the source table, so its answer is only a log line.
        case OVRA_DIL_REQ:
            // The source is the first byte: the low byte of a requester's u32.
            OnRequest(length == 0 ? static_cast<uint8_t>(eovra_no_dil_req_source) : data[0]);
            break;
        case OVRA_OB_FWD_D100_MESSAGE:
        case OVRA_OB_FWD_DTC_MESSAGE:
        case OVRA_OB_FWD_DBDID_MESSAGE: {
            VSOutboundDiagResponsetoApp a;
            // The size must match exactly: memcpy would read past a shorter message.
            if (length != sizeof(a)) {
                KXLOG_ERR("SWHOOK:: Failed to get  diagnostic data (VSOutboundDiagResponsetoApp)!");
                return;
            }
            std::memcpy(&a, data, sizeof(a));
            // The router clamped the length; a message from elsewhere gets the same.
            OVRA_ClampOutboundLength(&a);
            // The answer is processed and counted before Continue, because it may be the last one
            // awaited and the log could then be written at once.
            if (command == OVRA_OB_FWD_DBDID_MESSAGE) {
                KXLOG_INFO("Got OVRA_OB_FWD_DBDID_MESSAGE");
                OVRA_Process_DataBolb_Status(&a);
                generation_.OnDataBlobAnswer(a);
            } else {
                generation_.OnEcuAnswer(command, &a);
            }
            Continue();
            break;
        }
        case OVRA_MANAGE_DIL_RESP:
            // Taken only while an answer posted by PostManage is outstanding, so a stray or
            // repeated one can't end the running work or use up a try. The exact length makes both
            // bytes readable.
            if (length != sizeof(OvraDilAnswer) || manageAnswersPosted_ == 0) {
                KXLOG_ERR("OVRA_MANAGE_DIL_RESP of %u bytes not expected: ignored", length);
                return;
            }
            --manageAnswersPosted_;
            OnManage(data[0], data[1]);
            break;
        case OVRA_DIL_PHASE_TIMER:
        case OVRA_DIL_GENERATION_TIMER:
            // The expiry itself decides nothing; Continue passes the current time on, so an expiry
            // overtaken by a re-arm ends no phase.
            Continue();
            break;
        default:
            break;
    }
}

void DilRequestHandler::OnRequest(uint8_t source) {
    // Added before the busy check, so a request that comes during a generation still shares its
    // answer. A retry finds its source already listed and changes nothing.
    list_.Add(source);
    if (busy_) {
        KXLOG_INFO("SWHOOK:: DIL generation already in progress");
        return;
    }
    // The oldest waiting source is served, which need not be the one in this message.
    currentSource_ = list_.Front();
    KXLOG_INFO("Current DIL will be generated for source %d", currentSource_);
    // Must be set before PostManage, which may call OnManage directly; set afterwards, it would
    // overwrite the cleared flag and block every later request.
    busy_ = true;
    // Zero means an encoded log can be reused. This path bypasses EndGeneration, so
    // g_Isdil_generated stays 1.
    if (OVRA_Chk_DIL_Avilability() == 0) {
        KXLOG_INFO("SWHOOK:: Already Encoded[Base64] DIL is present, using the same");
        g_Isdil_generated = 1;
        PostManage(currentSource_, kDilReady);
        return;
    }
    KXLOG_INFO("SWHOOK:: Create New Encoded[Base64] DIL");
    // Counted for each try, retries and failed starts included, so each try has its own id.
    ++generations_;
    if (!tree_ || !generation_.Start(generations_)) {
        // No ODL to ask the vehicle with: a failed generation.
        EndGeneration(kDilNotMade);
        return;
    }
    // A phase armed with zero seconds gets no expiry message, so the state is checked at once
    // instead of waiting for one.
    Continue();
}

// Runs after each forwarded answer and expiry. While the generation is idle or still waiting
// neither branch applies, so late messages have no effect.
void DilRequestHandler::Continue() {
    const DilGeneration::Outcome outcome = generation_.Advance(DilClock::now());
    if (outcome == DilGeneration::Outcome::kReady) {
        if (OVRA_CreateDIL(tree_.get()) == 0) {
            KXLOG_INFO("SWHOOK:: DIL creation is success");
            EndGeneration(kDilReady);
        } else {
            KXLOG_ERR("SWHOOK:: Error in creating DIL");
            EndGeneration(kDilNotMade);
        }
    } else if (outcome == DilGeneration::Outcome::kTimedOut) {
        EndGeneration(kDilNotMade);
    }
}

// PostManage comes last because, when posting fails, it can start the next try before it returns;
// resets placed after it would wipe that new generation's state.
void DilRequestHandler::EndGeneration(uint8_t status) {
    generation_.Finish();
    g_isEcuporcessComplete = 0;
    g_numEcuPresent = 0;
    g_Isdil_generated = 0;
    g_isDTCprocessforallECUComplete = 0;
    PostManage(currentSource_, status);
}

void DilRequestHandler::PostManage(uint8_t source, uint8_t status) {
    const OvraDilAnswer answer = {source, status};
    if (OVRA_SendMessageToQueue(kOvraDilThread, kOvraDilThread, OVRA_MANAGE_DIL_RESP,
                                sizeof(answer), &answer) == 0) {
        KXLOG_INFO("Posted the message back to dil thread [OVRA_MANAGE_DIL_RESP]");
        // Counts only answers really queued; the direct call below needs no count because it
        // bypasses the check in OnMessage.
        ++manageAnswersPosted_;
        return;
    }
    // Lost, the answer would leave the thread busy for good: take it at once.
    KXLOG_ERR("Failed to Post the message back to dil thread [OVRA_MANAGE_DIL_RESP]");
    // This can recurse through OnRequest into another try, but the retry limit in OnManage bounds
    // the depth.
    OnManage(source, status);
}

void DilRequestHandler::OnManage(uint8_t source, uint8_t status) {
    KXLOG_INFO("Received request from %d with status as %d", source, status);
    if (status == kDilNotMade) {
        ++retryCount_;
        // With a limit of 3, the first and second failures retry and the third answers everyone
        // with status 0.
        if (retryCount_ < kDilMaxTries) {
            KXLOG_INFO(
                "DIL generation was unsuccessful for the source %d.Hence retrying DIL generation "
                "for the %d time",
                source, retryCount_);
            // Cleared first, since OnRequest starts nothing while busy_ is set. If another request
            // is taken before the posted retry, it starts the try itself and the retry then finds
            // the thread busy.
            busy_ = false;
            if (OVRA_SendMessageToQueue(kOvraDilThread, kOvraDilThread, OVRA_DIL_REQ,
                                        sizeof(source), &source) != 0) {
                KXLOG_ERR("Retry request couldn't be posted: retrying at once");
                OnRequest(source);
            }
            return;
        }
        KXLOG_INFO(
            "DIL generation was unsuccessful for the source %d after max retry.Sending negative "
            "response to all other sources",
            source);
    } else {
        KXLOG_INFO(
            "DIL generation was successful for the source %d.Hence positive response will be "
            "posted to all other sources",
            source);
    }
    // The list is emptied before the handler becomes idle, and the zeroed count gives the next
    // list its full number of tries.
    list_.AnswerAll(status);
    busy_ = false;
    retryCount_ = 0;
}
