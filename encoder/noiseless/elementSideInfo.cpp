// Element side-information bits of the frame syntax.
#include "encoder/noiseless/elementSideInfo.h"

#include "encoder/noiseless/sectionData.h"

namespace {

// Adds up the fixed field widths of an element without writing: elementSideInfoBits counts the
// shared fields, then each channel's gain and TNS data through the helpers.
bool anyFilter(const tnsResult& tns, int32_t windows) {
    for (int32_t w = 0; w < windows; ++w)
        if (tns.nFilt[w] >= 1) return true;
    return false;
}

}  // namespace

int32_t tnsSideInfoBits(const tnsResult& tns, int32_t windowSequence) {
    const bool isShort = windowSequence == WINDOW_EIGHT_SHORT;
    const int32_t windows = isShort ? 8 : 1;
    if (!anyFilter(tns, windows)) return 0;
    int32_t bits = 0;
    for (int32_t w = 0; w < windows; ++w) {
        // Each short window pays this bit even without a filter. A long window of order 12 with
        // resolution 4 and no compression costs 12 + 12 * 4 + 2 = 62 bits.
        if (isShort) bits += 1;
        if (tns.nFilt[w] == 0) continue;
        bits += 1 + (isShort ? 4 + 3 : 6 + 5);
        if (tns.order[w] != 0) bits += tns.order[w] * (tns.coefRes[w] - tns.coefCompress[w]) + 2;
    }
    return bits;
}

int32_t msMaskBits(const psyChannelResult& first, int32_t startBand) {
    if (first.bandsPerGroup <= 0) return 0;
    // A start band at or past maxSfb leaves no mask bits.
    const int32_t perGroup = first.maxSfb > startBand ? first.maxSfb - startBand : 0;
    return perGroup * (first.bandCount / first.bandsPerGroup);
}

int32_t elementSideInfoBits(const psyChannelResult* const* channels, int32_t msMode, int32_t channelCount,
                            int32_t streamIndex, int32_t startBand, int32_t monoToStereo, int32_t noConfigField) {
    const psyChannelResult& first = *channels[0];
    const bool isShort = first.windowSequence == WINDOW_EIGHT_SHORT;
    const bool withTns = streamIndex == 0 || monoToStereo;
    int32_t bits = 0;
    if (streamIndex == 0) {
        bits += (noConfigField ? 0 : 3) + (isShort ? 15 : 10);
    } else {
        bits += isShort ? 5 : 7;
        if (monoToStereo) startBand = 0;
    }
    // Stream 0 masks from band 0, whatever startBand says. A long stereo element there without
    // mask or TNS takes 3 + 10 + 2 + 2 * 9 = 33 bits.
    if (channelCount == 2) bits += 2 + (msMode == 1 ? msMaskBits(first, streamIndex == 0 ? 0 : startBand) : 0);
    for (int32_t c = 0; c < channelCount; ++c) {
        if (withTns) bits += 1 + tnsSideInfoBits(channels[c]->tnsResult, channels[c]->windowSequence);
        bits += 8;
    }
    return bits;
}
