// A full /dev/shm; see the header.
#include "fullShm.h"

#include <sys/mount.h>

namespace {
// Fills a 4096-byte tmpfs and bind-mounts it over /dev/shm, detaching the cover again on
// destruction.
constexpr const char* shmFolder = "/dev/shm";
}  // namespace

fullShm::fullShm() : disk_(4096) {
    if (!disk_.mounted()) return;
    disk_.fill();
    covered_ = mount(disk_.folder().c_str(), shmFolder, nullptr, MS_BIND, nullptr) == 0;
}

fullShm::~fullShm() {
    if (covered_) umount2(shmFolder, MNT_DETACH);
}
