// The upload form of the vehicle log: the whole "Interrogator_Log.xml" as the
// payload of a signed binary cloud message (service 4, command 1) under the
// next vehicle-log message id, its base64 text inside {"data":["..."]}, stored
// as "Encoded_Interrogator_Log.xml".
#pragma once

#include <cstdint>

// 0 with *message (new[]; the caller deletes it with delete[]) holding the
// message and *length its length; -2 and nothing handed over otherwise. Every
// call advances the module message id.
int Encode_DINT_Log(uint8_t** message, uint32_t* length);

// Builds the body from the log and stores it whole (temporary file, rename):
// 0, or -2 when there is no log or no body could be made (a stale body is
// then removed, so that none is posted).
int DIL_TO_JSON();
