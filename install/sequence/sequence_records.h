// Record keeping shared by the steps of the installation sequence.
#pragma once

// Stores one persisted record (OVRA_PersistIndex); a failure is logged.
void OVRA_StoreRecord(int index);

// Abandons a transaction: the transaction session goes back to no flag, mode
// none and no path, and is stored.
void OVRA_ResetTransactionSession();
