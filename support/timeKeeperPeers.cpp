// Recorded peers of the time keeper.
#include "timeKeeperPeers.h"

// Records what the time keeper reports, as the last value per fault item and a byte copy of each
// input record, and builds a default configuration in master mode.
int recordingFaults::setFaultFlag(int32_t itemId, uint8_t active, std::ostream*) {
    values_[itemId] = active;
    return 0;
}

int recordingFaults::value(int32_t itemId) const {
    const auto found = values_.find(itemId);
    return found == values_.end() ? -1 : found->second;
}

int32_t recordingCoreInput::putInputMsg(const EEXPX_MSG_t* record, bool) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    // msgLen counts only the bytes after the header.
    records.emplace_back(bytes, bytes + EEXPX_MSG_HDR_SIZE + record->msgLen);
    return 0;
}

std::unique_ptr<videvi_config> exporterConfig() {
    auto config = std::make_unique<videvi_config>();
    // Static, so the bound pointer outlives this call; all configurations made here share it.
    static traceLevel quiet{0};
    config->context().bind(generic_cfg::masterMode, &quiet, nullptr);
    config->addAllConfigItems();
    return config;
}
