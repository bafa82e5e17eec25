// The 16-byte message header of the queues between the programs, and one message as the
// kernel's System V queues take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The first 16 bytes of every message, host byte order (all programs share one machine).
struct ipcMsgHeader {
    int32_t type;      // the client's process id; 0 only as a receive selector (any type)
    int32_t kind;      // an ipcMsgKind
    int32_t value;     // meaning by kind, 0 for most
    int32_t sendTime;  // whole seconds of the monotonic clock at sending
};
constexpr size_t ipcHeaderSize = 16;
static_assert(sizeof(ipcMsgHeader) == ipcHeaderSize, "the header is four 32-bit words");
static_assert(offsetof(ipcMsgHeader, kind) == 4 && offsetof(ipcMsgHeader, value) == 8 &&
                  offsetof(ipcMsgHeader, sendTime) == 12,
              "header words at 0, 4, 8 and 12");

// Senders keep this many bytes behind the payload; they travel with the message.
constexpr size_t ipcSpareBytes = 4;

ipcMsgHeader readIpcHeader(const uint8_t* message);
void writeIpcHeader(uint8_t* message, const ipcMsgHeader& header);

// A message of total length L (header included) travels as the kernel's long type and a
// text of L bytes: kind, value and send time, the payload, and the 4 spare bytes. So the
// kernel's size rules (msgmax, msgmnb, a receive size) meet the same L as on a machine
// with a 32-bit long, where the type word is the kernel's type.
//
// The program's view of the message (16-byte header, payload) starts 4 bytes into the
// storage: its kind, value and send time then lie exactly where the kernel puts the text,
// and its type word over the upper half of the kernel's long.
class ipcKernelMsg {
public:
    explicit ipcKernelMsg(size_t textCapacity);

    size_t textCapacity() const { return textCapacity_; }
    // Grows the storage to take a text of this size; the content is kept.
    void reserveText(size_t textSize);

    // The address msgsnd and msgrcv take.
    void* kernelBuffer() { return storage_.data(); }
    long kernelType() const;

    // Takes a message of total length L >= 16 (header and payload) for sending under the
    // header's type; the spare bytes are zeros. Returns the text size, L.
    size_t load(const uint8_t* message, size_t length);

    // After a receive of textSize bytes: zero-terminates the text, so a payload read as
    // text always ends inside the storage.
    void received(size_t textSize);
    // Writes the kernel's type into the view's type word. The kernel's long is then no
    // longer whole: a message is not sent again after this.
    void exposeType();

    ipcMsgHeader header() const;          // the type from the kernel's long
    const uint8_t* view() const { return storage_.data() + viewOffset; }
    const uint8_t* payload() const { return view() + ipcHeaderSize; }

private:
    static constexpr size_t viewOffset = sizeof(long) - sizeof(int32_t);
    static constexpr size_t slack = 13;  // room for the terminator behind any text
    static_assert(sizeof(long) == 8, "the view's layout assumes an 8-byte long");

    size_t textCapacity_;
    std::vector<uint8_t> storage_;  // long type, text, slack
};
