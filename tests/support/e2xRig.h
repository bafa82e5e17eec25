// A data link manager with the exporter's configuration and fault table, no threads of
// its own, and an exciter link whose passes the test runs: the settings set through
// the configuration, packets queued as the core library's routing queues them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/videvi_config.h"
#include "links/dataLinkManager.h"
#include "links/e2xLink.h"
#include "qmMn/exporterFaults.h"
#include "recorders.h"
#include "tempDir.h"
#include "workingDir.h"

class cardAudioSource;

class e2xRig {
public:
    explicit e2xRig(cardAudioSource* card, int trace = -2);

    // Sets the exciter items and runs the manager's refresh (its one-second step must be due).
    void configure(uint32_t protocol, const std::string& address, uint16_t port, uint32_t holdoff,
                   bool macEnabled = false, const std::string& mac = "00:00:00:00:00:00");
    void refresh() { dlm.updateDlmConfig(); }
    void pass() { link->servicePass(); }
    // Queues a timing message or a data message (CL id 4 or 6) with a body of n bytes.
    void queue(uint32_t msgId, uint16_t clSeq, uint32_t bodyBytes = 64);
    // The core opening the packets queued from now on are marked with, as the routing marks
    // them (0: none).
    uint32_t coreGeneration = 0;
    // Queues timing and data messages for the blocks from first on.
    void queueBlocks(uint16_t first, int blocks, uint32_t dataMsgId = 4);
    // Passes until the E2X queue is empty (at most limit passes).
    void drain(int limit = 2000);
    uint32_t state();
    int e2xSocketDescriptor();
    bool faultActive(int32_t item) const { return faults.faultItemLevel(item) != 0; }

    tempDir dir;
    workingDir here{dir.path()};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level;
    videvi_config cfg;
    exporterFaults faults;
    dataLinkManager dlm;
    std::unique_ptr<e2xLink> link;
};
