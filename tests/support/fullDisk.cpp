// A small tmpfs that fills up; see the header.
#include "fullDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "osAbstraction/uniqueFd.h"

namespace {
constexpr const char* fillerName = ".filler";
}  // namespace

fullDisk::fullDisk(size_t bytes) {
    char folder[] = "/mnt/fullDisk-XXXXXX";
    if (!mkdtemp(folder)) return;
    path_ = folder;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("fullDisk", folder, "tmpfs", 0, options.c_str()) == 0;
}

fullDisk::~fullDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
}

void fullDisk::fill() {
    const uniqueFd filler(open(file(fillerName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const std::vector<char> page(4096, 'f');
    // The last write takes what is left of the last page.
    while (write(filler.get(), page.data(), page.size()) > 0) {
    }
}

void fullDisk::free() { unlink(file(fillerName).c_str()); }
