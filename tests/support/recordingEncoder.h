// The product's encoder behind the glue with every frame it returns recorded per stream, so
// that tests can compare the frames joined back from the PDUs with what the encoder made.
// The record is fixed storage: recording leaves the heap alone, as the soak requires.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The newest frames of one stream, oldest first.
class frameRecord {
public:
    void clear() { first_ = count_ = 0; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    bool frontEquals(const std::vector<uint8_t>& bytes) const;
    void popFront();
    // The oldest frame gives way when the record is full.
    void push(const uint8_t* bytes, int32_t size);

private:
    struct slot {
        uint8_t bytes[8192];
        size_t size;
    };
    std::array<slot, 256> slots_{};
    size_t first_ = 0;
    size_t count_ = 0;
};

// The frames of the core (0) and the enhanced (1) stream.
extern frameRecord encodedFrames[2];

// Puts the recording encoder behind the glue with empty records for its life.
struct recordingEncoder {
    recordingEncoder();
    ~recordingEncoder();
    recordingEncoder(const recordingEncoder&) = delete;
    recordingEncoder& operator=(const recordingEncoder&) = delete;
};
