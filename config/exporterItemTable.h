// Where an id of the exporter's item table leads: the row of a single item, or the run
// of numbered entries that starts at it.
#pragma once

#include <cstdint>

#include "config/exporterItemRow.h"

namespace exporterItems {

constexpr int32_t itmMAX_ITEM = 320;  // ids 0 to 319

const itemRow* findRow(int32_t id);       // null when the id has no row of its own
const itemRun* findRunStart(int32_t id);  // null unless a run starts at the id
// Ids 67 to 72 are kept free: they hold no item and are passed over in silence.
constexpr bool reservedId(int32_t id) { return id >= 67 && id <= 72; }

}  // namespace exporterItems
