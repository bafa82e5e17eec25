// Builds the payloads of the configuration protocol in one buffer and sends them as
// messages that each fit the kernel's queues: a list, a text or a run of records that is
// longer than one message goes as several messages of the same kind, each cut between
// two whole units (lines or records), so that each is a complete payload of its kind.
#pragma once

#include <cstdint>
#include <functional>

#include "services/ipcKernelMsg.h"

// Every message starts with room for the queue header and has spare bytes behind its
// payload (and its zero).
constexpr int cfgHeaderRoom = static_cast<int>(ipcHeaderSize);
constexpr int cfgSpareBytes = static_cast<int>(ipcSpareBytes);
// The largest message text the kernel's queues take (msgmax, 8192 bytes here) less the
// header: the most payload one configuration message carries.
constexpr int cfgMaxPayload = 8192 - cfgHeaderRoom;

class cfgPieceWriter {
public:
    // Sends one message: it starts with room for the header and has the
    // spare bytes behind the payload; length is the total length. 0 when sent.
    using sender = std::function<int(uint8_t* message, int32_t length)>;

    // The buffer holds the header room, the piece being built and the unit being added.
    // zeroEnded: every payload ends with a zero byte that it counts.
    cfgPieceWriter(char* buffer, int size, int maxPayload, bool zeroEnded, sender send);

    // Where the next unit is written, and how many bytes it may take.
    char* tail() { return buffer_ + cfgHeaderRoom + used_; }
    int room() const;
    // Takes the n bytes just written at tail() as one unit. When they do not fit the
    // piece being built, that piece is sent first and the unit starts the next one; a
    // unit larger than a message goes alone (the queue refuses it).
    void commit(int n);
    // Copies and commits one unit; false when it does not fit the buffer.
    bool append(const char* bytes, int n);
    // Sends the piece being built, when it holds anything. Returns 0 when every send
    // succeeded, else 1.
    int finish();

    int units() const { return units_; }
    int messages() const { return messages_; }

private:
    void send(int payloadLength);

    char* buffer_;
    int size_;
    int maxPayload_;
    bool zeroEnded_;
    sender send_;
    int used_ = 0;  // payload bytes of the piece being built, without its zero
    int units_ = 0;
    int messages_ = 0;
    bool failed_ = false;
};
