// A /dev/shm without room: while it lives, a full file system of a few pages covers the
// sandbox's /dev/shm, so that a shared-memory object can be made and sized but gets no page.
#pragma once

#include "fullDisk.h"

class fullShm {
public:
    fullShm();
    // The sandbox's /dev/shm again, as it was.
    ~fullShm();
    fullShm(const fullShm&) = delete;
    fullShm& operator=(const fullShm&) = delete;

    // False when the cover could not be mounted (outside the sandbox).
    bool covered() const { return covered_; }

private:
    fullDisk disk_;
    bool covered_ = false;
};
