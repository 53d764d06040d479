/*
 * Holds the fixed table behind both ends of a request: sending takes the first message and sender
 * name from a row, answering takes the queue, command and payload form.
 */
#include "vehicle_data/dil/dil_sources.h"

#include "frame/ovra_msg_ids.h"
#include "vehicle_data/dil/dil_messages.h"

namespace {

constexpr const char* kMain = "USBUPDT_MID";
constexpr const char* kManager = "OvraMgrThread";

// A senderName must be one the handler accepts for OVRA_DIL_REQ. firstName may be null only where
// firstMessage is 0, since it is logged with that message.
const DilSourceRow kRows[] = {
    {eovra_cu_trigger_dil_req, EOVRA_ManagerCU_Triggered, "EOVRA_ManagerCU_Triggered", kMain,
     OVRA_DIL_RESP, kManager, kOvraDilThread, true},
    {eovra_user_sel_cu_dil_req, EOVRA_ManagerUserSelCU_Triggered,
     "EOVRA_ManagerUserSelCU_Triggered", kMain, OVRA_DIL_RESP, kManager, kOvraDilThread, true},
    {eovra_utility_dil_req, 0, nullptr, kMain, OVRA_UTIL_GEN_DIL_RESP, kMain, kMain, false},
    {eovra_genarate_dil_to_post_req, 0, nullptr, kManager, OVRA_DIL_POST_RESP, kManager,
     kOvraDilThread, true},
    {eovra_genarate_dil_to_8gb_autotrigger, EOVRA_ManagerCU_Triggered, "EOVRA_ManagerCU_Triggered",
     kManager, OVRA_DIL_RESP, kManager, kOvraDilThread, true},
};

}  // namespace

const DilSourceRow* OVRA_DilSourceRow(uint8_t source) {
    // Matched by the source field, so the order of rows is free.
    for (const DilSourceRow& r : kRows) {
        if (r.source == source) {
            return &r;
        }
    }
    return nullptr;
}
