/*
 * Stores the date of the last update check in g_LastUpdateCheckData as two digit texts,
 * year-month-day and hour-minute-second, and publishes it. OVRA_SendSWCheckdateInfo formats the
 * current ObjSystem_date, while OVRA_CorrectLastUpdateCheckedDateFrom takes the date from a file.
 * Both end in PublishHalves, which fills the two halves before it publishes.
 */
#include "frame/ovra_update_check_date.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"

namespace {

constexpr const char* kDateFile = "/fs/mp/usr/share/date.txt";

// The size of the date half bounds both copies, which relies on the time half being no smaller.
void CopyHalf(char* half, const char* text) {
    qel::CopyBounded(half, sizeof(g_LastUpdateCheckData.date), text);
}

void PublishHalves(const char* dateText, const char* timeText) {
    CopyHalf(g_LastUpdateCheckData.date, dateText);
    CopyHalf(g_LastUpdateCheckData.time, timeText);
    // Published after both copies, so that a new date does not go out with the previous time.
    OVRA_PublishNotification_LastUpdateCheckData();
    KXLOG_INFO("Persisted data: Check Last update = %s at %s", g_LastUpdateCheckData.date,
               g_LastUpdateCheckData.time);
}

// Pads one digit, so "7" becomes "07"; "12" and an empty field come back unchanged.
std::string TwoDigits(const std::string& field) {
    return field.size() == 1 ? "0" + field : field;
}

}  // namespace

void OVRA_SendSWCheckdateInfo() {
    KXLOG_ENTER();
    // Without a date object nothing is stored or published, and the previous record stays.
    if (ObjSystem_date == nullptr) {
        KXLOG_EXIT();
        return;
    }
    const OVRA_SystemDate& d = *ObjSystem_date;
    char dateText[200] = {};
    char timeText[200] = {};
    // The zero padding gives fixed widths: 7 March 2024, 09:05:00 becomes "20240307" and "090500".
    std::snprintf(dateText, sizeof(dateText), "%04d%02d%02d", d.year, d.month, d.day);
    std::snprintf(timeText, sizeof(timeText), "%02d%02d%02d", d.hour, d.minute, d.second);
    KXLOG_INFO("[in] Year = %d\t Month =%d\tDay =%d", d.year, d.month, d.day);
    KXLOG_INFO("[out] date_string = %s", dateText);
    KXLOG_INFO("[in] Hour = %d\t Min =%d\t Sec =%d", d.hour, d.minute, d.second);
    KXLOG_INFO("[out] time_string = %s\n", timeText);
    PublishHalves(dateText, timeText);
    KXLOG_EXIT();
}

int OVRA_CorrectLastUpdateCheckedDateFrom(const char* path) {
    KXLOG_ENTER();
    // OVRA_IsFilePresent answers 0 for a file that exists, so any other value means there is
    // nothing to read.
    if (OVRA_IsFilePresent(path) != 0) {
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("Last updated information is not available using info from %s", path);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        KXLOG_ERR("Can't open %s, default values are set for last updated information", path);
        KXLOG_EXIT();
        return -2;
    }
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    if (content.empty()) {
        KXLOG_ERR("Content of %s is empty, default values are set for last updated information",
                  path);
        KXLOG_EXIT();
        return -2;
    }
    // "day month year\n"; a text without blanks is taken whole as the date.
    std::string dateText;
    const size_t first = content.find(' ');
    if (first == std::string::npos) {
        dateText = content;
    } else {
        // For "7 3 2024\n" the blanks are at 1 and 3, which gives day "7", month "3" and year
        // "2024", put together as "20240307".
        const std::string day = content.substr(0, first);
        const size_t second = content.find(' ', first + 1);
        const std::string month = content.substr(
            first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        // Without a second blank the month runs to the end of the text and the year stays empty.
        std::string year;
        if (second != std::string::npos) {
            const size_t end = content.find('\n', second + 1);
            year = content.substr(second + 1,
                                  end == std::string::npos ? std::string::npos : end - second - 1);
        }
        dateText = year + TwoDigits(month) + TwoDigits(day);
    }
    KXLOG_INFO("Updated date is %s read from %s", dateText.c_str(), path);
    // The file supplies no time of day, so midnight is published with its date.
    PublishHalves(dateText.c_str(), "000000");
    KXLOG_EXIT();
    return 0;
}

int OVRA_CorrectLastUpdateCheckedDate() {
    return OVRA_CorrectLastUpdateCheckedDateFrom(kDateFile);
}
