// Payloads of the configuration protocol cut into messages that fit the queues.
#include "config/cfgPieceWriter.h"

#include <cstring>
#include <utility>

// Collects units behind the header room of one caller-provided buffer and sends them as messages,
// cutting only between units. Bytes are placed at tail() within room(), then commit counts them or
// first sends what was collected before. finish() must follow the last unit, or the remainder
// stays unsent.
cfgPieceWriter::cfgPieceWriter(char* buffer, int size, int maxPayload, bool zeroEnded,
                               sender send)
    : buffer_(buffer), size_(size), maxPayload_(maxPayload), zeroEnded_(zeroEnded),
      send_(std::move(send)) {}

int cfgPieceWriter::room() const {
    const int left = size_ - cfgHeaderRoom - used_ - (zeroEnded_ ? 1 : 0) - cfgSpareBytes;
    return left > 0 ? left : 0;
}

void cfgPieceWriter::commit(int n) {
    if (n <= 0) return;
    ++units_;
    const int zero = zeroEnded_ ? 1 : 0;
    // With maxPayload_ 100, a zero byte and 90 bytes used, a unit of 10 needs 101, so the 90 go
    // out first. A first unit is accepted at any length.
    if (used_ == 0 || used_ + n + zero <= maxPayload_) {
        used_ += n;
        return;
    }
    char* unit = tail();
    if (zeroEnded_) {
        // The piece's zero goes where the unit starts.
        std::memmove(unit + 1, unit, static_cast<size_t>(n));
        ++unit;
    }
    send(used_);
    std::memmove(buffer_ + cfgHeaderRoom, unit, static_cast<size_t>(n));
    used_ = n;
}

bool cfgPieceWriter::append(const char* bytes, int n) {
    if (n > room()) return false;
    std::memcpy(tail(), bytes, static_cast<size_t>(n));
    commit(n);
    return true;
}

int cfgPieceWriter::finish() {
    if (used_ > 0) send(used_);
    used_ = 0;
    // One failed send makes the result 1, though later pieces are still sent.
    return failed_ ? 1 : 0;
}

void cfgPieceWriter::send(int payloadLength) {
    int length = cfgHeaderRoom + payloadLength;
    if (zeroEnded_) buffer_[length++] = '\0';
    if (send_(reinterpret_cast<uint8_t*>(buffer_), length) != 0) failed_ = true;
    ++messages_;
}
