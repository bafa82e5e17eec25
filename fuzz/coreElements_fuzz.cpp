// Arbitrary bytes as one frame of every stream mode, in either stream, through the element
// readers, finishing, concealment and synthesis: only the decoder's own exceptions may leave
// them. (A corrupt frame's gains may reach infinity; the output stage's clip bounds that.)
#include "coreDecoderRig.h"

#include "decoder/concealment.h"

#include <cstdint>
#include <memory>

namespace {

struct decoderUnderTest {
    coreDecoderRig rig;
    CConcealment concealment{1, 1, 0};
    CStreamStorage output;
    float overlap[1024] = {};
    float pcm[1024] = {};
};

// The core frame of the mode, and the same bytes as its enhancement frame.
void decodeAsMode(decoderUnderTest& d, int32_t mode, const uint8_t* data, int32_t size) {
    coreDecoderRig& rig = d.rig;
    rig.setMode(mode);
    rig.feed(0, data, size);
    rig.feed(1, data, size);
    const bool withEnhancement = rig.format.enhancedChannels != 0;
    try {
        CChannelStream* streams[2] = {};
        rig.decodeFrame(withEnhancement, streams);
        CIcsInfo& ics = withEnhancement ? static_cast<CIcsInfo&>(rig.enhancedIcs) : rig.coreIcs;
        d.output.construct(ics, 0).copyFrom(*streams[0]);
        d.concealment.processGoodFrame(d.output, ics);
        d.output.stream()->synthesise(d.overlap, d.pcm, 1);
    } catch (const CAacException&) {
        d.concealment.processBadFrame(rig.coreIcs, d.output).synthesise(d.overlap, d.pcm, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    static const std::unique_ptr<decoderUnderTest> decoder = std::make_unique<decoderUnderTest>();
    for (int32_t mode = 0; mode <= 8; ++mode) decodeAsMode(*decoder, mode, data, static_cast<int32_t>(size));
    return 0;
}
