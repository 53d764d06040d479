#include "install/sequence/package_installation.h"

#include <cstring>
#include <optional>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_paths.h"
#include "frame/util/ovra_file_utils.h"
#include "install/archive/extract_dirs.h"
#include "install/checks/version_check.h"
#include "install/checks/version_inf.h"
#include "install/installer_result.h"
#include "install/manifest/lst_model.h"
#include "install/sequence/cloud_status.h"
#include "install/sequence/install_bookkeeping.h"
#include "install/sequence/install_protocol.h"
#include "install/sequence/installer.h"
#include "install/sequence/pending_activation.h"
#include "install/sequence/sequence_records.h"
#include "install/targets/app_install.h"
#include "install/targets/image_install.h"
#include "install/targets/package_scripts.h"
#include "install/update_types.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"

uint8_t t_UpdateStatus[kOvraUpdateStatusLen] = {};

int OVRA_SendInstallProgress(int number, int count) {
    t_UpdateStatus[0] = static_cast<uint8_t>(number);
    t_UpdateStatus[1] = static_cast<uint8_t>(count);
    const int st = OVRA_SendMcMsg(OVRA_MSGQ_HMI, "USBUPDT_MID", OVRA_MSG_INSTALL_PROGRESS,
                                  kOvraUpdateStatusLen, t_UpdateStatus);
    if (st != 0) {
        KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_MSG_INSTALL_PROGRESS);
    } else {
        KXLOG_ERR("Sent the message %x successfully to the HMI_AL", OVRA_MSG_INSTALL_PROGRESS);
    }
    return st;
}

namespace {

constexpr const char* kSource = "USBUPDT_MID";
// A package that a pass leaves alone: nothing of it is installed or marked.
constexpr int kPassedOver = -1;

const OVRA_UpdateTypeRow& TypeOf(const InstallerData& data) {
    return OVRA_UpdateTypeRowOf(data.get_Update_type());
}

void RemoveInstalledPackageFile(const InstallerData& data, int i) {
    const std::string path = std::string(OVRA_INSTALL_CACHE_DIR) + data.packagename[i];
    OVRA_Remove_Files(path.c_str());
}

void ReportProgress(OVRA_Installer* installer, InstallerData& data, const OVRA_Section_tag& section,
                    int i, int count) {
    if (section.b_SilentInstall == 0 &&
        OVRA_UpdateTypeRowOfMode(data.get_UpdateMode_type()).progress == OVRA_PROGRESS_HMI) {
        OVRA_SendInstallProgress(i + 1, count);
    } else {
        KXLOG_INFO("SILENT_INSTALL is enabled");
    }
    const int percent = 50 + (i * 50) / count;
    KXLOG_INFO("SWHOOK:: Installing package %s %d %% complete", data.packagename[i].c_str(),
               percent);
    if (TypeOf(data).progress == OVRA_PROGRESS_CONSUMER) {
        ovra_show_cuprogressbar(static_cast<uint8_t>(percent));
    }
    if (TypeOf(data).cloud == OVRA_CLOUD_DIRECT) {
        OVRA_ReportToCloud(installer, OVRA_CLOUD_STATUS_INSTALL_PROGRESS);
    }
}

// A failed attempt leaves nothing of its own awaiting activation: the images
// and version records this installation wrote go (an earlier installation's stay
// for their reboot), and so do the installed marks that point at them, so the
// next attempt installs every package again.
void DiscardPendingActivation(int count) {
    OVRA_TakeBackActivationOfThisInstallation();
    for (int i = 0; i < count; ++i) {
        Obj_PersistData->pkg_installed[i] = 0;
    }
    Obj_PersistData->apps_installed = 0;
    Obj_PersistData->images_installed = 0;
    std::memset(Obj_PersistData->apps_partition, 0, sizeof(Obj_PersistData->apps_partition));
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
}

// A failed application or image package is copied and validated again next time.
void ForgetFailedPackage(InstallerData& data, const OVRA_Section_tag& section, int i,
                         const char* extractDir) {
    Obj_PersistData->Copy_to_cache_flag = 0;
    Obj_PersistData->Version_Validation_Flag = 0;
    Obj_PersistData->pkg_validated[i] = 0;
    Obj_PersistData->pkg_copied[i] = 0;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    if (extractDir != nullptr) {
        if (OVRA_ClearDir(extractDir) == 0) {
            KXLOG_INFO("SWHOOK:: Success in clearing %s directory", extractDir);
        } else {
            KXLOG_ERR("SWHOOK:: Error in clearing %s directory", extractDir);
        }
    }
    KXLOG_ERR("SWHOOK:: Unable to install %s of %s", data.packagename[i].c_str(),
              section.Section_name.c_str());
    if (TypeOf(data).tellsWifi) {
        OVRA_SendMcMsg(OVRA_MSGQ_WIFI, kSource, OVRA_WIFI_PKG_INSTALL_FAILED, 0, nullptr);
    }
}

// Runs a pop-up utility's script; 0, the script's failure, or kPassedOver when
// the package names no script.
int RunPopUpUtility(OVRA_Installer* installer, InstallerData& data, const OVRA_InfData& record,
                    int i) {
    KXLOG_INFO("SWHOOK:: Installing package %s which is of %s type", data.packagename[i].c_str(),
               record.type.c_str());
    int rc = 0;
    if (record.pre_script_set != 0) {
        rc = OVRA_Process_Utility(installer, static_cast<uint32_t>(i), OVRA_PRE_SCRIPT);
    } else if (record.post_script_set != 0) {
        rc = OVRA_Process_Utility(installer, static_cast<uint32_t>(i), OVRA_POST_SCRIPT);
    } else {
        return kPassedOver;
    }
    if (rc != 0) {
        KXLOG_ERR("SWHOOK:: Error in executing the Popup utility");
        return rc;
    }
    KXLOG_INFO("SWHOOK:: Success in installing the Popup utility");
    Obj_PersistData->pkg_installed[i] = 1;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    data.utility[i] = 0;
    return 0;
}

// Installs package i by its save location: 0, its failure, or kPassedOver when
// the location names nothing to install.
int Dispatch(OVRA_Installer* installer, InstallerData& data, const OVRA_Section_tag& section,
             const OVRA_InfData& record, int i) {
    const bool app = record.save_location_kind == OVRA_SAVE_LOCATION_MP;
    if (app) {
        StartTimer(data.timing.get());
        KXLOG_INFO("SWHOOK:: Save Location is /fs/mp");
    } else if (record.save_location_kind == OVRA_SAVE_LOCATION_IMAGES) {
        KXLOG_INFO("SWHOOK:: Save Location is /fs/images/");
        StartTimer(data.timing.get());
    } else {
        if (record.save_location_kind == OVRA_SAVE_LOCATION_TMP) {
            KXLOG_INFO("SWHOOK:: Save Location is /tmp/");
        } else {
            KXLOG_ERR("SWHOOK:: Invalid Save Location");
        }
        return kPassedOver;
    }
    KXLOG_INFO("SWHOOK:: Installer starting %s package of %s", data.packagename[i].c_str(),
               section.Section_name.c_str());
    data.package_index = static_cast<uint32_t>(i);
    const int rc = app ? OVRA_Install_Apps(installer) : OVRA_Install_Images(installer);
    if (rc == 0) {
        KXLOG_INFO("SWHOOK:: %s Image Package is installed successfully from the Section %s",
                   data.packagename[i].c_str(), section.Section_name.c_str());
        data.timing->installed[i] = 1;
        Obj_PersistData->pkg_installed[i] = 1;
        if (app) {
            Obj_PersistData->apps_installed = installer->m_bApps_installed;
            OVRA_NotePartitionTag(gpass_part, Obj_PersistData->apps_partition,
                                  sizeof(Obj_PersistData->apps_partition));
        } else {
            Obj_PersistData->images_installed = installer->m_bImages_installed;
        }
        OVRA_StoreRecord(PERSIST_SW_UPDATE);
        if (!app) {
            OVRA_StoreRecord(PERSIST_INSTALL_SESSION);
        }
        RemoveInstalledPackageFile(data, i);
        if (TypeOf(data).tellsWifi) {
            OVRA_SendMcMsg(OVRA_MSGQ_WIFI, kSource, OVRA_WIFI_PKG_INSTALLED, 0, nullptr);
        }
    } else {
        ForgetFailedPackage(data, section, i,
                            app ? OVRA_EXTRACT_APPS_DIR : OVRA_EXTRACT_IMAGES_DIR);
    }
    StopTimer(data.timing.get());
    data.timing->install_time[i] = OVRA_Time_diff(data.timing.get());
    return rc;
}

// Every package of the section was installed in this run (or before it).
bool AllInstalled(const InstallerData& data, int count) {
    for (int i = 0; i < count; ++i) {
        if (data.timing->installed[i] == 0) {
            KXLOG_ERR("Some of the packages not installed successfully - So no toggling.");
            return false;
        }
        RemoveInstalledPackageFile(data, i);
    }
    return true;
}

void RemoveCloudWorkingFiles() {
    static const char* const kFiles[] = {"CU_BOM.lst",
                                         "Ovra_cloud_msg.txt",
                                         "Ovra_lumop_cloud_msg.txt",
                                         "Ovra_base64_cloud_msg.txt",
                                         "ovra_base64_srvtype1_msgs.txt",
                                         "ovra_lumop_srvtype1_msgs.txt",
                                         "ODL",
                                         "encrypted_data_blob.txt",
                                         "encoded_data_blob.txt",
                                         "ODL_DIL.xml"};
    for (const char* name : kFiles) {
        OVRA_Remove_Files((std::string(OVRA_CACHE_DIR) + name).c_str());
    }
}

// True when the partition the application was written to is the one running.
bool AppsPartitionActive() {
    char active[MMC_PART_NAME_LEN] = {};
    char passive[MMC_PART_NAME_LEN] = {};
    if (Obj_PersistData->apps_partition[0] == '\0' || mmc_get_active_part(active, passive) != 0) {
        return false;
    }
    char tag[sizeof(Obj_PersistData->apps_partition)] = {};
    OVRA_NotePartitionTag(active, tag, sizeof(tag));
    return std::memcmp(tag, Obj_PersistData->apps_partition, sizeof(tag)) == 0;
}

// The toggles; 0, or INSTALL_ERROR when one failed (the unit must not report
// success and reboot into the old software).
int Toggle(OVRA_Installer* installer, InstallerData& data) {
    if (installer->m_bApps_installed == 0 && installer->m_bImages_installed == 0) {
        KXLOG_INFO(
            "SWHOOK:: Neither of Application / Images are updated and hence, didn't enter for "
            "toggling");
        return 0;
    }
    if (TypeOf(data).cloud == OVRA_CLOUD_DIRECT) {
        RemoveCloudWorkingFiles();
    }
    int result = 0;
    if (installer->m_bApps_installed != 0 && AppsPartitionActive()) {
        // A power cut after the toggle, then a start from the new partition: the
        // toggle took effect, and repeating it would point back at the old one.
        KXLOG_INFO("SWHOOK:: The application partition written is active already");
        installer->m_bApps_installed = 0;
    } else if (installer->m_bApps_installed != 0) {
        if (OVRA_Toggle_Apps() == 0) {
            KXLOG_INFO("Application package toggled successfully");
            OVRA_Installer::m_bYetToActivate_flag = true;
        } else {
            KXLOG_ERR("Error in toggling application package successfully");
            result = INSTALL_ERROR;
        }
        installer->m_bApps_installed = 0;
    } else {
        KXLOG_INFO("Application package is not toggled");
    }
    if (installer->m_bImages_installed != 0 && result == 0) {
        if (OVRA_Toggle_Image() == 0) {
            KXLOG_INFO("Image package toggled successfully");
            OVRA_Installer::m_bYetToActivate_flag = true;
        } else {
            KXLOG_ERR("Error in toggling Image package successfully");
            result = INSTALL_ERROR;
        }
        installer->m_bImages_installed = 0;
    } else {
        KXLOG_INFO("Image package is not toggled");
    }
    Obj_PersistData->apps_installed = 0;
    Obj_PersistData->images_installed = 0;
    std::memset(Obj_PersistData->apps_partition, 0, sizeof(Obj_PersistData->apps_partition));
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    return result;
}

// The attempt's result so far, whether a package failed, whether anything of
// the section is in place (installed now or by an earlier attempt), and the
// comparison's result of the packages passed over at their installed version.
struct Attempt {
    int result = 0;
    bool failed = false;
    bool installed = false;
    int sameVersion = 0;
};

// How the loop over the packages goes on after one package.
enum class Pass {
    kNext,    // with the next package
    kEnd,     // the loop is over
    kPaused,  // a pop-up utility ran in VHM mode: the installation pauses
};

// What this attempt installs; a resumed one learns what earlier attempts
// installed from the persisted marks.
void BeginAttempt(OVRA_Installer* installer) {
    OVRA_Remove_Files("/fs/rwdata/Ovra_Version.txt");
    OVRA_Remove_Files("/fs/images/ovra_cache/Ovra_Version.txt");
    installer->m_bApps_installed = Obj_PersistData->apps_installed != 0 ? 1 : 0;
    installer->m_bImages_installed = Obj_PersistData->images_installed != 0 ? 1 : 0;
}

// A pop-up utility not run yet runs in its place in the package order; nothing
// when the package's other steps follow.
std::optional<Pass> PopUpPass(OVRA_Installer* installer, InstallerData& data,
                              const OVRA_Section_tag& section, const OVRA_InfData& record, int i,
                              Attempt& attempt) {
    if (record.type != "PopUpUtility" || Obj_PersistData->pkg_installed[i] != 0) {
        return std::nullopt;
    }
    const int popup = RunPopUpUtility(installer, data, record, i);
    if (popup == kPassedOver) {
        return Pass::kNext;
    }
    if (popup != 0) {
        ForgetFailedPackage(data, section, i, nullptr);
        attempt.result = popup;
        attempt.failed = true;
        return Pass::kNext;
    }
    attempt.installed = true;
    if (!InstallerData::s_inVHMInstaller.load()) {
        return std::nullopt;
    }
    Obj_PersistData->pkg_installed[i] = 0;
    OVRA_StoreRecord(PERSIST_SW_UPDATE);
    KXLOG_INFO("SWHOOK::Package %s is of %s type.....Already in VHM mode.Hence disabling VHM",
               data.packagename[i].c_str(), record.type.c_str());
    OVRA_SendMessageToQueue(OVRA_MANAGER_THREAD, OVRA_INSTALL_THREAD,
                            EOVRA_Manager_InVHMModePopup_Utility, 0, nullptr);
    InstallerData::s_inVHMInstaller = false;
    return Pass::kPaused;
}

// The checks before the version comparison: nothing when the package is to be
// compared and installed.
std::optional<Pass> CheckPackage(InstallerData& data, const OVRA_Section_tag& section,
                                 const OVRA_InfData& record, int i, Attempt& attempt) {
    if (data.revoked[i] != 0) {
        KXLOG_ERR("SWHOOK::  %s is revoked, not installed", data.packagename[i].c_str());
        attempt.result = PKG_REVOKED;
        attempt.failed = true;
        return Pass::kEnd;
    }
    if (Obj_PersistData->pkg_installed[i] != 0) {
        KXLOG_INFO("SWHOOK:: Pkg %s is already installed", data.packagename[i].c_str());
        data.timing->installed[i] = 1;
        attempt.installed = true;
        return Pass::kNext;
    }
    if (OVRA_IsFilePresent(data.copy_to_cache[i].c_str()) != 0) {
        KXLOG_ERR("SWHOOK:: Installer could not find %s contained in the LST File",
                  data.packagename[i].c_str());
        attempt.result = PKG_DWNLD_PKG_NOT_FOUND;
        attempt.failed = true;
        return Pass::kEnd;
    }
    if (!section.ESN.empty() && !record.esn.empty() && section.ESN != record.esn) {
        KXLOG_ERR("ESN of the package does not match with ESN of Section defined in LST");
        attempt.result = VER_ESN_MISMATCH;
        attempt.failed = true;
        return Pass::kEnd;
    }
    KXLOG_INFO("ESN is same");
    return std::nullopt;
}

// One package: its pop-up utility, its checks, its version comparison and its
// installation by save location.
Pass InstallPackage(OVRA_Installer* installer, InstallerData& data, const OVRA_Section_tag& section,
                    OVRA_InfData& record, int i, Attempt& attempt) {
    if (const std::optional<Pass> pass = PopUpPass(installer, data, section, record, i, attempt)) {
        return *pass;
    }
    if (const std::optional<Pass> pass = CheckPackage(data, section, record, i, attempt)) {
        return *pass;
    }
    const int version = OVRA_CompareVersion_QPN(record, static_cast<uint32_t>(i));
    if (version != 0) {
        if (record.already_installed[i] != 0) {
            // The same version is installed: passed over, neither a failure nor an
            // installation (a section of nothing but such packages installs nothing).
            data.map_package = 0;
            data.timing->installed[i] = 1;
            KXLOG_INFO("SWHOOK:: Version is same ");
            attempt.sameVersion = version;
        } else {
            KXLOG_ERR("Error in Comparison with Version.inf");
            attempt.result = version;
        }
        return Pass::kNext;
    }
    KXLOG_INFO("Version is different");
    const int installed = Dispatch(installer, data, section, record, i);
    if (installed != kPassedOver) {
        attempt.result = installed;
        attempt.failed = installed != 0;
        attempt.installed = attempt.installed || installed == 0;
    }
    return Pass::kNext;
}

// Every package in: the toggles; 0, or INSTALL_ERROR when a package is missing.
int ToggleWhenAllInstalled(OVRA_Installer* installer, InstallerData& data, int count) {
    installer->m_bAll_installed = AllInstalled(data, count) ? 1 : 0;
    int result = 0;
    if (installer->m_bAll_installed != 0) {
        result = Toggle(installer, data);
    }
    if (TypeOf(data).progress == OVRA_PROGRESS_CONSUMER) {
        ovra_show_cuprogressbar(100);
    }
    if (installer->m_bAll_installed == 0) {
        KXLOG_ERR("SWHOOK:: Failed Installing Apps/Image.");
        KXLOG_INFO("Section is of %d type", data.get_lstObj_pointer()->get_Section_version_value());
        result = INSTALL_ERROR;
    }
    return result;
}

// After the packages: the post-scripts and the toggles when nothing failed, and a
// failed attempt's pending activation taken back.
int FinishAttempt(OVRA_Installer* installer, InstallerData& data, int count, Attempt attempt) {
    if (!attempt.failed && attempt.result == 0 && !attempt.installed && attempt.sameVersion != 0) {
        // Every package is at its installed version: nothing to finish, toggle or reboot for.
        KXLOG_INFO("SWHOOK:: No package of the section was installed");
        attempt.result = attempt.sameVersion;
    }
    if (!attempt.failed && attempt.result == 0) {
        const int post = OVRA_PostProcessingScript_Utility(installer);
        if (post != 0) {
            KXLOG_ERR("SWHOOK:: Failure in executing the post processing script utility packages");
            attempt.result = post;
            attempt.failed = true;
        } else {
            KXLOG_INFO("SWHOOK:: Success in executing the post processing script utility packages");
            KXLOG_INFO("SWHOOK:: Updation is done, ready for toggling all packages");
        }
    }
    if (!attempt.failed && attempt.result == 0) {
        attempt.result = ToggleWhenAllInstalled(installer, data, count);
    } else {
        KXLOG_ERR("SWHOOK:: Error in installation");
    }
    if (attempt.result != 0) {
        installer->m_bApps_installed = 0;
        installer->m_bImages_installed = 0;
        DiscardPendingActivation(count);
    }
    OVRA_ForgetActivationNote();
    OVRA_PrintInstallDetailsQPN();
    return attempt.result;
}

}  // namespace

int OVRA_Install_QPN(OVRA_Installer* installer) {
    InstallerData* data = OVRA_Installer::GetDataObj();
    const OVRA_Section_tag* section = OVRA_SelectedSection(data);
    if (installer == nullptr || data == nullptr || section == nullptr ||
        Obj_PersistData == nullptr) {
        return OVRA_ERROR;
    }
    const int count = OVRA_SelectedPackageCount(data);
    BeginAttempt(installer);
    const int pre = OVRA_PreProcessingScript_Utility(installer);
    if (pre != 0) {
        return pre;
    }
    KXLOG_INFO("SWHOOK:: Success in executing the preprocessing script utility package/s");
    OVRA_StoreRecord(PERSIST_INSTALL_SESSION);

    Attempt attempt;
    for (int i = 0; i < count && g_eCallActive == 0; ++i) {
        ReportProgress(installer, *data, *section, i, count);
        if (attempt.failed) {
            break;  // the package after a failed one only has its progress reported
        }
        OVRA_InfData empty;
        OVRA_InfData& record = data->version_info[i] != nullptr ? *data->version_info[i] : empty;
        const Pass pass = InstallPackage(installer, *data, *section, record, i, attempt);
        if (pass == Pass::kPaused) {
            return POPUP_UTILITY_IN_VHM;
        }
        if (pass == Pass::kEnd) {
            break;
        }
    }
    return FinishAttempt(installer, *data, count, attempt);
}
