// Reading and finishing the single-channel and channel-pair elements.
#include "decoder/core/channelElement.h"

#include <algorithm>

namespace {

// Calls fn(window, first line, end line) for every window of group g and band b.
template <typename Fn>
void forBandLines(const CIcsInfo& ics, int32_t firstWindow, int32_t g, int32_t b, Fn fn) {
    const int16_t* offsets = ics.bandOffsets();
    for (int32_t w = firstWindow; w < firstWindow + ics.windowGroupLength[g]; ++w) fn(w, offsets[b], offsets[b + 1]);
}

// Calls fn(window, first line, end line) for every band below maxSfb whose mid/side bit is set.
template <typename Fn>
void forMidSideBands(const CIcsInfo& ics, const MsMask& mask, int32_t maxSfb, Fn fn) {
    // Groups hold consecutive windows, so the first window is a running sum: with group lengths 3
    // and 5, group 1 starts at window 3.
    int32_t firstWindow = 0;
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b)
            if (mask.msUsed[g][b]) forBandLines(ics, firstWindow, g, b, fn);
        firstWindow += ics.windowGroupLength[g];
    }
}

}  // namespace

// The ICS information comes first because the channel streams are constructed on it. The gain
// field is shared by the channels, so each value is used before the next channel overwrites it.
void CChannelElement::decode(const DecoderFormat& format) {
    if (!isEnhancement()) ics.resetFromFormat(format);
    ics.read(source, format);
    for (int32_t c = 0; c < channelCount(); ++c) {
        globalGain.read(source);
        CChannelStream& s = storageOf(c).construct(ics, c);
        s.readSectionData(source);
        s.readScalefactors(source, globalGain.value);
        s.readSpectralData(source);
    }
}

void CSingleChannelElement::finish(bool enhancementPresent, CChannelStream* streams[2], bool) {
    CChannelStream& s = stream(0);
    s.inverseQuantise();
    // The core's lines are handed on dequantised but without TNS; the enhancement must add its own
    // lines before the filters run.
    if (!isEnhancement() && enhancementPresent) {
        streams[0] = &s;
        return;
    }
    if (isEnhancement()) s.addLines(*streams[0]);
    s.applyOwnTns();
    if (isEnhancement()) s.applyTnsFrom(ics, 0, ics.maxSfb.value);
    streams[0] = &s;
}

// On entry, streams may hold the core's spectra, so it is replaced only at the end. A mono core is
// tested first, as it has no second stream to add.
void CChannelPairElement::finish(bool enhancementPresent, CChannelStream* streams[2], bool monoCore) {
    CChannelStream& s0 = stream(0);
    CChannelStream& s1 = stream(1);
    s0.inverseQuantise();
    s1.inverseQuantise();
    if (monoCore) {
        monoCoreStereo(*streams[0]);
        // The core's filter was designed on the mid signal and shaped only the core's bands;
        // the enhancement's own filters take the lines above them.
        const int32_t coreBands = std::min(ics.coreInfo().maxSfb.value, ics.maxSfb.value);
        // Both channels take the filter of core channel 0, the only one a mono core has. With 40
        // core bands and 49 here, it covers the first 40.
        for (CChannelStream* s : {&s0, &s1}) {
            s->applyOwnTns();
            s->applyTnsFrom(ics, 0, coreBands);
        }
    } else if (!isEnhancement() && enhancementPresent) {
        // The enhancement pair finishes both.
    } else if (isEnhancement()) {
        s0.addLines(*streams[0]);
        s1.addLines(*streams[1]);
        const MsMask& core = ics.msData();
        // A band marked in either layer is converted, and the merged mask must be ready before
        // midSide() reads it. The conversion works on the summed lines and comes before TNS.
        for (int32_t g = 0; g < ics.numWindowGroups; ++g)
            for (int32_t b = 0; b < ics.maxSfb.value; ++b) ics.msMask.msUsed[g][b] |= core.msUsed[g][b];
        midSide();
        for (int32_t c = 0; c < 2; ++c) {
            stream(c).applyOwnTns();
            stream(c).applyTnsFrom(ics, c, ics.maxSfb.value);
        }
    } else {
        midSide();
        s0.applyOwnTns();
        s1.applyOwnTns();
    }
    streams[0] = &s0;
    streams[1] = &s1;
}

void CChannelPairElement::midSide() {
    CChannelStream& s0 = stream(0);
    CChannelStream& s1 = stream(1);
    forMidSideBands(ics, ics.msMask, ics.maxSfb.value, [&](int32_t w, int32_t first, int32_t end) {
        float* l0 = s0.spectrum(w);
        float* l1 = s1.spectrum(w);
        for (int32_t i = first; i < end; ++i) {
            // Both inputs are copied first, as l0[i] is overwritten before the difference is
            // taken: 3 and 1 become 4 and 2.
            const float a = l0[i];
            const float b = l1[i];
            l0[i] = a + b;
            l1[i] = a - b;
        }
    });
}

void CChannelPairElement::monoCoreStereo(const CChannelStream& core) {
    CChannelStream& s0 = stream(0);
    CChannelStream& s1 = stream(1);
    forMidSideBands(ics, ics.msMask, ics.maxSfb.value, [&](int32_t w, int32_t first, int32_t end) {
        float* e0 = s0.spectrum(w);
        float* e1 = s1.spectrum(w);
        const float* p = core.spectrum(w);
        for (int32_t i = first; i < end; ++i) {
            // The first enhancement channel refines the core's mid: core 5, enhancement 1 and side
            // 2 give 6 + 2 = 8 and 6 - 2 = 4.
            const float m = p[i] + e0[i];
            const float side = e1[i];
            e0[i] = m + side;
            e1[i] = m - side;
        }
    });
}
