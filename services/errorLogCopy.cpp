// The error log's copy on standard error; see the header.
#include "services/errorLogCopy.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// The file the descriptor writes to, as the operator finds it.
std::string whereWritten(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return "standard error";
    // readlink adds no terminating zero, so the string is built from the returned length.
    return std::string(target, static_cast<size_t>(length));
}

}  // namespace

void errorLogCopy::write(const char* ident, bool withPid, const char* text) {
    const std::string prefix =
        std::string(ident) + (withPid ? "[" + std::to_string(getpid()) + "]: " : std::string(": "));
    std::string line = prefix + text;
    if (line.back() != '\n') line += '\n';
    // Held to the end, so that lines of several threads stay whole and the loss count matches what
    // was written.
    std::lock_guard<std::mutex> hold(lock_);
    if (failing_) {
        // During an episode the loss line doubles as the probe. If it fails, the present entry is
        // counted as lost without being tried; if it succeeds, the entry follows it. One failed
        // entry and two failed probes make "3 lines lost".
        if (!writeLine(prefix + "error log " + where_ + ": " + std::to_string(lost_) + " lines lost\n")) {
            ++lost_;
            return;
        }
        failing_ = false;
        lost_ = 0;
    }
    if (writeLine(line)) return;
    // Saved at once, because the calls below may overwrite errno.
    const int error = errno;
    failing_ = true;
    lost_ = 1;
    where_ = whereWritten(fd_);
    failure_ = "error log " + where_ + ": " + std::strerror(error);
    // The result is ignored: even if this line gets through, failing_ stays set and the next entry
    // first states the loss.
    writeLine(prefix + failure_ + "\n");
    std::fprintf(console_, "%s\n", failure_.c_str());
    std::fflush(console_);
}

std::string errorLogCopy::failure() const {
    std::lock_guard<std::mutex> hold(lock_);
    if (!failing_) return {};
    return failure_ + ", " + std::to_string(lost_) + " lines lost";
}

// On failure errno holds the reason.
bool errorLogCopy::writeLine(const std::string& text) {
    const std::string whole = cut_ ? "\n" + text : text;
    size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
        // A signal interrupted the call before it wrote anything, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, yet the caller reads the reason from there.
            if (n == 0) errno = EIO;
            // If nothing went out, cut_ keeps its value, since the end of the output has not
            // changed.
            if (done > 0) cut_ = whole[done - 1] != '\n';
            return false;
        }
        done += static_cast<size_t>(n);
    }
    cut_ = false;
    return true;
}
