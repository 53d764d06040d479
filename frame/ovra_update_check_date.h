// The date of the last update check as other processes see it.
#pragma once

#include <ctime>

#include "frame/ovra_records.h"

// Formats ObjSystem_date into g_LastUpdateCheckData and publishes it.
void OVRA_SendSWCheckdateInfo();
// Takes the date of the delivered software ("/fs/mp/usr/share/date.txt") as
// the last update check when none is stored; 0, or -2 (nothing changed).
int OVRA_CorrectLastUpdateCheckedDate();
int OVRA_CorrectLastUpdateCheckedDateFrom(const char* path);
// The date as seconds since 1970-01-01 00:00, without time zone or summer time
// (64-bit, so past 2038 as well); false for no valid date from 1970 on (the
// fresh record's year 1900 among them).
bool OVRA_SystemDateToTime(const OVRA_SystemDate& when, std::time_t* out);
