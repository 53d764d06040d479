/*
 * Answers which packages an installation still has to handle and carries out the small steps
 * around it, working on the shared InstallerData, the persisted package flags and the session
 * object. The manifest leads to the selected section and the section to a clamped package count,
 * which keeps indexes inside the package tables. Both version parsers run the same parser and size
 * total, but only one of them marks the shared record. Functions that take an installer leave it
 * unused and reach their data through globals or arguments.
 */
#include "install/sequence/install_bookkeeping.h"

#include <algorithm>
#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/checks/version_inf.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/installer.h"
#include "install/update_types.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "vehicle_data/checksum/checksum_cache.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/diag_responses.h"

namespace {

// Counts all runs, the first included, so a failing tool is started three times and not four.
constexpr int kPartitionToolRuns = 3;
// DTC bits cleared at the end of a USB provisioning update, in this order.
constexpr uint32_t kProvisioningDtcBits[] = {5, 4, 7, 6};

// Sums the file sizes into the record's total.
void TotalSize(OVRA_InfData& record) {
    // The sum is 64-bit and the loop stops at kOvraInfMaxFiles, so a larger count in the record
    // cannot index past file_size. Each log line shows the running sum: sizes 100 and 50 log
    // totals of 100 and then 150.
    uint64_t total = 0;
    const uint32_t count = std::min(record.file_count, kOvraInfMaxFiles);
    for (uint32_t i = 0; i < count; ++i) {
        total += record.file_size[i];
        KXLOG_INFO("Total Size %llu Size %llu", static_cast<unsigned long long>(total),
                   static_cast<unsigned long long>(record.file_size[i]));
    }
    record.total_size = total;
    KXLOG_INFO("Total no of files %d", record.file_count);
    KXLOG_INFO("Total Size: %llu", static_cast<unsigned long long>(total));
}

}  // namespace

OVRA_Section_tag* OVRA_SelectedSection(const InstallerData* data) {
    const OVRA_Lst* lst = data != nullptr ? data->get_lstObj_pointer() : nullptr;
    return lst != nullptr ? lst->get_ObjSection(lst->get_Section_version_value()) : nullptr;
}

// A negative open count becomes 0 and one above kOvraMaxPackages becomes kOvraMaxPackages, so
// callers may loop from 0 to the result without checking indexes again.
int OVRA_SelectedPackageCount(const InstallerData* data) {
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    return section != nullptr ? std::clamp(section->open_count, 0, kOvraMaxPackages) : 0;
}

// OVRA_IsFilePresent gives 0 for a file that is there. The copied flag alone is not enough, since
// the file may be gone, while the installed flag counts without a file. The caller must pass an
// index inside the tables, and Obj_PersistData must be set.
bool OVRA_IsPackageInCache(const InstallerData& data, int i) {
    return (Obj_PersistData->pkg_copied[i] != 0 &&
            OVRA_IsFilePresent(data.copy_to_cache[i].c_str()) == 0) ||
           Obj_PersistData->pkg_installed[i] != 0;
}

OVRA_SpaceTurn OVRA_SpaceCheckTurn(const InstallerData& data, int i, int count) {
    const std::string& name = data.packagename[i];
    // Tested before the cache, so a revoked package is reported even when its copy is already
    // there.
    if (data.revoked[i] != 0) {
        KXLOG_ERR("SWHOOK:: %s is revoked, not copied to cache", name.c_str());
        return OVRA_SpaceTurn::kRevoked;
    }
    // With a count of 3, cached packages 0 and 1 are skipped, but package 2 gives kCount even when
    // cached.
    if (i != count - 1 && OVRA_IsPackageInCache(data, i)) {
        KXLOG_INFO("SWHOOK:: Pkg %s already copied/downloaded to cache", name.c_str());
        return OVRA_SpaceTurn::kSkip;
    }
    return OVRA_SpaceTurn::kCount;
}

bool IsSameQPNAlrdyInstalled(OVRA_Installer*) {
    const InstallerData* data = OVRA_Installer::GetDataObj();
    // A null record gives a count of 0, so the loop below does not dereference it.
    const int count = OVRA_SelectedPackageCount(data);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        const OVRA_InfData* record = data->version_info[i];
        // The same index picks the record and the entry in that record's own table. The loop goes
        // on after a match, so each match is logged.
        if (record != nullptr && record->already_installed[i] != 0) {
            KXLOG_INFO("One of the Pkg to be installed has same QPN & is already installed");
            found = true;
        }
    }
    return found;
}

int ovra_remove_InstalledPacks(OVRA_Installer*) {
    if (ObjInstall_session == nullptr || ObjInstall_session->install_status_flag == 0) {
        return 0;
    }
    KXLOG_INFO("Clearing the contents of %s", OVRA_INSTALL_CACHE_DIR);
    // The status is dropped: a failed delete shows in the log while the caller still gets 0.
    OVRA_ClearInstallCachePackages();
    return 0;
}

void OVRA_NotePartitionTag(const char* device, char* tag, size_t size) {
    if (tag == nullptr || size == 0) {
        return;
    }
    // Zeroing the whole buffer supplies the terminator, because at most size - 1 bytes are copied
    // over it.
    std::memset(tag, 0, size);
    const size_t length = device != nullptr ? strnlen(device, kOvraPathLen) : 0;
    // Keeps the tail of the name. With size 4 and "/dev/hd0t12", length is 11 and keep is 3, so
    // the copy starts at offset 8 and gives "t12".
    const size_t keep = length < size - 1 ? length : size - 1;
    std::memcpy(tag, device + (length - keep), keep);
}

int OVRA_ClearInstallCachePackages() {
    // The patterns are joined straight to the directory text, which therefore has to end in a
    // slash. The shell expands them, and -f makes rm succeed when nothing matches, so an empty
    // cache also returns 0.
    const std::string command = std::string("rm -f ") + OVRA_INSTALL_CACHE_DIR + "*.tar.gz " +
                                OVRA_INSTALL_CACHE_DIR + "*.TAR.GZ";
    if (OVRA_ExecuteShellCommand(command.c_str()) == 0) {
        KXLOG_INFO("Removed Uninstalled Packages from %s", OVRA_INSTALL_CACHE_DIR);
        return 0;
    }
    KXLOG_ERR("Unable to remove contents of %s", OVRA_INSTALL_CACHE_DIR);
    return -2;
}

int OVRA_Update_Utility_QPN(OVRA_Installer*, const char* archive, const char* partition) {
    if (archive == nullptr || partition == nullptr) {
        KXLOG_ERR("Invalid Parameter passed");
        return -2;
    }
    // Comes before the first run, so the cache is dropped whether or not the tool succeeds later.
    OVRA_DropAppsChecksumCache(partition);
    for (int run = 0; run < kPartitionToolRuns; ++run) {
        KXLOG_INFO("Installing %s on %s", archive, partition);
        // The tool takes the partition before the archive, the reverse of this function's
        // parameters. The first run that returns 0 ends the loop.
        if (OVRA_ExecuteQNXCommand({"/sbin/update_part", partition, archive}) == 0) {
            KXLOG_INFO("Install %s on %s", archive, partition);
            return 0;
        }
        KXLOG_ERR("Unable to Install %s", archive);
    }
    return -2;
}

int OVRA_SaveBkupInFS_QPN(OVRA_Installer*) {
    KXLOG_INFO("Active Part %s", gact_part);
    KXLOG_INFO("Passive Part %s", gpass_part);
    // This is the only state changed here: app_path takes the passive partition's name, and no
    // files are copied.
    qel::CopyBounded(app_path, gpass_part);
    return 0;
}

int RequestReleaseFrmOtherModules(OVRA_Installer*, uint32_t row) {
    // A result of 0 means only that the message was sent; the receiver's answer is not awaited
    // here.
    if (OVRA_SendMcMsg(row, "USBUPDT_MID", OVRA_RELEASE_RESOURCE_REQ, 0, nullptr) == 0) {
        KXLOG_INFO("Sent the message %x successfully to %d to release resources\n",
                   OVRA_RELEASE_RESOURCE_REQ, row);
        return 0;
    }
    KXLOG_ERR("Could not send the message %x to to %d to release resources\n",
              OVRA_RELEASE_RESOURCE_REQ, row);
    return -2;
}

int InstallStatusUpdateToDID419E(OVRA_Installer*, uint8_t status) {
    // The body is the single status byte. The send's own status is returned unchanged instead of
    // being mapped to 0 or -2.
    const int st = OVRA_DiagResponse_189(0, 0, &status, 1);
    if (st == 0) {
        KXLOG_INFO("DID DID419E is successfully sent to Diag module");
    } else {
        KXLOG_ERR("DID DID419E is not sent to Diag module");
    }
    return st;
}

int OVRA_VersionParse_QPN(OVRA_Installer*, const char* path, OVRA_InfData& record) {
    if (path == nullptr) {
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    const int rc = OVRA_Parse_INF(record, path);
    if (rc != 0) {
        return rc;
    }
    InstallerData* data = OVRA_Installer::GetDataObj();
    // The caller must have set version_index to the package being parsed, since that entry is
    // marked. The range test protects both table accesses below. The flag is only ever set here,
    // so an entry marked earlier stays marked when a later parse finds another type.
    if (record.type.find("Utility") != std::string::npos && data != nullptr &&
        data->version_index < static_cast<uint32_t>(kOvraMaxPackages)) {
        KXLOG_INFO("Package %s is of utility type ..",
                   data->copy_to_cache[data->version_index].c_str());
        data->utility[data->version_index] = 1;
    }
    TotalSize(record);
    return 0;
}

int OVRA_VersionParse_QPN_from_USB(OVRA_Installer*, const char* path, OVRA_InfData& record) {
    if (path == nullptr) {
        return VER_UNABLE_TO_FIND_VER_FILE;
    }
    const int rc = OVRA_Parse_INF(record, path);
    if (rc != 0) {
        return rc;
    }
    TotalSize(record);
    return 0;
}

void ovra_instlprocess_post_usbprov_installation(OVRA_Installer*) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr) {
        return;
    }
    // Read first so that the record holds the persisted values in a first phase, or when a write
    // below fails.
    data->provisioning_flag = static_cast<uint8_t>(OVRA_Get_ProvFlag());
    data->provisioning_state = OVRA_Get_ProvState();
    // All three conditions are needed: without a transaction or a session object, the flag and
    // state are set at once.
    const bool firstPhase = data->Transaction_flag != 0 && ObjInstall_session != nullptr &&
                            ObjInstall_session->second_phase == 0;
    if (!firstPhase) {
        if (OVRA_Set_ProvFlag(1) == 0) {
            KXLOG_INFO("Prov flag is set \n");
            data->provisioning_flag = 1;
        } else {
            KXLOG_ERR("Error in setting the prov flag\n");
        }
        if (OVRA_Set_ProvState(1) == 0) {
            KXLOG_INFO("Prov state is set to 1\n");
            data->provisioning_state = 1;
        } else {
            KXLOG_ERR("Error in setting the prov state\n");
        }
    }
    // Runs in both phases, and a bit that cannot be written does not stop the others.
    for (uint32_t bit : kProvisioningDtcBits) {
        if (OVRA_DiagSetDtcStatus(bit, 0) == 0) {
            KXLOG_INFO("DID DTC bit is set\n");
        } else {
            KXLOG_ERR("Error in setting the DID DTC bit\n");
        }
    }
    KXLOG_INFO("SWHOOK: DTC are cleared");
}

int OVRA_ConsumeDirective(const OVRA_UpdateTypeRow& row) {
    if (!row.consumesDirective) {
        return -2;
    }
    const std::string path = OVRA_DirectivePathIn(row, OVRA_CACHE_DIR);
    if (!row.keepsProcessedDirective) {
        if (OVRA_RemoveFile(path.c_str()) == 0) {
            KXLOG_INFO("Directive file %s removed successfully after installation!", path.c_str());
            return 0;
        }
        KXLOG_WARN("Failed to remove directive file %s after installation!", path.c_str());
        return -2;
    }
    const std::string processed = path + ".old";
    // Makes a second call harmless: with the original gone and the ".old" copy present, the work
    // is done. If neither file exists, both tests fail and the result is -2.
    if (OVRA_IsFilePresent(path.c_str()) != 0 && OVRA_IsFilePresent(processed.c_str()) == 0) {
        return 0;  // consumed already (before the toggles)
    }
    if (OVRA_IsFilePresent(path.c_str()) == 0 &&
        OVRA_RenameFile(path.c_str(), processed.c_str()) == 0) {
        KXLOG_INFO("Directive file %s kept as %s after installation!", path.c_str(),
                   processed.c_str());
        return 0;
    }
    KXLOG_WARN("Failed to remove directive file %s after installation!", path.c_str());
    return -2;
}
