#include "consumer_update/lumop_ids.h"

#include <mutex>

#include "frame/ovra_globals.h"
#include "frame/ovra_persist.h"
#include "platform/kxlog.h"

namespace {

constexpr uint32_t kLastModuleId = 0xFFFFFFFFu;

// One lock per pair: the pairs are separate records with separate writers.
std::mutex g_vehicleLogLock;
std::mutex g_statusLock;

int Which(int which) {
    return which == kLumoPIdsVehicleLog ? kLumoPIdsVehicleLog : kLumoPIdsStatus;
}

std::mutex& LockOf(int which) {
    return Which(which) == kLumoPIdsVehicleLog ? g_vehicleLogLock : g_statusLock;
}

OVRA_LumoPIds& PairOf(int which) {
    return Which(which) == kLumoPIdsVehicleLog ? g_LumpIDs : g_LumpStatusIDs;
}

// Caller holds the pair's lock: the publication reads the global itself, and
// publishing inside the lock keeps the stored value in the order of changes.
OVRA_LumoPIds StoreAndPublish(int which, const OVRA_LumoPIds& next) {
    PairOf(which) = next;
    OVRA_PublishNotification_LumoPModIDServerID(Which(which));
    if (Which(which) == kLumoPIdsVehicleLog) {
        KXLOG_INFO("SWHOOK:: Incremented Module ID = %u\t Server ID = %u", next.module_id,
                   next.server_id);
    } else {
        KXLOG_INFO("SWHOOK:: Incremented [Status Message] Module ID = %u\t Server ID = %u",
                   next.module_id, next.server_id);
    }
    return next;
}

}  // namespace

OVRA_LumoPIds LumoPNextIds(const OVRA_LumoPIds& stored, uint32_t moduleId, uint32_t serverId) {
    OVRA_LumoPIds next;
    // The wrap looks at the stored id: 0 is used only before the first message.
    next.module_id = stored.module_id == kLastModuleId ? 1u : moduleId + 1u;
    next.server_id = serverId;
    return next;
}

OVRA_LumoPIds OVRA_Incrmnt_LumoP_ModID_SerVerID(uint32_t moduleId, uint32_t serverId, int which) {
    std::lock_guard<std::mutex> lock(LockOf(which));
    return StoreAndPublish(which, LumoPNextIds(PairOf(which), moduleId, serverId));
}

OVRA_LumoPIds OVRA_Advance_LumoP_IDs(int which) {
    std::lock_guard<std::mutex> lock(LockOf(which));
    const OVRA_LumoPIds current = PairOf(which);
    return StoreAndPublish(which, LumoPNextIds(current, current.module_id, current.server_id));
}

OVRA_LumoPIds OVRA_Get_LumoP_IDs(int which) {
    std::lock_guard<std::mutex> lock(LockOf(which));
    return PairOf(which);
}

void OVRA_Set_LumoP_IDs(int which, const OVRA_LumoPIds& ids) {
    std::lock_guard<std::mutex> lock(LockOf(which));
    PairOf(which) = ids;
}
