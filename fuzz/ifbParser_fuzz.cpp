// Bytes from the interface board of any kind, in pieces of any size, through the link's
// receive parser: it never reads or writes outside its buffers, every frame it takes is
// counted once, and after any input a few filler bytes bring it back to the start of a
// frame so that the next good frame is taken.
#include <cstdint>
#include <vector>

#include "hardware/interfaceBoard.h"
#include "services/errTrcLog.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

class silentSyslog final : public syslogSink {
public:
    void open(const char*, int, int) override {}
    void send(int, const char*) override {}
    void close() override {}
};

// An acknowledge from the board carrying version 0x5A.
constexpr uint8_t goodFrame[] = {0x01, 0x02, 0x01, 0x01, 0x5A, 0xFF, 0xA1};
// Longer than the rest of any frame: type, length, five data bytes and the check.
constexpr uint8_t filler[9] = {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static traceLevel quiet{0};
    static silentSyslog sink;
    static ErrTrcLog log(&sink);
    interfaceBoard link;
    link.ifbInit({nullptr, nullptr, nullptr, nullptr, &log}, nullptr, &quiet);
    // The first byte of each piece gives its length.
    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min<size_t>(data[at] + 1u, size - at - 1);
        link.receive(data + at + 1, static_cast<int>(piece));
        check(link.ifbGetCount() == link.stats().received);
        at += piece + 1;
    }
    link.receive(filler, sizeof filler);
    check(link.parserState() == interfaceBoard::rxState::source);
    const int32_t before = link.stats().received;
    link.receive(goodFrame, sizeof goodFrame);
    check(link.stats().received == before + 1);
    check(link.ifbGetVersion() == 0x5A);
    return 0;
}
