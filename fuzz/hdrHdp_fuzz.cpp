// Arbitrary bytes for the packet layer's unpack of every kind and its frame search: no
// read past the bytes, and what a successful unpack hands back lies within them.
#include <cstring>
#include <utility>
#include <vector>

#include "radioCore/hdrHdp.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool within(const uint8_t* data, size_t size, const uint8_t* p, uint32_t length) {
    return p >= data && p + length <= data + size;
}

// Unpacks with a handle of the record's kind; what it hands back lies within the bytes.
template <typename record_t, typename bodyOf>
void unpackKind(uint32_t kind, const uint8_t* packet, uint32_t length, uint8_t checks, uint8_t crc,
                bodyOf body) {
    hdpScopedHandle h;
    hdr_hdp_open(kind, &h.handle);
    hdr_hdp_control(h.handle, HDP_CTRL_CL_SEQ_CHECK, &checks);
    hdr_hdp_control(h.handle, HDP_CTRL_AFL_SEQ_CHECK, &checks);
    hdr_hdp_control(h.handle, HDP_CTRL_CRC, &crc);
    record_t r;
    if (hdr_hdp_unpack(h.handle, packet, length, &r) == HDP_OK) {
        const auto [start, size] = body(r);
        check(within(packet, length, start, size));
    }
    check(memchr(hdr_hdp_errorText(h.handle), 0, sizeof h.handle->errorText) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the controls; the rest is the packet.
    const uint8_t checks = data[0] & 1;
    const uint8_t crc = (data[0] >> 1) & 1;
    const uint8_t* packet = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    unpackKind<clHdr_t>(HDP_KIND_CL, packet, length, checks, crc,
                        [](const clHdr_t& r) { return std::pair{r.bodyPtr, r.bodyLen}; });
    unpackKind<aflHdr_t>(HDP_KIND_AFL, packet, length, checks, crc,
                         [](const aflHdr_t& r) { return std::pair{r.payloadPtr, r.payloadLen}; });
    unpackKind<clAflHdr_t>(HDP_KIND_CL_AFL, packet, length, checks, crc,
                           [](const clAflHdr_t& r) { return std::pair{r.cl.bodyPtr, r.cl.bodyLen}; });

    hdpScopedHandle afl;
    hdr_hdp_open(HDP_KIND_AFL, &afl.handle);
    std::vector<uint8_t> buffer(packet, packet + length);
    uint32_t kept = length;
    uint32_t frameLength = 0;
    if (hdr_hdp_resync(afl.handle, buffer.data(), &kept, &frameLength) == HDP_OK) {
        check(kept <= length && buffer[0] == 'A' && buffer[1] == 'F');
    } else {
        check(kept < 10 && kept <= length);
    }
    return 0;
}
