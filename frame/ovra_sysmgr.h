// Registration of an unprovisioned unit with the head unit's system manager
// and the client of the heartbeat service's liveness polls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qel_types.h"

inline constexpr uint32_t SYSMGR_REGISTER_REQ = 0xE5;
inline constexpr uint32_t HEARTBEAT_RES = 0xE0;
inline constexpr uint32_t HEARTBEAT_REQ = 0xE1;
inline constexpr size_t kModuleConfigWireBytes = 788;

// Optional check run before each heartbeat answer (none in this system).
typedef eQelStatus (*HeartBeatStatusFn)(void*);

// The registration as the process holds it.
struct tModuleConfig {
    char pstModuleName[100];
    char pstModulePath[100];
    char pstModuleParams[500];
    char pstQueueName[64];
    uint32_t bCritical;
    uint32_t bRebootRequired;
    uint8_t u8Priority;
    uint8_t u8RetryCount;
    uint8_t u8ModuleID;
    int32_t s32ProcessID;
    uint32_t bHeartBeatRequired;
    HeartBeatStatusFn fnHeartBeatStatus;
};

// The parameter of RegisterWithSystemManager.
struct tSysMgrRegParam {
    char moduleName[100];
    char modulePath[100];
    char moduleParams[500];
    uint32_t bCritical;
    uint32_t bRebootRequired;
    uint8_t u8RetryCount;
    uint8_t u8ModuleID;
    uint32_t bHeartBeatRequired;
    HeartBeatStatusFn fnHeartBeatStatus;
};

// The 788-byte little-endian record the system manager reads. The callback
// never leaves the process: its word is always 0.
void OVRA_SerializeModuleConfig(const tModuleConfig& config, uint8_t* wire);

// Registration of this process ("QUARV", "/fs/mp/apps/", critical, module 11,
// heartbeat required); 0, or -2 when RegisterWithSystemManager fails.
int SystemManagerRegistration(void* h);
eQelStatus RegisterWithSystemManager(void* h, tSysMgrRegParam param);
eQelStatus RegisterWithHeartBeat(void* h, HeartBeatStatusFn callback);

eQelStatus _OnSystemManagerAvailable(void* h);
eQelStatus _OnHeartBeatAvailable(void* h);
eQelStatus _OnHeartBeatUnavailable(void* h);
eQelStatus _OnHeartBeatClientOpenSessionAck(void* h);
eQelStatus _OnHeartBeatClientCloseSessionAck(void* h);
eQelStatus _OnHeartBeatRequest(void* h);

// Heartbeat client state.
extern void* _g_hHeartBeatSeriviceHandle;
extern void* _g_hHeartBeatSessionHandle;
extern HeartBeatStatusFn fnCbHeartBeatStatus;
