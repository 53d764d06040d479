/*
 * Generates the response functions by expanding the header's two id lists, pairing routine ids
 * with the routine length table and sender, and DID ids with the DID ones.
 */
#include "vehicle_data/diag_responses.h"

#include "vehicle_data/diag_client.h"
#include "vehicle_data/diag_length_tables.h"

// `id` is both pasted into the function name and passed as a number, so the lists must hold plain
// decimal literals: 174 becomes OVRA_DiagResponse_174, which lets 24 bytes through.
#define OVRA_DIAG_DEFINE_RESPONSE(id, check, send)                                          \
    int OVRA_DiagResponse_##id(uint32_t status, uint8_t transactionId, const uint8_t* data, \
                               uint16_t length) {                                           \
        if (check(data, length, id) != 0) {                                                 \
            return kDiagWrongLength;                                                        \
        }                                                                                   \
        return send(status, transactionId, data, length, id);                               \
    }

#define OVRA_DIAG_DEFINE_ROUTINE_RESPONSE(id) \
    OVRA_DIAG_DEFINE_RESPONSE(id, OVRA_DiagCheckMsgLength, OVRA_DiagSendResponse)
#define OVRA_DIAG_DEFINE_DID_RESPONSE(id) \
    OVRA_DIAG_DEFINE_RESPONSE(id, OVRA_DiagCheckDidLength, OVRA_DiagSendDidResponse)

OVRA_DIAG_ROUTINE_RESPONSE_IDS(OVRA_DIAG_DEFINE_ROUTINE_RESPONSE)
OVRA_DIAG_DID_RESPONSE_IDS(OVRA_DIAG_DEFINE_DID_RESPONSE)
