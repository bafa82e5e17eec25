// The folder mover's inotify watches and renames.
#include "folderMover.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// Waits on a thread of its own for the first deletion in a watched folder, makes that folder's
// renames and ends. The two shorter constructors delegate to the one that sets up the inotify
// watches, the stop pipe and the thread. stop() wakes the thread through the pipe and joins it, so
// moved() reads a settled result.
folderMover::folderMover(const std::string& folder, const std::string& destination)
    : folderMover(folder, renames{{folder, destination}}) {}

folderMover::folderMover(const std::string& folder, renames moves)
    : folderMover(std::vector<watch>{{folder, std::move(moves)}}) {}

folderMover::folderMover(std::vector<watch> watches)
    : watches_(std::move(watches)), events_(inotify_init1(IN_CLOEXEC)) {
    int ends[2];
    if (!events_.valid() || pipe2(ends, O_CLOEXEC) != 0) return;
    stopRead_.reset(ends[0]);
    stopWrite_.reset(ends[1]);
    for (const watch& w : watches_) {
        const int descriptor = inotify_add_watch(events_.get(), w.folder.c_str(), IN_DELETE | IN_ONLYDIR);
        // Leaves watching_ false and starts no thread, so stop() has nothing to join.
        if (descriptor < 0) return;
        descriptors_.push_back(descriptor);
    }
    watching_ = true;
    thread_ = std::thread([this] { run(); });
}

folderMover::~folderMover() { stop(); }

bool folderMover::moved() {
    stop();
    return moved_;
}

void folderMover::stop() {
    // Also true once joined, so the destructor may follow moved().
    if (!thread_.joinable()) return;
    const char stop = 0;
    (void)!write(stopWrite_.get(), &stop, 1);
    thread_.join();
}

void folderMover::run() {
    pollfd ready[2] = {{events_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    for (;;) {
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the stop pipe: a deletion already reported still gets its renames when
        // stop() comes at the same time.
        if (ready[0].revents != 0) {
            // The first deletion inside: the remover is in that folder and goes on with it.
            alignas(inotify_event) char buffer[4096];
            if (read(events_.get(), buffer, sizeof buffer) < static_cast<ssize_t>(sizeof(inotify_event))) return;
            const int descriptor = reinterpret_cast<const inotify_event*>(buffer)->wd;
            const auto at = std::find(descriptors_.begin(), descriptors_.end(), descriptor);
            if (at == descriptors_.end()) return;
            // Each rename stands left of the &&, so a failed one does not keep the later ones from
            // being tried.
            bool all = true;
            for (const auto& [from, to] : watches_[static_cast<size_t>(at - descriptors_.begin())].moves)
                all = rename(from.c_str(), to.c_str()) == 0 && all;
            moved_ = all;
            return;
        }
        if (ready[1].revents != 0) return;
    }
}
