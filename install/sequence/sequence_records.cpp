/*
 * Writes persisted records by index, logging a failed write instead of returning it; a transaction
 * reset clears the session in memory first, so the cleared state is stored.
 */
#include "install/sequence/sequence_records.h"

#include "frame/ovra_persist.h"
#include "platform/kxlog.h"

void OVRA_StoreRecord(int index) {
    if (OVRA_Write_ImmPersist(index) != 0) {
        KXLOG_ERR("Could not store record %d", index);
    }
}

void OVRA_ResetTransactionSession() {
    if (ObjTrans_session == nullptr) {
        return;
    }
    *ObjTrans_session = OVRA_TransSession();
    KXLOG_INFO("Transaction Flag %d\n", ObjTrans_session->Transaction_flag);
    OVRA_StoreRecord(PERSIST_TRANSACTION_SESSION);
    KXLOG_INFO("Transaction Session is reset\n");
}
