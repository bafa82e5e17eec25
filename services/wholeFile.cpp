// Replacing a small file whole; see the header.
#include "services/wholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "osAbstraction/uniqueFd.h"

namespace {

// 0, or the error number of the write that failed.
int writeWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int replaceFileWhole(const std::string& path, const std::string& text) {
    const std::string fresh = path + ".new";
    uniqueFd out(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) return errno;
    int error = writeWhole(out.get(), text);
    if (error == 0 && ::fsync(out.get()) != 0) error = errno;
    // A close can report a write the disk did not take.
    if (::close(out.release()) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(fresh.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(fresh.c_str());
    return error;
}
