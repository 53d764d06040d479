/*
 * Runs the update_boot tool and reduces its result to one int. The runner captures the printed
 * text, the parser reads the number from it, and the runner then checks that number against how
 * the process ended.
 */
#include "install/targets/update_boot.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "frame/util/ovra_fs_flush.h"
#include "install/log_scope.h"
#include "platform/command_execute.h"
#include "platform/kxlog.h"

int OVRA_ParseUpdateBootOutput(const std::string& output) {
    size_t pos = 0;
    while (pos < output.size() && std::isspace(static_cast<unsigned char>(output[pos]))) {
        ++pos;
    }
    size_t digits = pos;
    if (digits < output.size() && (output[digits] == '-' || output[digits] == '+')) {
        ++digits;
    }
    // A lone sign such as "-" is refused here, because strtol would give 0 for it and 0 reads as
    // success.
    if (digits >= output.size() || !std::isdigit(static_cast<unsigned char>(output[digits]))) {
        return -1;
    }
    const long value = std::strtol(output.c_str() + pos, nullptr, 10);
    if (value > INT_MAX || value < INT_MIN) {
        return -1;
    }
    return static_cast<int>(value);
}

int OVRA_RunUpdateBoot(const std::string& ifs, const std::string& mlo) {
    OVRA_LOG_SCOPE();
    const CommandOutcome outcome = Command_Run({"update_boot", "-i", ifs, "-m", mlo}, true);
    OVRA_FlushFileSystems();
    int value = -1;
    if (!outcome.started) {
        KXLOG_ERR("Error in Opening Pipe");
    } else {
        value = OVRA_ParseUpdateBootOutput(outcome.output);
        KXLOG_INFO("Return value from update_boot utility is %d", value);
        // Only a printed 0 is overridden by a bad exit; a non-zero value is returned as printed.
        if (value == 0 && !outcome.Succeeded()) {
            KXLOG_ERR("update_boot printed 0 but did not end with exit status 0");
            value = -1;
        }
    }
    return value;
}
