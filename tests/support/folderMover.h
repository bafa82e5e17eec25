// Moves a folder away the moment something inside it is deleted, as another writer of
// its parent might while a removal empties it: a thread waits on inotify for the first
// deletion in the folder and renames it at once (or makes a list of renames, in turn).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "osAbstraction/uniqueFd.h"

class folderMover {
public:
    // Watches the folder, which must exist; moves it to the destination (on the same file
    // system) at the first deletion inside it.
    folderMover(const std::string& folder, const std::string& destination);
    // Watches the folder; at the first deletion inside it makes the renames (from, to) in
    // turn, so that a folder above it can move, and another move in where it went.
    folderMover(const std::string& folder, std::vector<std::pair<std::string, std::string>> moves);
    ~folderMover();
    folderMover(const folderMover&) = delete;
    folderMover& operator=(const folderMover&) = delete;

    bool watching() const { return watch_ >= 0; }
    // Waits for the watcher to end (the folder moved, or the mover dropped); whether the
    // folder was moved (every rename made).
    bool moved();

private:
    void watch();
    // Ends the watcher, if still waiting, and joins it.
    void stop();

    std::vector<std::pair<std::string, std::string>> moves_;
    uniqueFd events_;
    uniqueFd stopRead_;
    uniqueFd stopWrite_;
    int watch_ = -1;
    std::atomic<bool> moved_{false};
    std::thread thread_;
};
