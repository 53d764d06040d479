// The vehicle log's files in the cache, and the one lock that every user of
// them and of the body in `json_msg` holds: the log's writer on the DIL request
// thread, the body's builder and the consumer-update threads that read and
// post it, so that no thread ever meets a log or body half written.
#pragma once

#include <mutex>
#include <string>

#include "vehicle_data/dil/dil_log.h"

inline constexpr const char* kDilLogFile = kOvraInterrogatorLog;
inline constexpr const char* kDilLogTempFile = "/fs/images/ovra_cache/Interrogator_Log.xml.tmp";
inline constexpr const char* kDilBodyFile = kOvraEncodedInterrogatorLog;
inline constexpr const char* kDilLumopFile = "/fs/images/ovra_cache/Lumop_Interrogator_Log.xml";

// A log larger than this is none the unit wrote.
inline constexpr size_t kDilMaxLogBytes = 32u << 20;

std::recursive_mutex& OVRA_DilFilesMutex();

// Loads "Encoded_Interrogator_Log.xml" whole into `json_msg`: true when it
// exists and was read; `json_msg` is left empty otherwise.
bool OVRA_LoadJsonBody();
// A copy of `json_msg`, taken under the lock.
std::string OVRA_GetJsonBody();
