/*
 * Reads and writes items of the provisioning data store through the ovra_dps functions. A non-zero
 * result becomes -2 for the flag and the state, and an empty string for the ESN. The Read forms
 * keep a failure apart from a stored 0, while the Get forms merge the two; that is why the move
 * from state 0 to 1 goes through the Read form.
 */
#include "frame/ovra_prov_flags.h"

#include "platform/kxlog.h"
#include "vehicle_data/ovra_dps.h"

namespace {
constexpr uint32_t kItemProvFlag = DPS_ITEM_PROV_FLAG;
constexpr uint32_t kItemEsn = DPS_ITEM_ESN;
constexpr uint32_t kItemProvState = DPS_ITEM_PROV_STATE;
constexpr uint32_t kEsnBytes = kDpsEsnBytes;
}  // namespace

// The failure line logs *value as well, so the caller must pass an initialised byte, as the Get
// forms do.
int OVRA_Read_ProvFlag(uint8_t* value) {
    if (ovra_dps_read_item(kItemProvFlag, value, 1) != 0) {
        KXLOG_ERR("Error in reading prov flag %d", *value);
        return -2;
    }
    KXLOG_INFO("Prov flag %d is read successfully", *value);
    return 0;
}

int OVRA_Read_ProvState(uint8_t* value) {
    if (ovra_dps_read_item(kItemProvState, value, 1) != 0) {
        KXLOG_ERR("Error in reading prov state %d", *value);
        return -2;
    }
    KXLOG_INFO("Prov status %d is read successfully", *value);
    return 0;
}

// A stored 3 returns 3; a failed read returns 0, whatever was left in value.
int OVRA_Get_ProvFlag() {
    uint8_t value = 0;
    return OVRA_Read_ProvFlag(&value) == 0 ? value : 0;
}

uint8_t OVRA_Get_ProvState() {
    uint8_t value = 0;
    return OVRA_Read_ProvState(&value) == 0 ? value : 0;
}

int OVRA_Set_ProvFlag(uint8_t value) {
    if (ovra_dps_write_item(kItemProvFlag, &value, 1) != 0) {
        KXLOG_ERR("Error in writing prov flag");
        return -2;
    }
    KXLOG_INFO("Prov flag is written successfully");
    return 0;
}

int OVRA_Set_ProvState(uint8_t value) {
    if (ovra_dps_write_item(kItemProvState, &value, 1) != 0) {
        KXLOG_ERR("Error in writing prov state");
        return -2;
    }
    KXLOG_INFO("Prov status is written successfully");
    return 0;
}

void OVRA_CheckAndSet_ProvState() {
    KXLOG_ENTER();
    // Only a state known to be 0 is moved on: an unreadable store says nothing.
    uint8_t state = 0;
    if (OVRA_Read_ProvState(&state) == 0 && state == 0) {
        if (OVRA_Set_ProvState(1) == 0) {
            KXLOG_INFO("After checking for CU: Success Prov state is set to 1");
        } else {
            KXLOG_ERR("After checking for CU: Error in setting the prov state");
        }
    }
    KXLOG_EXIT();
}

std::string OVRA_Get_ESN_DPS() {
    // The extra zeroed byte ends the text even when the ESN fills all kEsnBytes; a shorter one
    // stops at its first zero byte.
    uint8_t esn[kEsnBytes + 1] = {};
    if (ovra_dps_read_item(kItemEsn, esn, kEsnBytes) != 0) {
        KXLOG_ERR("Error in reading ESN");
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(esn));
    KXLOG_INFO("ESN %s is read successfully", text.c_str());
    return text;
}
