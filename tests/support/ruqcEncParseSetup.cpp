// The frame reader's set-up for one stream of the encoder instance.
#include "ruqcEncParseSetup.h"

// Builds the reader's set-up by walking the stream's elements and copying each channel's band
// table, so the channel vectors no longer depend on the encoder's later frames. The core stream's
// first channel supplies the band limit, window sequence and grouping, for the enhanced stream
// too.
frameParseSetup ruqcEncParseSetup(const ruqcEncoder& enc, int32_t s) {
    const coreEncoder& core = *enc.core;
    const ruqcEncLayout& layout = enc.layout[s];
    const bool monoToStereo = s > 0 && enc.layout[0].codedChannels == 1 && layout.codedChannels == 2;
    const psyStreamOut& psy = *core.psyOut[s];
    const psyChannelResult& coreChannel = core.psyOut[0]->channel[0];
    frameParseSetup setup;
    setup.streamIndex = s;
    setup.configField = core.streamConfig != 8;
    setup.monoToStereo = monoToStereo;
    setup.coreBandLimit = coreChannel.maxSfb;
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        const ruqcEncElement& element = layout.element[e];
        frameParseElement pe;
        for (int32_t c = 0; c < element.channels; ++c) {
            const psyChannelResult& ch = psy.channel[element.firstChannel + c];
            frameParseChannel pc;
            // One more offset than there are bands, because the last entry closes the last band.
            pc.swbOffset.assign(ch.swbOffset, ch.swbOffset + ch.bandCount + 1);
            pc.bandsPerGroup = ch.bandsPerGroup;
            pe.channels.push_back(pc);
        }
        pe.coreWindowSequence = coreChannel.windowSequence;
        pe.coreGrouping = coreChannel.scaleFactorGrouping;
        const sbrPayloadInfo* p = enc.sbrPayload[e].get();
        // Stream 0 counts the header and core bits, stream 1 only the enhanced bits of a mono to
        // stereo set-up. Otherwise sbrBits keeps its default.
        if (p != nullptr && element.kind != ELEMENT_LOW_FREQUENCY) {
            if (s == 0) pe.sbrBits = p->headerBits + p->dataBitsCore;
            else if (monoToStereo) pe.sbrBits = p->dataBitsEnhanced;
        }
        setup.elements.push_back(pe);
    }
    return setup;
}
