// The five immediately persisted records, the published notifications of the
// process and the answers of the persistence service.
#pragma once

#include <cstdint>

#include "frame/ovra_records.h"
#include "platform/qel_types.h"

// Indices of OVRA_Write_ImmPersist.
enum OVRA_PersistIndex : int {
    PERSIST_SW_UPDATE = 0,
    PERSIST_TRANSACTION_SESSION = 1,
    PERSIST_INSTALL_SESSION = 2,
    PERSIST_SYSTEM_DATE = 3,
    PERSIST_IGNITION_COUNT = 4,
};

inline constexpr const char* NTFY_OVRA_PERSIST_SW_UPDATE =
    "OVRA/OVRA_ImmediatePersistentNotification01";
inline constexpr const char* NTFY_OVRA_PERSIST_TRANSACTION =
    "OVRA/OVRA_ImmediatePersistentNotification03";
inline constexpr const char* NTFY_OVRA_PERSIST_INSTALL =
    "OVRA/OVRA_ImmediatePersistentNotification04";
inline constexpr const char* NTFY_OVRA_PERSIST_SYSTEM_DATE =
    "OVRA/OVRA_ImmediatePersistentNotification06";
inline constexpr const char* NTFY_OVRA_PERSIST_IGNITION = "OVRA/OVRA_IgnitionCountAtUpdateCheck";
inline constexpr const char* NTFY_OVRA_AVAILABILITY = "OVRA/Availability";
inline constexpr const char* NTFY_OVRA_LAST_UPDATE_CHECK = "OVRA/OVRA_LastUpdateCheck";
inline constexpr const char* NTFY_OVRA_LUMOP_MIDSID = "OVRA/OVRA_NTFY_LumoPMIDSID";
inline constexpr const char* NTFY_OVRA_LUMOP_SM_MIDSID = "OVRA/OVRA_NTFY_LumoP_SM_MIDSID";

// Persistence categories.
inline constexpr uint32_t kOvraPersistDefault = 1;
inline constexpr uint32_t kOvraPersistFactory = 16;

// The records. Created at initialisation and kept until the process ends:
// every thread holds its own copies of these pointers.
extern OVRA_PersistData* Obj_PersistData;
extern OVRA_TransSession* ObjTrans_session;
extern OVRA_InstallSession* ObjInstall_session;
extern OVRA_SystemDate* ObjSystem_date;

// Creates the update-state record when there is none; false when it can't be made.
bool OVRA_CreatePersistData();
// Registers the five records and creates the three besides the update state;
// 0, or -2 when the last registration fails.
int OVRARegisterImmediatePersistence(void* h);
// Reads the five records back from the persistence service (each failed read
// keeps the record's creation values); true when the date record was read.
bool OVRA_ReadBackPersistedRecords();
// Registers the four published notifications; the framework status.
eQelStatus OVRA_RegisterPublishedNotifications(void* h);

// Publishes one record so that the service stores it; 0 when stored, else
// the failing status (logged).
int OVRA_Write_ImmPersist(int index);
void OVRA_ResetPersistData();
void OVRA_ResetCUPersistData();
void ovra_set_cu_notcomplete();
void ovra_clear_cu_notcomplete();
uint8_t get_Transaction_flag(const OVRA_TransSession* session);
uint8_t get_bstart_2ndPartofMap_flag(const OVRA_PersistData* data);
void set_bstart_2ndPartofMap_flag(OVRA_PersistData* data, uint8_t value);

// Publishes g_LumpIDs (which 0) or g_LumpStatusIDs. Called by the counters'
// functions (consumer_update/lumop_ids.h) with the pair's lock held.
void OVRA_PublishNotification_LumoPModIDServerID(int which);
void OVRA_PublishNotification_LastUpdateCheckData();

// Answers 0x18 and 0x21 of "KX_NPPService".
eQelStatus OVRA_GetPersDataAckCb(void* h);
eQelStatus OVRA_GetPersDataFailedCb(void* h);
