// What the parts below the programs need of the exporter's fault object: set a fault
// item by its number, and read a group's level. The exporter's fault table in qmMn
// implements it.
#pragma once

#include <cstdint>
#include <iosfwd>

class faultReporter {
public:
    virtual ~faultReporter() = default;
    // Sets the item's state; 1 when that changed it, else 0 (and the item's group is
    // printed to out when given).
    virtual int setFaultFlag(int32_t itemId, uint8_t active, std::ostream* out = nullptr) = 0;
    // The group's level: 0 OK, 1 Warning, 2 ERROR, 3 for an unknown group.
    virtual int32_t groupFaultLevel(int32_t groupId, int32_t* changeCount = nullptr) const = 0;
};
