// A small file system mounted over the unit's image store "/fs/images" (inside
// a unit root), for the checks of free space; the store as it was comes back
// when it goes, so that later tests of the same program see the usual one.
#pragma once

#include <cstdint>

namespace qel_test {

class ImageStoreMount {
  public:
    // Mounts a file system of `kib` KiB holding the two cache folders.
    explicit ImageStoreMount(uint64_t kib);
    ~ImageStoreMount();
    ImageStoreMount(const ImageStoreMount&) = delete;
    ImageStoreMount& operator=(const ImageStoreMount&) = delete;

    // False where no file system can be mounted (then nothing changed).
    bool Mounted() const { return mounted_; }

  private:
    bool mounted_ = false;
};

}  // namespace qel_test
