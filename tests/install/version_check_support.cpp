/*
 * Sets up, through globals and files on disk, the unit that a package check then reads. ResetUnit
 * clears the records and sets the VIN, SetUnitEsn writes the provisioning store, and neither does
 * the other's part, so a test that needs both calls both. Day and PackageRecord only build values.
 */
#include "tests/install/version_check_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_cache_paths.h"
#include "platform/utility_delete_files.h"
#include "tests/common/test_files.h"
#include "vehicle_data/ovra_dps.h"

namespace install_test {

namespace {
// Large enough to hold the provisioning store at its end.
constexpr size_t kDeviceBytes = 2 * 1024 * 1024;
}  // namespace

bool ResetUnit(const std::string& vin) {
    for (OVRA_InfData& r : g_ObjVersionINF) {
        r = OVRA_InfData();
    }
    std::memset(vindata, 0, sizeof(vindata));
    // Stops one byte short of the buffer, so the zeroed last byte still ends a VIN that is too
    // long.
    std::memcpy(vindata, vin.data(), std::min(vin.size(), sizeof(vindata) - 1));
    // The record folders as a unit has them, emptied, whatever a test before left.
    std::error_code ec;
    std::filesystem::create_directories(OVRA_VERSION_DIR, ec);
    std::filesystem::create_directories(OVRA_PENDING_DIR, ec);
    return UtilityDeleteFiles(OVRA_VERSION_DIR) == 0 && UtilityDeleteFiles(OVRA_PENDING_DIR) == 0;
}

void SetUnitEsn(UnitEsn esn) {
    if (esn == UnitEsn::kUnreadable) {
        qel_test::WriteFile(kDpsDevice, std::string(4096, '\0'));
        return;
    }
    qel_test::WriteFile(kDpsDevice, std::string(kDeviceBytes, '\0'));
    if (esn == UnitEsn::kStored) {
        // A failed ASSERT returns from this function only; the calling test goes on.
        ASSERT_EQ(ovra_dps_write_item(DPS_ITEM_ESN, reinterpret_cast<const uint8_t*>(kUnitEsn),
                                      static_cast<uint32_t>(std::strlen(kUnitEsn))),
                  0);
    }
}

std::string Day(int offset) {
    std::string out;
    // to_string brings the minus itself, so -3 gives "-3 days" and 0 gives "+0 days".
    const std::string when = (offset < 0 ? "" : "+") + std::to_string(offset) + " days";
    EXPECT_EQ(qel_test::Run({"date", "-d", when, "+%F"}, &out), 0);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

OVRA_InfData PackageRecord(const std::string& qpn, const std::string& type) {
    OVRA_InfData r;
    r.part_number = qpn;
    r.version = "V1_1.0.0";
    r.type = type;
    r.save_location = "/fs/mp/";
    r.version_file_name = qpn + OVRA_VERSION_INF_SUFFIX;
    return r;
}

}  // namespace install_test
