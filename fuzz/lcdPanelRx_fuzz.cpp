// Bytes of any kind from the panel's side into the driver's parser and event handling,
// in pieces, with the time moving between them. The first byte chooses the mode: odd
// frames the rest as [id, length, data] with a correct CRC, so that every piece reaches
// the handlers (key reports, key states that open the settings screens, status and user
// flash answers); even feeds the bytes as they are. No port is open, so what the driver
// sends fails and is counted. Events stay within the codes the driver can give, and with
// no command ever in flight none is a link failure.
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/clock.h"
#include "ui/LCD4x20.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Time that moves only when the driver sleeps or the target steps it.
class steppedClock final : public clockSource {
public:
    timespec monotonic() const override { return timespecOfUs(us); }
    timeval wall() const override { return {static_cast<time_t>(us / 1000000), 0}; }
    void sleepUs(int64_t microseconds) const override { us += microseconds; }
    mutable int64_t us = 1000000;
};

std::vector<uint8_t> framed(const uint8_t* data, size_t size, size_t& at) {
    const uint8_t id = data[at++];
    const size_t length = at < size ? data[at++] % (lcdPanel::maxData + 1) : 0;
    std::vector<uint8_t> frame{id, static_cast<uint8_t>(length)};
    for (size_t i = 0; i < length; ++i) frame.push_back(at < size ? data[at++] : 0);
    const uint16_t crc = lcdFrameCrc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// None, the keypad's keys, the X combinations and the settings screens' events.
bool eventWithoutPort(int event) {
    return (event >= lcdEvent::none && event <= lcdEvent::xPressed) ||
           (event >= lcdEvent::xReleased && event <= 5 + lcdEvent::xComboOffset) ||  // X released, X with 1-5
           event == lcdEvent::xReleasedAfterCombo ||
           (event >= lcdEvent::screenOpened && event <= lcdEvent::screenClosed);
}

void serve(lcdPanel& panel, steppedClock& clock) {
    for (int i = 0; i < 8; ++i) {
        check(eventWithoutPort(panel.serviceLcd()));
        clock.us += 20000;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static traceLevel quiet{0};
    steppedClock clock;
    setClockSource(&clock);
    {
        lcdPanel panel("/nonexistent/panel%i");
        const bool fixCrc = (data[0] & 1) != 0;
        size_t at = 1;
        while (at < size) {
            std::vector<uint8_t> piece;
            if (fixCrc) {
                piece = framed(data, size, at);
            } else {
                const size_t wanted = data[at++] % 32;
                const size_t length = std::min(wanted, size - at);
                piece.assign(data + at, data + at + length);
                at += length;
            }
            const int taken = panel.acceptRxBytes(piece.data(), static_cast<int>(piece.size()));
            check(taken >= 0 && taken <= static_cast<int>(piece.size()));
            serve(panel, clock);
            check(!panel.commandOutstanding());
        }
        // A minute on: a settings screen accepts or sweeps to its end, the backlight dims.
        for (int i = 0; i < 300; ++i) {
            clock.us += 200000;
            serve(panel, clock);
        }
        check(!panel.settingsScreenActive());
    }
    setClockSource(nullptr);
    (void)quiet;
    return 0;
}
