// Moves folders away the moment something inside a watched folder is deleted, as another
// writer of their parents might while a removal empties them: a thread waits on inotify
// for the first deletion in any watched folder and makes that folder's renames in turn.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "osAbstraction/uniqueFd.h"

class folderMover {
public:
    using renames = std::vector<std::pair<std::string, std::string>>;  // (from, to), in turn
    struct watch {
        std::string folder;  // must exist
        renames moves;       // made at the first deletion inside it
    };

    // Watches the folder; moves it to the destination (on the same file system) at the
    // first deletion inside it.
    folderMover(const std::string& folder, const std::string& destination);
    // Watches the folder; at the first deletion inside it makes the renames, so that a
    // folder above it can move, and another move in where it went.
    folderMover(const std::string& folder, renames moves);
    // Watches every folder; the first deletion inside any of them makes its renames, and
    // only those.
    explicit folderMover(std::vector<watch> watches);
    ~folderMover();
    folderMover(const folderMover&) = delete;
    folderMover& operator=(const folderMover&) = delete;

    bool watching() const { return watching_; }
    // Waits for the watcher to end (the renames made, or the mover dropped); whether every
    // rename was made.
    bool moved();

private:
    void run();
    // Ends the watcher, if still waiting, and joins it.
    void stop();

    std::vector<watch> watches_;
    std::vector<int> descriptors_;  // the inotify watch of each, in order
    uniqueFd events_;
    uniqueFd stopRead_;
    uniqueFd stopWrite_;
    bool watching_ = false;
    std::atomic<bool> moved_{false};
    std::thread thread_;
};
