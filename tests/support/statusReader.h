// The shared status memory of a running qmMn as the control unit reads it: the newest
// record of a channel.
#pragma once

#include <cstdint>

#include "exporterRig.h"
#include "services/qmSharedMem.h"

struct statusReader {
    statusReader() { opened = shared.initSharedMem(nullptr, false) == 0; }
    ~statusReader() {
        if (opened) shared.closeSharedMem();
    }
    statusReader(const statusReader&) = delete;
    statusReader& operator=(const statusReader&) = delete;
    // A new record within the deadline; the first read of a channel gives the slot as it
    // stands, so a record of zeros is not taken for one.
    bool read(int channel, void* record, uint32_t size) {
        return waitFor([&] { return shared.shmReadNew(channel, record, size) == 1 && *static_cast<char*>(record); },
                       5000);
    }
    sharedStatusMem shared;
    bool opened = false;
};
