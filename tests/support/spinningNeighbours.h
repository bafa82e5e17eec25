// Processes that spin beside a test's own, to load the processors it runs on: each pinned
// to them, ended by its own alarm after its bound, and killed by the test when the object
// goes (or when the test dies).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class spinningNeighbours {
public:
    // count processes spinning on the processors ("6,7"), for at most boundSeconds.
    spinningNeighbours(const std::string& processors, int count, int boundSeconds);
    ~spinningNeighbours();
    spinningNeighbours(const spinningNeighbours&) = delete;
    spinningNeighbours& operator=(const spinningNeighbours&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The last `count` processors this process may run on, as taskset names them ("6,7").
std::string lastProcessors(int count);
