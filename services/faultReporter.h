// What the parts below the programs need of the exporter's fault object: set a fault
// item by its number. The exporter's fault table in qmMn implements it.
#pragma once

#include <cstdint>
#include <iosfwd>

class faultReporter {
public:
    virtual ~faultReporter() = default;
    // Sets the item's state; 1 when that changed it, else 0 (and the item's group is
    // printed to out when given).
    virtual int setFaultFlag(int32_t itemId, uint8_t active, std::ostream* out = nullptr) = 0;
};
