/*
 * Stands in front of ExecuteScript and lets a package's script run only when the package's own
 * file list names it.
 */
#include "install/listed_script.h"

#include "install/engine_needs.h"
#include "install/install_step_result.h"
#include "install/listed_files.h"
#include "platform/kxlog.h"

// `record` must belong to the package at `index`, because ExecuteScript is given only the index.
int OVRA_RunListedScript(OVRA_Installer* installer, const OVRA_InfData& record, const char* dir,
                         int kind, uint32_t index) {
    const std::string& name = kind == OVRA_PRE_SCRIPT ? record.pre_script : record.post_script;
    if (!OVRA_IsListedFile(record, name)) {
        KXLOG_ERR("SWHOOK:: Script %s is not among the verified files of the package",
                  name.c_str());
        return SCRIPT_INSTALL_ERROR;
    }
    return ExecuteScript(installer, dir, kind, index);
}
