// The folder mover's inotify watch and rename.
#include "folderMover.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

folderMover::folderMover(const std::string& folder, const std::string& destination)
    : folderMover(folder, {{folder, destination}}) {}

folderMover::folderMover(const std::string& folder, std::vector<std::pair<std::string, std::string>> moves)
    : moves_(std::move(moves)), events_(inotify_init1(IN_CLOEXEC)) {
    int ends[2];
    if (!events_.valid() || pipe2(ends, O_CLOEXEC) != 0) return;
    stopRead_.reset(ends[0]);
    stopWrite_.reset(ends[1]);
    watch_ = inotify_add_watch(events_.get(), folder.c_str(), IN_DELETE | IN_ONLYDIR);
    if (watch_ >= 0) thread_ = std::thread([this] { watch(); });
}

folderMover::~folderMover() { stop(); }

bool folderMover::moved() {
    stop();
    return moved_;
}

void folderMover::stop() {
    if (!thread_.joinable()) return;
    const char stop = 0;
    (void)!write(stopWrite_.get(), &stop, 1);
    thread_.join();
}

void folderMover::watch() {
    pollfd ready[2] = {{events_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    for (;;) {
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready[0].revents != 0) {
            // The first deletion inside: the remover is in the folder and goes on with it.
            bool all = true;
            for (const auto& [from, to] : moves_) all = rename(from.c_str(), to.c_str()) == 0 && all;
            moved_ = all;
            return;
        }
        if (ready[1].revents != 0) return;
    }
}
