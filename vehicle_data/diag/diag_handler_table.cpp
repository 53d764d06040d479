/*
 * Binds the diagnostic service's routine numbers to their handlers and registers them with the
 * dispatcher in one call. Messages from that service then reach the handler whose number matches
 * their command.
 */
#include "vehicle_data/diag/diag_handler_table.h"

#include "platform/qel_dispatcher.h"
#include "vehicle_data/checksum/checksum_handlers.h"
#include "vehicle_data/diag/diag_routines.h"
#include "vehicle_data/diag_records.h"

namespace {

// Both checksum routines share one handler, which tells them apart by the message command. The
// table has static storage, so it stays valid after the attach call returns.
const _QelProtocolCallbackHandler OVRA_DiagProtocolMsgHandlers[] = {
    {OVRA_DIAG_PARTITION_CHECKSUM, &OVRA_PartitionChecksumCB},
    {OVRA_DIAG_SET_PROVISION_DATA, &OVRA_SetProvisionData},
    {OVRA_DIAG_GET_PROVISION_CRC, &OVRA_GetProvisionCRC},
    {OVRA_DIAG_READ_EOL_VERSION, &OVRA_ReadEolVersion},
    {OVRA_DIAG_READ_CCPU_IMAGE_VERSION, &OVRA_ReadCCPUImageVersion},
    {OVRA_DIAG_PROVISIONING_EVENT1, &OVRA_Provisioning_Event1_DiagnosticCB},
    {OVRA_DIAG_EMBEDDED_CONSUMER_PART_NUMBER_1, &OVRA_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB},
    {OVRA_DIAG_EMBEDDED_CONSUMER_PART_NUMBER_2, &OVRA_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB},
    {OVRA_DIAG_CCPU_PART_NUMBER, &OVRA_CCPU_PART_NUMBER_DiagnosticCB},
    {OVRA_DIAG_ECU_SERIAL_NUMBER, &OVRA_ECU_SERIAL_NUMBER_DiagnosticCB},
    {OVRA_DIAG_OS_VERSION_DATA, &OVRA_OS_VERSION_DATA_DiagnosticCB},
    {OVRA_DIAG_PARTITION_CHECKSUM_DID, &OVRA_PartitionChecksumCB},
};

}  // namespace

eQelStatus OVRA_AttachDiagProtocolHandlers(void* h) {
    // The count comes from the table itself, so an added row is attached without a change here.
    return QelAttachCallbacksToDispatcher(
        h, kDiagServiceQueue, OVRA_DiagProtocolMsgHandlers,
        sizeof(OVRA_DiagProtocolMsgHandlers) / sizeof(OVRA_DiagProtocolMsgHandlers[0]));
}
