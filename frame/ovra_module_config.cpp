/*
 * Writes a module configuration field by field into a caller's buffer of kModuleConfigWireBytes
 * bytes, in a fixed order.
 */
#include "frame/ovra_sysmgr.h"
#include "frame/ovra_wire.h"

void OVRA_SerializeModuleConfig(const tModuleConfig& c, uint8_t* wire) {
    ovra::WireWriter w(wire, kModuleConfigWireBytes);
    w.Text(c.pstModuleName, sizeof(c.pstModuleName));
    w.Text(c.pstModulePath, sizeof(c.pstModulePath));
    w.Bytes(c.pstModuleParams, sizeof(c.pstModuleParams));
    w.Text(c.pstQueueName, sizeof(c.pstQueueName));
    w.U32(c.bCritical);
    w.U32(c.bRebootRequired);
    w.U8(c.u8Priority);
    w.U8(c.u8RetryCount);
    w.U8(c.u8ModuleID);
    // Fills the three single bytes before it up to four, 3 + 1.
    w.Skip(1);
    w.U32(static_cast<uint32_t>(c.s32ProcessID));
    w.U32(c.bHeartBeatRequired);
    w.U32(0);  // the status callback is a pointer of this process only
}
