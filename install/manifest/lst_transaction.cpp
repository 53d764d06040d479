// The transaction writer: the sections a transaction leaves for a later phase are
// written to a transaction manifest beside the manifest, and a processed manifest
// is moved out of the way.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "frame/ovra_persist.h"
#include "frame/util/ovra_file_utils.h"
#include "install/manifest/lst_log.h"
#include "install/manifest/lst_model.h"
#include "install/manifest/lst_transaction_names.h"
#include "install/sequence/installer.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The Options keywords the writer puts behind "Options = " when their flag is set.
bool WriteOptions(std::FILE* file, const OVRA_Section_tag& section, bool withTransaction) {
    bool ok = std::fprintf(file, "%s = ", "Options") >= 0;
    if (section.b_SilentInstall != 0) {
        ok = ok && std::fprintf(file, "%s ,", "SilentInstall") >= 0;
    }
    if (section.b_AutoInstall != 0) {
        ok = ok && std::fprintf(file, "%s , ", "AutoInstall") >= 0;
    }
    if (section.b_Delay != 0) {
        ok = ok && std::fprintf(file, "%s , ", "Delay") >= 0;
    }
    if (section.b_RenameLst != 0) {
        ok = ok && std::fprintf(file, "%s , ", "RenameLst") >= 0;
    }
    if (withTransaction && section.b_Include != 0) {
        ok = ok && std::fprintf(file, "%s , ", "Include") >= 0;
    }
    if (withTransaction && section.b_Transaction != 0) {
        ok = ok && std::fprintf(file, "%s , ", "Transaction") >= 0;
    }
    return ok;
}

// One section as the reader reads it back: an empty line, the section line, the
// numbered entries and an Options line without a line end of its own.
bool WriteSection(std::FILE* file, const OVRA_Section_tag& section, bool withTransaction) {
    LST_INFO("%s", section.Section_name.c_str());
    bool ok = std::fprintf(file, "\n%s\n", section.Section_name.c_str()) >= 0;
    const int count = section.open_count < kLstMaxPackages ? section.open_count : kLstMaxPackages;
    for (int i = 1; ok && i <= count; ++i) {
        LST_INFO("Writing item %d %s", i, section.Item[i - 1].c_str());
        ok = std::fprintf(file, "%s%d = %s\n", "Item", i, section.Item[i - 1].c_str()) >= 0;
        LST_INFO("Writing open %d %s", i, section.Open[i - 1].c_str());
        ok = ok && std::fprintf(file, "%s%d = %s\n", "Open", i, section.Open[i - 1].c_str()) >= 0;
        // A package's key and initialisation vector go with it into the next phase.
        if (ok && !section.Key[i].empty()) {
            ok = std::fprintf(file, "%s%d = %s\n", "Key", i, section.Key[i].c_str()) >= 0;
        }
        if (ok && !section.IV[i].empty()) {
            ok = std::fprintf(file, "%s%d = %s\n", "IV", i, section.IV[i].c_str()) >= 0;
        }
    }
    LST_INFO("Writing options");
    return ok && WriteOptions(file, section, withTransaction);
}

// The finished file must be on the medium before it is moved into place.
bool CloseToMedium(UniqueFile file) {
    bool ok = std::fflush(file.get()) == 0;
    ok = ::fsync(::fileno(file.get())) == 0 && ok;
    return std::fclose(file.release()) == 0 && ok;
}

}  // namespace

int OVRA_Lst::OVRA_SetTransactionOption(OVRA_Installer* installer, int type,
                                        const std::string& path) {
    LST_TRACE();
    InstallerData* data = OVRA_Installer::GetDataObj();
    if (data == nullptr) {
        LST_ERR("l_InstallerDataObj pointer is null");
        return -2;
    }
    const uint8_t previousFlag = data->get_transaction_flag();
    data->set_transaction_flag(1);
    if (OVRA_CreateLSTFile(installer, type, path) == 0) {
        LST_INFO("Success in creating the LST File");
        return 0;
    }
    // Without its file there is no transaction: the update goes on as a single phase.
    data->set_transaction_flag(previousFlag);
    LST_ERR("Error in Creating the LST File");
    return -2;
}

namespace {

// The sections into the open transaction file, which is flushed to the medium and closed.
bool WriteSections(UniqueFile file, const OVRA_Section_tag& first, const OVRA_Section_tag* all,
                   bool two) {
    bool ok = WriteSection(file.get(), first, two);
    if (ok && two) {
        LST_INFO("Handling Multiple Transaction");
        ok = WriteSection(file.get(), *all, two);
    }
    return CloseToMedium(std::move(file)) && ok;
}

// The transaction session names the transaction and the directive it belongs to.
bool RecordTransaction(const InstallerData& data) {
    ObjTrans_session->Transaction_flag = data.get_transaction_flag();
    ObjTrans_session->phase_installed = 0;
    LST_INFO("Transaction Flag %d", ObjTrans_session->Transaction_flag);
    ObjTrans_session->update_mode = data.get_UpdateMode_type();
    const bool ok = OVRA_SetSessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path),
                                        data.manifest_path);
    LST_INFO("LST Filename ImmPersist %s", ObjTrans_session->path);
    return ok;
}

// The manifest as it was is kept under its ".old" name, which both sessions
// record as the directive; `madeCopy` names a copy made here.
bool KeepOldCopy(const std::string& path, std::string& madeCopy) {
    const std::string copyName = OVRA_OldCopyName(path);
    if (OVRA_IsFilePresent(path.c_str()) != 0) {
        LST_ERR("%s file not present", path.c_str());
        return false;
    }
    LST_INFO("LST Filename in Cache %s", ObjTrans_session->path);
    if (copyName != path) {
        if (OVRA_CopyFile(path.c_str(), copyName.c_str()) != 0) {
            LST_ERR("Error: failed to copy from %s to %s", path.c_str(), copyName.c_str());
            return false;
        }
        LST_INFO("Copied file from %s to %s", path.c_str(), copyName.c_str());
        madeCopy = copyName;
    }
    return OVRA_SetSessionPath(ObjTrans_session->path, sizeof(ObjTrans_session->path), copyName) &&
           OVRA_SetSessionPath(ObjInstall_session->path, sizeof(ObjInstall_session->path),
                               copyName);
}

}  // namespace

int OVRA_Lst::OVRA_CreateLSTFile(OVRA_Installer* installer, int type, const std::string& path) {
    LST_TRACE();
    (void)installer;
    InstallerData* data = OVRA_Installer::GetDataObj();
    const OVRA_Section_tag* first = get_ObjSection(type);
    const OVRA_Section_tag* all = get_ObjSection(LST_SECTION_ALL);
    if (data == nullptr || ObjTrans_session == nullptr || ObjInstall_session == nullptr ||
        first == nullptr) {
        LST_ERR("Nothing to write: records or section %d missing", type);
        return -2;
    }
    const std::string transName = OVRA_TransFileName(path);
    const std::string tempName = OVRA_TransTempFileName(path);
    const bool two = type == LST_SECTION_BUILD_NO && b_all != 0 && all != nullptr;
    LST_INFO(two ? "Loop cnt is 2" : "Loop cnt is 1");

    UniqueFile file(std::fopen(tempName.c_str(), "w"));
    if (!file) {
        LST_ERR("Unable to open LST File %s ..", tempName.c_str());
        return -2;
    }
    bool ok = WriteSections(std::move(file), *first, all, two);
    const OVRA_TransSession savedTrans = *ObjTrans_session;
    const OVRA_InstallSession savedInstall = *ObjInstall_session;
    std::string madeCopy;
    ok = ok && RecordTransaction(*data);
    if (ok && (Section_version == LST_SECTION_IMAGE_VERSION || two)) {
        ok = KeepOldCopy(path, madeCopy);
    }
    if (ok && OVRA_RenameFile(tempName.c_str(), transName.c_str()) == 0) {
        if (OVRA_Write_ImmPersist(PERSIST_TRANSACTION_SESSION) != 0 ||
            OVRA_Write_ImmPersist(PERSIST_INSTALL_SESSION) != 0) {
            LST_ERR("Transaction Session could not be stored yet");
        }
        LST_INFO("Transaction Session is saved");
        return 0;
    }
    // Nothing of the failed transaction stays: its files go, the sessions are as they were.
    OVRA_RemoveFile(tempName.c_str());
    if (!madeCopy.empty()) {
        OVRA_RemoveFile(madeCopy.c_str());
    }
    *ObjTrans_session = savedTrans;
    *ObjInstall_session = savedInstall;
    LST_ERR("SWHOOK:: Error Occurred during creation of .trans file");
    return -2;
}

int OVRA_Lst::OVRA_Rename_Lst(const char* path) {
    LST_TRACE();
    if (path == nullptr) {
        return 0;
    }
    const std::string old = std::string(path) + ".old";
    std::string target = old;
    for (int n = 1; OVRA_IsFilePresent(target.c_str()) == 0; ++n) {
        target = old + std::to_string(n);
        if (n == 50) {
            break;  // the last name is taken whether it exists or not
        }
    }
    if (OVRA_RenameFile(path, target.c_str()) != 0) {
        LST_ERR("Error in Renaming the LST file from %s to %s", path, target.c_str());
        return 0;
    }
    LST_INFO("LST File is renamed as %s", target.c_str());
    return 1;
}
