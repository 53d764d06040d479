// Lifecycle callbacks the program exports and the dispatcher entry point.
//
// The dispatcher finds the callbacks by their names at link time: the inline
// QelDispatcherWithArguments below takes their addresses in the caller's own
// object file, so the program's definitions are linked in wherever they live;
// a callback the program does not define falls back to a weak default that
// only returns 0.
#pragma once

#include "platform/qel_dispatcher.h"
#include "platform/qel_types.h"
#include "platform/qel_version.h"

// Called by the dispatcher on the main thread, in this order: initialisation,
// state-machine creation, framework interface, start; at the end stop, destroy.
eQelStatus QelOnInitialization(void* handle);
eQelStatus QelCreateStateMachine(void* handle);
eQelStatus QelSSFrameworkInterface(void* handle);
eQelStatus QelOnStart(void* handle);
eQelStatus QelOnStop(void* handle);
eQelStatus QelOnDestroy(void* handle);
// On qel::RequestDebugDump or SIGUSR1.
eQelStatus QelOnDebugDump(void* handle);

// Power-level callbacks: the program defines them and calls them from its
// power-manager handlers; the dispatcher itself never calls them.
eQelStatus QelOnWakeup(void* handle);
eQelStatus QelOnShutdown(void* handle);
eQelStatus QelOnEShutdown(void* handle);
eQelStatus QelOnSuspend(void* handle);

namespace qel {

struct ProgramCallbacks {
    QelThreadCallback onInitialization;
    QelThreadCallback createStateMachine;
    QelThreadCallback ssFrameworkInterface;
    QelThreadCallback onStart;
    QelThreadCallback onStop;
    QelThreadCallback onDestroy;
    QelThreadCallback onDebugDump;
    const CQelVersion* version;
};

}  // namespace qel

// Runs the process's main thread as the dispatcher of queue `name` until the
// process is asked to end (SIGTERM, SIGINT or qel::RequestExit); `argc`,
// `argv` and `options` are accepted for the caller's interface and not read.
// Returns 0 after a clean end, a non-zero status when the queue cannot be opened.
inline eQelStatus QelDispatcherWithArguments(const char* name, int argc, char** argv,
                                             const void* options) {
    (void)argc;
    (void)argv;
    (void)options;
    const qel::ProgramCallbacks callbacks = {
        &QelOnInitialization, &QelCreateStateMachine, &QelSSFrameworkInterface, &QelOnStart,
        &QelOnStop,           &QelOnDestroy,          &QelOnDebugDump,          &g_QelVersion};
    return qel::RunDispatcher(name, callbacks, qel::DispatcherOptions());
}
