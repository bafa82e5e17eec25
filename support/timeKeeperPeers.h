// What the time keeper reports to, recorded for its tests: the fault table and the core's
// input queue; and the exporter's configuration as the master holds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "config/videvi_config.h"
#include "radioCore/coreInputPort.h"
#include "services/faultReporter.h"

// Keeps the last value set for each fault item; every group reads as OK.
class recordingFaults final : public faultReporter {
public:
    int setFaultFlag(int32_t itemId, uint8_t active, std::ostream* out = nullptr) override;
    int32_t groupFaultLevel(int32_t, int32_t* changeCount = nullptr) const override {
        if (changeCount) *changeCount = 0;
        return 0;
    }
    int value(int32_t itemId) const;  // -1 when never set

private:
    std::map<int32_t, int> values_;
};

// Keeps a copy of every record handed to the core's input queue.
class recordingCoreInput final : public coreInputPort {
public:
    int32_t putInputMsg(const EEXPX_MSG_t* record, bool lock) override;
    // Whole records: route and length words, CL header, body.
    std::vector<std::vector<uint8_t>> records;
};

// The exporter's configuration with every item at its default, in master mode.
std::unique_ptr<videvi_config> exporterConfig();
