// What an area's image, as read from the flash, holds: its whole records as the start-up
// scan takes them, and the order in which its blocks can be erased so that an erasure cut
// short never brings an older record back.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "services/trace.h"

// The whole records of the area with this id that start at the image's sector starts, by
// sequence number (the newest last), each at the first offset that holds it. A torn write,
// a bad copy left by a failed readback, a stray header or another area's record is passed
// over.
std::map<int32_t, uint32_t> wholeFlashRecords(const uint8_t* image, uint32_t length, uint32_t sectorSize,
                                              char areaId, traceLevel* trace);

// The offsets of the 64 KiB blocks of the area's image (length bytes) in the order to
// erase them: in address order, but every block the newest of the records (sequence
// number to offset, as wholeFlashRecords gives them) lies in last, the one it starts in
// first among those. While they stand the start-up scan takes that record, and once the
// first of them goes every other block has gone before it, so an erasure cut short after
// any erase leaves the newest record or none, never an older one.
std::vector<uint32_t> newestLastEraseOrder(const uint8_t* image, uint32_t length,
                                           const std::map<int32_t, uint32_t>& records);
