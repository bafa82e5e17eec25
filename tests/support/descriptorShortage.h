// A process out of descriptors, as one started under a shell's `ulimit -n` below what it
// needs: while the object lives, nothing of the process can open a descriptor beyond
// those it holds; at its end the limit is the one it had.
#pragma once

#include <sys/resource.h>

class descriptorShortage {
public:
    descriptorShortage();
    ~descriptorShortage();
    descriptorShortage(const descriptorShortage&) = delete;
    descriptorShortage& operator=(const descriptorShortage&) = delete;

    // Whether the limit could be lowered.
    bool holds() const { return lowered_; }

private:
    rlimit before_{};
    bool lowered_ = false;
};
