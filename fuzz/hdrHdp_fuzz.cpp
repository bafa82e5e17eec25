// Arbitrary bytes for the packet layer's unpack of every kind and its frame search: no
// read past the bytes, and what a successful unpack hands back lies within them.
#include <cstring>
#include <vector>

#include "core/hdrHdp.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool within(const uint8_t* data, size_t size, const uint8_t* p, uint32_t length) {
    return p >= data && p + length <= data + size;
}

void textIsTerminated(const hdpHandle_t* h) {
    check(memchr(hdr_hdp_errorText(h), 0, sizeof h->errorText) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the controls; the rest is the packet.
    const uint8_t checks = data[0] & 1;
    const uint8_t crc = (data[0] >> 1) & 1;
    const uint8_t* packet = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);

    hdpScopedHandle cl;
    hdr_hdp_open(HDP_KIND_CL, &cl.handle);
    hdr_hdp_control(cl.handle, HDP_CTRL_CL_SEQ_CHECK, &checks);
    clHdr_t clRec;
    if (hdr_hdp_unpack(cl.handle, packet, length, &clRec) == HDP_OK) {
        check(within(packet, length, clRec.bodyPtr, clRec.bodyLen));
    }
    textIsTerminated(cl.handle);

    hdpScopedHandle afl;
    hdr_hdp_open(HDP_KIND_AFL, &afl.handle);
    hdr_hdp_control(afl.handle, HDP_CTRL_AFL_SEQ_CHECK, &checks);
    hdr_hdp_control(afl.handle, HDP_CTRL_CRC, &crc);
    aflHdr_t aflRec;
    if (hdr_hdp_unpack(afl.handle, packet, length, &aflRec) == HDP_OK) {
        check(within(packet, length, aflRec.payloadPtr, aflRec.payloadLen));
    }
    textIsTerminated(afl.handle);

    hdpScopedHandle both;
    hdr_hdp_open(HDP_KIND_CL_AFL, &both.handle);
    hdr_hdp_control(both.handle, HDP_CTRL_CL_SEQ_CHECK, &checks);
    hdr_hdp_control(both.handle, HDP_CTRL_AFL_SEQ_CHECK, &checks);
    clAflHdr_t bothRec;
    if (hdr_hdp_unpack(both.handle, packet, length, &bothRec) == HDP_OK) {
        check(within(packet, length, bothRec.cl.bodyPtr, bothRec.cl.bodyLen));
    }
    textIsTerminated(both.handle);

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
