// The trace level every layer gates its lines on: a level shared by the objects that
// trace together. A line of threshold t is on when the level exceeds t; without a level
// every line is on.
#pragma once

#include <atomic>

using traceLevel = std::atomic<int>;

inline bool traceOn(const traceLevel* level, int threshold) {
    return !level || level->load(std::memory_order_relaxed) > threshold;
}
