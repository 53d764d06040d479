/*
 * Decides whether one parsed package record may be installed on this unit. OVRA_CompareVersion_QPN
 * tests the record's file name, the installed version, VIN, ESN, the date window and the save
 * location in that order, and the first failure ends the check. The record changes on the way: a
 * version already installed sets its flag in the record, and a record that passes gets its
 * save-location kind.
 */
#include "install/checks/version_check.h"

#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/date_window.h"
#include "install/installer_result.h"
#include "install/log_scope.h"
#include "install/manifest/package_paths.h"
#include "platform/kxlog.h"

namespace {

// The date tool ends its answer with a line feed.
std::string WithoutLineEnd(std::string text) {
    // The loop also takes off a CR before the LF, so "2024-05-01\r\n" becomes "2024-05-01", the
    // plain day form the window check needs.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// The match is exact: "/tmp" without its closing slash gives OVRA_SAVE_LOCATION_INVALID.
uint32_t SaveLocationKind(const std::string& location) {
    if (location == "/fs/mp/") {
        return OVRA_SAVE_LOCATION_MP;
    }
    if (location == "/fs/images/") {
        return OVRA_SAVE_LOCATION_IMAGES;
    }
    if (location == "/tmp/") {
        return OVRA_SAVE_LOCATION_TMP;
    }
    return OVRA_SAVE_LOCATION_INVALID;
}

// A second map section can't be pending for a map whose version is installed.
void ClearSecondMapPart() {
    // The flag changes in memory first and is then stored; a failed store is only logged and does
    // not change the caller's result.
    set_bstart_2ndPartofMap_flag(Obj_PersistData, 0);
    if (OVRA_Write_ImmPersist(PERSIST_SW_UPDATE) != 0) {
        KXLOG_ERR("Failed to persist the cleared map flag");
    }
}

}  // namespace

int Is_UtilityType(const OVRA_InfData& record) {
    if (record.type == "Utility" || record.type == "PopUpUtility") {
        KXLOG_INFO("Type is UTILITY");
        return 1;
    }
    return 0;
}

int OVRA_check_if_date_in_range(const OVRA_InfData& record) {
    OVRA_LOG_SCOPE();
    if (record.start_date.empty() || record.end_date.empty()) {
        KXLOG_INFO("One of the 'time' provided in Version.inf file is empty");
        return 0;
    }
    const std::string today = WithoutLineEnd(OVRA_GetSystemDate());
    return OVRA_CheckDateWindow(record.start_date, today, record.end_date);
}

int OVRA_CompareVersion_QPN(OVRA_InfData& record, uint32_t index) {
    OVRA_LOG_SCOPE();
    const std::string unitEsn = OVRA_Get_ESN_DPS();

    // The name is appended to OVRA_VERSION_DIR below, so a name with path parts could point
    // outside that directory.
    if (!OVRA_IsPlainFileName(record.version_file_name)) {
        KXLOG_ERR("Version file name %s of QPN %s names no record file",
                  record.version_file_name.c_str(), record.part_number.c_str());
        return OVRA_ERROR;
    }

    // Only the exact type "Utility" skips this test and may be installed over itself;
    // "PopUpUtility" goes through it.
    if (record.type != "Utility") {
        const std::string installed = std::string(OVRA_VERSION_DIR) + record.version_file_name;
        // OVRA_IsFilePresent answers 0 when the file exists.
        if (OVRA_IsFilePresent(installed.c_str()) == 0) {
            KXLOG_ERR("Version.inf file %s with QPN %s already exists", installed.c_str(),
                      record.part_number.c_str());
            if (OVRA_IsMapType(record.type)) {
                ClearSecondMapPart();
            }
            // The flag array has kOvraInfMaxFiles elements, so index 10 would write past its end.
            // The package is refused in either case.
            if (index < kOvraInfMaxFiles) {
                record.already_installed[index] = 1;
            } else {
                KXLOG_ERR("Package index %u is beyond the section", index);
            }
            return OVRA_ERROR;
        }
    }

    // strnlen stops at the buffer's size, so a VIN that fills vindata without a closing NUL is
    // still read within bounds.
    const std::string vehicleVin(vindata, ::strnlen(vindata, sizeof(vindata)));
    KXLOG_INFO("VIN [from LUMO] = %s, VIN [from Version file] = %s", vehicleVin.c_str(),
               record.vin.c_str());
    // An empty VIN in the record fits every vehicle; the ESN below follows the same rule.
    if (!record.vin.empty() && record.vin != vehicleVin) {
        KXLOG_ERR("VIN does not match");
        return VER_VIN_MISMATCH;
    }
    KXLOG_INFO("VIN is same");

    KXLOG_INFO("ESN [from LUMO] = %s, ESN [from Version file] = %s", unitEsn.c_str(),
               record.esn.c_str());
    if (!record.esn.empty() && record.esn != unitEsn) {
        KXLOG_ERR("ESN does not match");
        return VER_ESN_MISMATCH;
    }
    KXLOG_INFO("ESN is same");

    if (OVRA_check_if_date_in_range(record) != 0) {
        KXLOG_ERR("Provided date is not in range with system date");
        KXLOG_ERR("SWHOOK::Package is not within the specified time limit");
        return VER_TIME_LIMIT_EXCEED;
    }
    KXLOG_INFO("Provided date is in range with system date");

    if (record.save_location.empty()) {
        KXLOG_ERR("Parameter 'Save Location' is empty");
        return OVRA_ERROR;
    }
    // Set last, so a refused record keeps the kind it came with.
    record.save_location_kind = SaveLocationKind(record.save_location);
    return 0;
}
