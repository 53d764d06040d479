/*
 * Wraps the file system calls so that a null path or a failed call ends in a log entry and -2
 * instead of a crash. Direct changes such as rename or chmod pass through Changed after they
 * succeed, while tree removals run rm through the command runner, which does its own flush. The
 * removal functions test for presence first and then pick the means: unlink for one entry, rm for
 * a tree, the platform's emptiers for a directory that stays. Pattern removal expands the pattern
 * in this process and removes the matches one by one.
 */
#include "frame/util/ovra_file_utils.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/util/ovra_command.h"
#include "frame/util/ovra_fs_flush.h"
#include "frame/util/ovra_os_support.h"
#include "platform/durable_step.h"
#include "platform/kx_file_copier.h"
#include "platform/kxlog.h"
#include "platform/utility_delete_files.h"

using ovra_util::Shown;

namespace {

// The remove tool on one path; "--" keeps a path that begins with "-" a path.
int RemoveTree(const char* path) {
    // With -f, rm also succeeds on a missing path, so callers that must report absence test for it
    // beforehand.
    return OVRA_ExecuteQNXCommand({"rm", "-rf", "--", path});
}

bool IsDirectory(const char* path) {
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes as a directory.
    return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A change succeeded: flushed to the devices, and one durable step of the process.
void Changed(const char* what, const std::string& detail) {
    // The step is reported only after the flush. Callers come here only when their system call
    // succeeded, which also rules out a null path for the string detail.
    OVRA_FlushFileSystems();
    qel::DurableStep(what, detail);
}

// Frees the match list on every way out of the function. The zeroed start value keeps globfree
// harmless when glob found nothing.
struct GlobResult {
    glob_t g{};
    ~GlobResult() { ::globfree(&g); }
};

}  // namespace

int OVRA_RemoveFile(const char* path) {
    KXLOG_ENTER();
    // A null path is turned into the -1 of a failed call, so both share one failure branch. The
    // functions below use the same form.
    int ret = path != nullptr ? std::remove(path) : -1;
    int result = 0;
    if (ret != 0) {
        KXLOG_ERR("failed to remove: %s. retStatus= %d", Shown(path), ret);
        result = -2;
    } else {
        Changed("removed", path);
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_Unlink(const char* path) {
    KXLOG_ENTER();
    int ret = path != nullptr ? ::unlink(path) : -1;
    int result = 0;
    if (ret != 0) {
        KXLOG_ERR("failed to unlink: %s. retStatus= %d", Shown(path), ret);
        result = -2;
    } else {
        Changed("unlinked", path);
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_Chmod(const char* path, uint32_t mode) {
    KXLOG_ENTER();
    int ret = path != nullptr ? ::chmod(path, static_cast<mode_t>(mode)) : -1;
    int result = 0;
    if (ret != 0) {
        KXLOG_ERR("chmod failed for given path: %s, mode=%d retStatus= %d", Shown(path),
                  static_cast<int>(mode), ret);
        result = -2;
    } else {
        Changed("mode changed", path);
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_RenameFile(const char* from, const char* to) {
    KXLOG_ENTER();
    // rename replaces an existing file at the destination in one step, so readers of that name see
    // either the old file or the new one.
    int ret = (from != nullptr && to != nullptr) ? std::rename(from, to) : -1;
    int result = 0;
    if (ret != 0) {
        KXLOG_ERR("rename failed from:%s -> to:%s. retStatus= %d", Shown(from), Shown(to), ret);
        result = -2;
    } else {
        Changed("renamed", std::string(from) + " -> " + to);
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_IsDirPresent(const char* path) {
    KXLOG_ENTER();
    int result = 0;
    if (IsDirectory(path)) {
        KXLOG_INFO("Able to find the directory %s", path);
    } else {
        KXLOG_ERR("Unable to find the directory %s", Shown(path));
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_ValidatePkgDir(const char* path) {
    // The same check and texts as the directory test.
    return OVRA_IsDirPresent(path);
}

int OVRA_IsFilePresent(const char* path) {
    KXLOG_ENTER();
    int result = 0;
    // F_OK asks for existence only; a file this process may not read still counts as present.
    if (path == nullptr || ::access(path, F_OK) != 0) {
        KXLOG_ERR("File not present %s", Shown(path));
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}

uint64_t OVRA_GetFileSize(const char* path) {
    KXLOG_ENTER();
    uint64_t size = 0;
    if (path == nullptr) {
        KXLOG_ERR("Error Reading file size - invalid file path");
    } else {
        struct stat st;
        if (::stat(path, &st) != 0) {
            KXLOG_ERR("Error Reading file size ");
        } else {
            // An empty file gives 0 too, so callers cannot tell it from a failed stat by the
            // result.
            size = static_cast<uint64_t>(st.st_size);
        }
        KXLOG_INFO("Size of %s is %llu", path, static_cast<unsigned long long>(size));
    }
    KXLOG_EXIT();
    return size;
}

int OVRA_CreateDir(const char* path, uint32_t mode) {
    KXLOG_ENTER();
    int result = 0;
    // For a new directory this test logs an error text first, which is expected. If the name
    // belongs to a plain file, the test fails as well and mkdir then reports the failure.
    if (OVRA_IsDirPresent(path) == 0) {
        KXLOG_INFO("Directory %s already present", path);
    } else {
        // mkdir makes one level only, so the parent must already exist.
        int ret = path != nullptr ? ::mkdir(path, static_cast<mode_t>(mode)) : -1;
        if (ret != 0) {
            KXLOG_ERR("failed to create directory:%s. retStatus= %d", Shown(path), ret);
            result = -2;
        } else {
            Changed("folder made", path);
        }
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_CopyFile(const char* source, const char* destination) {
    KXLOG_ENTER();
    int result = -2;
    if (source != nullptr && destination != nullptr) {
        // The copier writes a temporary file, flushes it to the device and only
        // then gives it the destination's name, so "copied" is never recorded for
        // a file a power cut can still take away.
        KXFileCopier copier;
        // The copier returns nonzero for success, unlike the functions here.
        if (copier.copy(source, destination, 0) != 0) {
            result = 0;
        } else {
            KXLOG_ERR("Transferring contents from %s to %s unsuccessful using blocks.", source,
                      destination);
        }
        // Runs after success and failure alike. A null argument skips the whole block and gives -2
        // without a log entry.
        copier.cleanup();
    }
    KXLOG_EXIT();
    return result;
}

namespace {

// The removal texts and result shared by the tree and the single-file forms.
int RemovePresent(const char* path, int (*remove)(const char*)) {
    int result = -2;
    // An absent path ends in -2 although the text says it was already removed; callers that accept
    // absence must check for it themselves. A null path stops here too and never reaches remove.
    if (OVRA_IsFilePresent(path) != 0) {
        KXLOG_INFO("File already removed");
    } else {
        KXLOG_INFO("File Present");
        if (remove(path) == 0) {
            KXLOG_INFO("Success in Removing Files");
            result = 0;
        } else {
            KXLOG_ERR("Error in Removing Files");
        }
    }
    return result;
}

}  // namespace

int OVRA_Remove_Files(const char* path) {
    KXLOG_ENTER();
    const int result = RemovePresent(path, &RemoveTree);
    KXLOG_EXIT();
    return result;
}

int OVRA_Remove_SingleFile(const char* path) {
    KXLOG_ENTER();
    const int result = RemovePresent(path, &OVRA_Unlink);
    KXLOG_EXIT();
    return result;
}

int OVRA_RemoveDirectory(const char* path) {
    KXLOG_ENTER();
    int result = -2;
    // Unlike OVRA_Remove_Files, this refuses a plain file: the path has to be a directory before
    // rm is run.
    if (OVRA_ValidatePkgDir(path) != 0) {
        KXLOG_ERR("Unable to find the %s directory", Shown(path));
    } else if (RemoveTree(path) == 0) {
        KXLOG_INFO("Command executed");
        result = 0;
    } else {
        KXLOG_ERR("Command not executed");
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_ClearDir(const char* path) {
    KXLOG_ENTER();
    int result = -2;
    // This test also keeps a null path away from strstr below.
    if (OVRA_ValidatePkgDir(path) != 0) {
        KXLOG_ERR("Unable to find the %s directory", Shown(path));
    } else if (std::strstr(path, "mp") != nullptr) {
        if (UtilityDeleteFiles(path) == 0) {
            Changed("folder emptied", path);
            result = 0;
        }
    } else if (UtilityDeleteVisibleFiles(path) == 0) {
        Changed("folder emptied", path);
        KXLOG_INFO("Command executed");
        result = 0;
    } else {
        KXLOG_ERR("Command not executed");
    }
    KXLOG_EXIT();
    return result;
}

bool OVRA_PathsMatching(const char* pattern, std::vector<std::string>& paths) {
    paths.clear();
    if (pattern == nullptr) {
        return false;
    }
    // Expanded here, so no shell ever sees the pattern or a matching name.
    GlobResult matches;
    // Without flags, glob sorts the matches, and a wildcard does not match a leading ".": "*.inf"
    // leaves ".a.inf" out.
    const int rc = ::glob(pattern, 0, nullptr, &matches.g);
    if (rc == GLOB_NOMATCH) {
        return true;
    }
    if (rc != 0) {
        // paths is still empty here, so a caller that ignores the result acts on nothing.
        return false;
    }
    for (size_t i = 0; i < matches.g.gl_pathc; ++i) {
        paths.emplace_back(matches.g.gl_pathv[i]);
    }
    return true;
}

int OVRA_Delete_Files_With_Pattern(const char* pattern) {
    KXLOG_ENTER();
    std::vector<std::string> paths;
    bool ok = OVRA_PathsMatching(pattern, paths);
    // A failed removal does not stop the loop: with three matches and the second failing, the
    // first and third are still removed and the result is -2.
    for (const std::string& path : paths) {
        if (RemoveTree(path.c_str()) != 0) {
            ok = false;
        }
    }
    int result = 0;
    if (ok) {
        KXLOG_INFO("Success in Removing Files");
    } else {
        KXLOG_ERR("Error in Removing Files");
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}

int GetFileWithExtension(const std::string& dir, const std::string& part, std::string& out) {
    KXLOG_ENTER();
    ovra_util::DirHandle handle(::opendir(dir.c_str()));
    if (!handle) {
        KXLOG_ERR("opendir failed %s", ovra_util::ErrorText(errno).c_str());
        KXLOG_EXIT();
        return -2;
    }
    int result = -2;
    // readdir gives entries in no particular order, so if several names match, which one is taken
    // is not defined. Without a match, out keeps its former value.
    while (const struct dirent* entry = ::readdir(handle.get())) {
        const std::string name = entry->d_name;
        KXLOG_INFO("the files are %s ", name.c_str());
        // The name must end in part: "x.trans.temp" is no transaction manifest.
        if (name.size() >= part.size() &&
            name.compare(name.size() - part.size(), part.size(), part) == 0) {
            KXLOG_INFO("the .trans files are %s ", name.c_str());
            out = dir + name;
            result = 0;
            break;
        }
    }
    KXLOG_EXIT();
    return result;
}
