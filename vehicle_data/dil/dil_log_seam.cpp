// Temporary: the log writer is not built yet. Until it is, writing the log
// succeeds or fails as the control file "create_dil" of the platform's
// control folder commands ("fail": every call fails; "fail N": the next N
// calls fail; missing: success), and writes no file. The upload body can't be
// built without the writer, so DIL_TO_JSON fails.
#include <cstdlib>
#include <string>

#include "platform/kxlog.h"
#include "platform/unit_control.h"
#include "vehicle_data/dil/dil_log.h"

namespace {

constexpr const char* kControl = "create_dil";

// Whether this call must fail; a count in the file goes down by one.
bool Commanded() {
    const std::string line = qel::ReadControl(kControl);
    if (line.rfind("fail", 0) != 0) {
        return false;
    }
    if (line.size() == 4) {
        return true;
    }
    const long left = std::strtol(line.c_str() + 4, nullptr, 10);
    if (left <= 0) {
        return false;
    }
    qel::WriteFileAtomic(qel::ControlPath(kControl), "fail " + std::to_string(left - 1) + "\n");
    return true;
}

}  // namespace

int OVRA_CreateDIL(odl_parsing* tree) {
    KXLOG_ENTER();
    int result = 0;
    if (tree == nullptr || Commanded()) {
        KXLOG_ERR("Dealer Interrogator Log not written and can't proceed with the Installation");
        result = -2;
    } else {
        KXLOG_INFO("Success in creating DIL");
    }
    KXLOG_EXIT();
    return result;
}

int DIL_TO_JSON() {
    KXLOG_ERR("File %s not found for creating json message", kOvraInterrogatorLog);
    return -2;
}
