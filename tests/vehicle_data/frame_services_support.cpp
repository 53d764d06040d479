/*
 * Replaces the frame's date, partition name and install state services with functions whose
 * answers the tests choose. The setters store values in file-wide variables under one mutex, and
 * the OVRA functions read them under the same lock. Until a test sets a date or names, the real
 * clock and the image library answer.
 */
#include "tests/vehicle_data/frame_services_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/mmcfg.h"
#include "vehicle_data/frame_services.h"

namespace {

std::mutex g_mutex;
bool g_dateSet = false;
std::string g_date;
bool g_namesSet = false;
std::string g_active;
std::string g_passive;
int g_namesResult = 0;
bool g_resumePending = false;

// Every test of this executable runs with short waits.
const int g_timeScale = ::setenv("QEL_TIME_SCALE", "0.02", 0);

void Copy(char* out, const std::string& text) {
    std::snprintf(out, MMC_PART_NAME_LEN, "%s", text.c_str());
}

}  // namespace

namespace vd_test {

void SetSystemDate(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Nothing clears this flag, so a date once set stays in force for later tests in the same
    // process.
    g_dateSet = true;
    g_date = text;
}

void SetPartitionNames(const std::string& active, const std::string& passive, int result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_namesSet = true;
    g_active = active;
    g_passive = passive;
    g_namesResult = result;
}

void UseLibraryPartitionNames() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_namesSet = false;
}

void SetInstallResumePending(bool pending) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resumePending = pending;
}

}  // namespace vd_test

std::string OVRA_GetSystemDate() {
    std::lock_guard<std::mutex> lock(g_mutex);
    (void)g_timeScale;
    if (g_dateSet) {
        return g_date;
    }
    char text[16];
    const time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The date and newline take 11 characters, which fits the 16-byte buffer with its terminator.
    std::strftime(text, sizeof(text), "%F\n", &local);
    return text;
}

int OVRA_Get_Active_Part_ProdHW(char* active, char* passive) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_namesSet) {
        return mmc_get_active_part(active, passive) == 0 ? 0 : -2;
    }
    // Both names are filled in even when the chosen result is a failure, which is reported as -2
    // whatever its value.
    Copy(active, g_active);
    Copy(passive, g_passive);
    return g_namesResult == 0 ? 0 : -2;
}

bool OVRA_IsInstallResumePending() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_resumePending;
}
