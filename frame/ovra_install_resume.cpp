// Whether the persisted records keep an installation that a later start resumes.
#include "frame/ovra_persist.h"
#include "frame/ovra_install_resume.h"

bool OVRA_IsInstallResumePending() {
    const OVRA_InstallSession* install = ObjInstall_session;
    const OVRA_TransSession* transaction = ObjTrans_session;
    const bool installOpen =
        install != nullptr && install->path[0] != '\0' && install->install_status_flag != 1;
    const bool transactionOpen = transaction != nullptr && transaction->Transaction_flag != 0;
    return installOpen || transactionOpen;
}
