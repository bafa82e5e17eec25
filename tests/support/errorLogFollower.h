// Follows a running qmMn's error log as it grows and hands each whole line on with the
// instant it was read. qmMn writes a line as it sees its fault (a late release, a lost
// capture), so that instant places the fault to within the reading's delay: the follower
// is woken by the file's changes (inotify), on a thread of its own under the real-time
// policy where the system allows it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class errorLogFollower {
public:
    // Called on the follower's thread with each line (without its end) and the monotonic
    // instant in microseconds it was read.
    using lineSeen = std::function<void(const std::string& line, int64_t atUs)>;

    explicit errorLogFollower(lineSeen seen);
    ~errorLogFollower();
    errorLogFollower(const errorLogFollower&) = delete;
    errorLogFollower& operator=(const errorLogFollower&) = delete;

    // Follows the file from its start; it may not exist yet. False when it cannot be
    // watched (its folder missing, no inotify).
    bool start(const std::string& path);
    // Reads what the file holds beyond the lines handed on, then stops.
    void stop();

private:
    struct state;
    std::unique_ptr<state> state_;
};
