// Replays every file of the seed corpus folders given on the command line
// through the fuzz target, so CI checks the corpus without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Returns 1 only when the file can't be opened. A failed check inside the target ends the whole
// process instead, so the replay stops at that input.
int ReplayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

int ReplayPath(const std::string& path, int& count) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "missing corpus %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        // Counted before it is opened, so an unreadable file counts too; the return code still
        // makes the run fail.
        ++count;
        return ReplayFile(path);
    }
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) {
        return 1;
    }
    int rc = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // Or-ing the codes lets the walk go on after a failure, so one run reports every bad path.
        rc |= ReplayPath(path + "/" + name, count);
    }
    ::closedir(d);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    int rc = 0;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        rc |= ReplayPath(argv[i], count);
    }
    std::printf("replayed %d inputs\n", count);
    // Zero inputs is a failure, or a run without arguments or with empty folders would pass
    // unnoticed.
    return (rc != 0 || count == 0) ? 1 : 0;
}
