#include "tests/common/image_store_mount.h"

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace qel_test {

namespace {

constexpr const char* kImageStore = "/fs/images";

}  // namespace

ImageStoreMount::ImageStoreMount(uint64_t kib) {
    const std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", kImageStore, "tmpfs", 0, options.c_str()) == 0;
    if (mounted_) {
        std::filesystem::create_directories(std::string(kImageStore) + "/ovra_cache");
        std::filesystem::create_directories(std::string(kImageStore) + "/ovra_installcache");
    }
}

ImageStoreMount::~ImageStoreMount() {
    if (mounted_) {
        // Detached: a file a test still holds open must not keep the mount.
        ::umount2(kImageStore, MNT_DETACH);
    }
}

}  // namespace qel_test
