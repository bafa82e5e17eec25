// The file behind a simulated flash chip: read at open, written through at every change.
#include "hardware/sim/flashBackingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "services/clock.h"

namespace {

constexpr int64_t releasePollUs = 10 * 1000;

// 0 once the file is locked; -errno when it is not, -EWOULDBLOCK when a user still held
// it at the end of the wait.
int lockWhenReleased(int fd, int64_t releaseWaitUs) {
    for (int64_t waited = 0;; waited += releasePollUs) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error != EWOULDBLOCK || waited >= releaseWaitUs) return -error;
        activeClock().sleepUs(releasePollUs);
    }
}

// A whole pread or pwrite despite short transfers; false on an error.
template <typename Bytes, typename Call>
bool whole(Call call, int fd, Bytes* bytes, size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = call(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool readAll(int fd, uint8_t* bytes, size_t count, off_t offset) {
    return whole(pread, fd, bytes, count, offset);
}

bool writeAll(int fd, const uint8_t* bytes, size_t count, off_t offset) {
    return whole(pwrite, fd, bytes, count, offset);
}

}  // namespace

int flashBackingFile::open(const std::string& path, std::vector<uint8_t>& image, int64_t releaseWaitUs) {
    fd_.reset();
    uniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return -errno;
    // flock belongs to the open file, so even a second open in this process is refused.
    if (const int locked = lockWhenReleased(fd.get(), releaseWaitUs); locked != 0) return locked;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return -errno;
    const size_t present = std::min(static_cast<size_t>(info.st_size), image.size());
    errno = 0;
    const bool ok = readAll(fd.get(), image.data(), present, 0) &&
                    writeAll(fd.get(), image.data() + present, image.size() - present,
                             static_cast<off_t>(present));
    if (!ok) return errno ? -errno : -EIO;
    fd_ = std::move(fd);
    path_ = path;
    return 0;
}

void flashBackingFile::store(const std::vector<uint8_t>& image, uint32_t offset, uint32_t count) {
    if (!fd_.valid()) return;
    if (!writeAll(fd_.get(), image.data() + offset, count, offset)) {
        std::fprintf(stderr, "flashBackingFile: cannot write %s: %s\n", path_.c_str(),
                     std::strerror(errno));
    }
}
