/*
 * Sets the process up step by step on one thread and then hands it to the framework dispatcher.
 * Logging comes first, then libcurl, the globals, the configuration, the cache directories, the
 * version data and the partitions. Failures noticed along the way are logged and do not stop the
 * start, so later steps may run without a configuration or a cache directory.
 */
#include "frame/ovra_program.h"

#include <cstring>
#include <new>
#include <string>

#include "consumer_update/http/curl_setup.h"
#include "frame/ovra_config.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_partitions.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_lifecycle.h"

namespace {

constexpr const char* kCacheDirs[] = {OVRA_CACHE_DIR, OVRA_INSTALL_CACHE_DIR};

void CreateCacheDir(const char* dir) {
    if (OVRA_CreateDir(dir, OVRA_DIR_MODE) == 0) {
        KXLOG_INFO("Caching path %s is created", dir);
    } else {
        KXLOG_ERR("Caching path %s is already exists or there is an issue in directory creation",
                  dir);
    }
}

}  // namespace

void OVRA_PrepareStartUp() {
    // Before any thread of the process exists: libcurl's set-up is process-wide.
    Lumo3DM_GlobalInit();
    qel::CopyBounded(app_path, "/fs/mp/");
    trigger_CU = 0;
    date_call_back = 0;
    B_Wakeup = 1;
    g_IgnitionCountAtUpdtChecked = 0;

    // An existing object is reused. With nothrow a failed allocation gives a null pointer, which
    // the next test catches, and the start goes on without reading the configuration.
    if (Obj_ovra_lumoonfig == nullptr) {
        Obj_ovra_lumoonfig = new (std::nothrow) OVRA_Config();
    }
    if (Obj_ovra_lumoonfig == nullptr) {
        KXLOG_ERR("Cann't create object for config parameter reading");
    } else {
        OVRA_ReadOvraConfig(Obj_ovra_lumoonfig);
        KXLOG_INFO("Able to read config parameters from %s", kOvraConfigPath);
    }

    for (const char* dir : kCacheDirs) {
        CreateCacheDir(dir);
    }

    if (OVRA_ClearCache_MV_PNDG_VER() == 0) {
        KXLOG_INFO("Caching path %s is cleared & .Version is updated", kCacheDirs[0]);
    } else {
        KXLOG_INFO("Caching path %s is not cleared and .Version is not updated", kCacheDirs[0]);
    }

    if (OVRA_read_InfFiles() != 0) {
        KXLOG_ERR("Error in reading the Inf files");
    }
    ovra_get_app_active_passive_partiotions();
    OVRA_InfDataLog();
    // The zone test spares the lookup and the string when the line would not be logged.
    if (KxLogZoneEnabled(KX_ZONE_INFO)) {
        const std::string version = OVRA_Get_Inf_Data("Application", 1);
        KXLOG_INFO("CCPU Version : %s", version.c_str());
    }
}

int OVRA_ProgramMain(int argc, char** argv) {
    // The zones are set before the first log call, so the entry lines below already follow them.
    KxLogSetZones(5, 31, 30, 9, 8, 3);
    KXLOG_ENTER();
    KXLOG_INFO("OVRA : Starting Application");
    OVRA_PrepareStartUp();
    KxLogSetProcessName("USBUPDT_MID");
    const eQelStatus status = QelDispatcherWithArguments("USBUPDT_MID", argc, argv, nullptr);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_INFO("OVRA : Framework Failure");
    }
    KXLOG_INFO("OVRA : End of the Application");
    KXLOG_EXIT();
    return 0;
}
