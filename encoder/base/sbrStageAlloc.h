// Allocation of the encoder stages' records and buffers at build time: zero-filled,
// owned, and null instead of an exception when memory is short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

template <typename T>
std::unique_ptr<T> zeroedRecord() {
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

template <typename T>
std::unique_ptr<T[]> zeroedArray(int32_t count) {
    if (count <= 0) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}
