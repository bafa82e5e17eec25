// Following qmMn's error log as it grows; see the header.
#include "errorLogFollower.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"

namespace {

// Beside the wait recorder's reader, above ordinary work.
constexpr int followerRealTimePriority = 1;

}  // namespace

struct errorLogFollower::state {
    explicit state(lineSeen seen) : seen(std::move(seen)) {}

    lineSeen seen;
    std::string path;
    uniqueFd watch, stopped, file;
    std::string partial;  // a line not yet ended
    std::thread reader;

    // Hands on every whole line the file holds beyond the last read; opens it once it is there.
    void readNew() {
        if (!file.valid()) file.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid()) return;
        const int64_t atUs = monotonicUs();
        char text[4096];
        for (ssize_t got; (got = read(file.get(), text, sizeof text)) > 0;) {
            partial.append(text, static_cast<size_t>(got));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
                seen(partial.substr(0, end), atUs);
        }
    }

    void run() {
        const sched_param realTime{followerRealTimePriority};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) != 0)
            std::fprintf(stderr, "error log followed without the real-time policy: its lines placed less closely\n");
        pollfd watched[2] = {{stopped.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
        readNew();
        while (poll(watched, 2, -1) >= 0 && (watched[0].revents & POLLIN) == 0) {
            // The events only say that the folder changed: what changed is read from the file.
            char events[4096];
            while (read(watch.get(), events, sizeof events) > 0) {
            }
            readNew();
        }
        readNew();
    }
};

errorLogFollower::errorLogFollower(lineSeen seen) : state_(std::make_unique<state>(std::move(seen))) {}

errorLogFollower::~errorLogFollower() { stop(); }

bool errorLogFollower::start(const std::string& path) {
    stop();
    state_ = std::make_unique<state>(std::move(state_->seen));
    state_->path = path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    state_->watch.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    state_->stopped.reset(eventfd(0, EFD_CLOEXEC));
    if (!state_->watch.valid() || !state_->stopped.valid() ||
        inotify_add_watch(state_->watch.get(), folder.c_str(), IN_CREATE | IN_MODIFY) < 0) {
        std::perror(("cannot follow " + path).c_str());
        return false;
    }
    state_->reader = std::thread([s = state_.get()] { s->run(); });
    return true;
}

void errorLogFollower::stop() {
    if (!state_->reader.joinable()) return;
    const uint64_t one = 1;
    if (write(state_->stopped.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) std::perror("follower stop");
    state_->reader.join();
}
