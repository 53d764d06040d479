// The main thread's callback table for the diagnostic service "VS_DiagService".
#pragma once

#include "platform/qel_types.h"

// Attaches the twelve routine and DID handlers for the source "VS_DiagService".
eQelStatus OVRA_AttachDiagProtocolHandlers(void* h);
