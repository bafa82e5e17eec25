// The RTP receiver's intake fed arbitrary datagrams: each input is a run of datagrams,
// each a 16-bit length and that many bytes, with a read of the rings between them by an
// amount the input picks. Whatever arrives, the rings keep their room, their counts
// match their indices, and a packet is taken whole, in part up to a full ring, or not.
#include <cstddef>
#include <cstdint>

#include "rtp/rtpPacket.h"

using namespace audioStreamingSpace;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkRing(const sampleRing& ring) {
    check(ring.fill + 5 <= ring.length());
    check((ring.readIndex + ring.fill) % ring.length() == ring.writeIndex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sampleRing left;
    sampleRing right;
    left.samples.assign(1500, 0);
    right.samples.assign(1500, 0);
    size_t at = 0;
    while (at + 3 <= size) {
        const size_t length = (size_t{data[at]} << 8 | data[at + 1]) % 1100;
        const uint32_t drain = data[at + 2] * 8u;
        at += 3;
        const size_t available = size - at < length ? size - at : length;
        const uint32_t before = left.fill;
        const rtpIntake result = takeRtpDatagram(data + at, available, left, right);
        check(result != rtpIntake::wrongSize || available != rtpPacketSize);
        check(result != rtpIntake::taken || left.fill == before + rtpFramesPerPacket);
        check(left.fill == right.fill);
        if (result == rtpIntake::taken) {
            // The last frame taken is the datagram's last frame, in host order.
            const size_t last = (left.writeIndex + left.length() - 1) % left.length();
            check(static_cast<uint16_t>(left.samples[last]) ==
                  static_cast<uint16_t>(data[at + rtpPacketSize - 4] << 8 | data[at + rtpPacketSize - 3]));
        }
        at += available;
        for (uint32_t n = drain; n > 0 && left.fill > 0; --n) {
            left.pop();
            right.pop();
        }
        checkRing(left);
        checkRing(right);
    }
    return 0;
}
