// The main thread's side of the partition checksums: a diagnostic request is
// handed to the checksum worker, and the worker's result answered.
#pragma once

#include "platform/qel_types.h"

// Routine ids of the diagnostic service.
enum : uint32_t {
    OVRA_DIAG_PARTITION_CHECKSUM = 31,
    OVRA_DIAG_PARTITION_CHECKSUM_DID = 178,
};

// Handler of routines 31 and 178 from "VS_DiagService": posts 1040 to the
// worker. Always 0; a request that can't be read gets no answer.
eQelStatus OVRA_PartitionChecksumCB(void* app);
// Handler of 1041 from "USBUPDT_MID": answers the diagnostic service. Always 0.
eQelStatus OVRA_PartitionChecksumResponder(void* app);
