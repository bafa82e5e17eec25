// Random coded channel elements.
#include "codedElement.h"

#include "codecTables/aacBands.h"
#include "encoder/elementSideInfo.h"

#include <algorithm>
#include <climits>

namespace {

// An index into aacRateTable, not a rate; the band layouts and both band counts below go through
// it, so they agree.
constexpr int32_t RATE_22050 = 7;

// Both ends are included. The draws share one generator, so adding or reordering a call changes
// all the data drawn after it for the same seed.
int32_t uniform(std::mt19937& rng, int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
}

// Window 0 opens the first group, and each 0 among the seven bits opens another: 127 gives one
// group, 0 gives eight.
int32_t groupCountOf(int32_t grouping) {
    int32_t groups = 1;
    for (int32_t bit = 0; bit < 7; ++bit)
        if (((grouping >> bit) & 1) == 0) ++groups;
    return groups;
}

// Band offsets in grouped order: a group of n windows has bands n times as wide.
void layoutBands(const codedElementShape& shape, psyChannelResult& psy) {
    const aacRateRow& rate = aacRateTable[RATE_22050];
    psy.windowSequence = shape.windowSequence;
    psy.scaleFactorGrouping = shape.grouping;
    psy.maxSfb = shape.maxSfb;
    if (shape.windowSequence != WINDOW_EIGHT_SHORT) {
        // A long window is a single group, so the bands per group and the whole band count are the
        // same number.
        psy.bandsPerGroup = psy.bandCount = rate.numSwbLong;
        for (int32_t b = 0; b <= rate.numSwbLong; ++b) psy.swbOffset[b] = rate.swbOffsetLong[b];
        return;
    }
    psy.bandsPerGroup = rate.numSwbShort;
    int32_t windows[8] = {};
    int32_t group = 0;
    windows[0] = 1;
    for (int32_t w = 1; w < 8; ++w) {
        // Bit 6 belongs to window 1 and bit 0 to window 7. Grouping 96 (binary 1100000) joins
        // windows 1 and 2 to window 0, so the groups hold 3, 1, 1, 1 and 1 windows.
        if (((shape.grouping >> (7 - w)) & 1) == 0) ++group;
        ++windows[group];
    }
    psy.bandCount = (group + 1) * rate.numSwbShort;
    int32_t band = 0;
    psy.swbOffset[0] = 0;
    for (int32_t g = 0; g <= group; ++g)
        for (int32_t b = 0; b < rate.numSwbShort; ++b, ++band)
            psy.swbOffset[band + 1] = psy.swbOffset[band] + windows[g] * rate.swbWidthShort[b];
}

void randomTns(std::mt19937& rng, int32_t windowSequence, tnsResult& tns) {
    // Cleared first, because the element may be built again into the same record and old filters
    // must not survive. One draw in three then leaves the channel without TNS.
    tns = tnsResult{};
    if (uniform(rng, 0, 2) == 0) return;
    const bool isShort = windowSequence == WINDOW_EIGHT_SHORT;
    for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
        tns.nFilt[w] = isShort ? uniform(rng, 0, 1) : 1;
        if (tns.nFilt[w] == 0) continue;
        tns.coefRes[w] = uniform(rng, 3, 4);
        tns.length[w] = uniform(rng, 0, isShort ? 15 : 63);
        tns.order[w] = uniform(rng, 0, isShort ? 7 : 20);
        tns.direction[w] = uniform(rng, 0, 1);
        tns.coefCompress[w] = uniform(rng, 0, 1);
        // A coefficient is a signed number of coefRes - coefCompress bits: 4 bits uncompressed
        // give -8 to 7, 3 bits compressed give -2 to 1.
        const int32_t half = 1 << (tns.coefRes[w] - tns.coefCompress[w] - 1);
        for (int32_t i = 0; i < tns.order[w]; ++i) tns.coef[w][i] = uniform(rng, -half, half - 1);
    }
}

// Values band by band, each band with its own largest value; bands from maxSfb on are 0.
void randomValues(std::mt19937& rng, const codedElementShape& shape, const psyChannelResult& psy,
                  quantOutChannel& q) {
    // The steps 1, 2, 4, 7 and 12 are the largest values of the AAC spectral codebooks, and 15 and
    // 16 lie on either side of the escape limit. The two zeros make empty bands more frequent.
    static const int32_t classes[] = {0, 0, 1, 2, 4, 7, 12, 15, 16, 100, 8191};
    std::fill(std::begin(q.quant), std::end(q.quant), 0);
    int32_t reference = uniform(rng, 40, 200);
    for (int32_t band = 0; band < psy.bandCount; ++band) {
        int32_t largest = 0;
        if (band % psy.bandsPerGroup < shape.maxSfb)
            largest = std::min(classes[uniform(rng, 0, 10)], shape.largestValue);
        int32_t m = 0;
        for (int32_t i = psy.swbOffset[band]; i < psy.swbOffset[band + 1]; ++i) {
            q.quant[i] = uniform(rng, 0, 3) == 0 ? 0 : uniform(rng, -largest, largest);
            // The largest value really drawn is recorded, not the one allowed: a band allowed 1
            // may still draw nothing but zeros and must then count as uncoded.
            m = std::max(m, std::abs(q.quant[i]));
        }
        q.maxQuant[band] = m;
        // An uncoded band keeps the marker the quantiser leaves there.
        if (m == 0) {
            q.scalefactor[band] = INT32_MIN;
            continue;
        }
        // Moves only at coded bands, so two coded neighbours differ by at most 60 however many
        // empty bands lie between them; the AAC scalefactor code holds no larger difference.
        reference += uniform(rng, -60, 60);
        q.scalefactor[band] = reference;
    }
}

}  // namespace

int32_t codedLongBands() { return aacRateTable[RATE_22050].numSwbLong; }
int32_t codedShortBands() { return aacRateTable[RATE_22050].numSwbShort; }

// Reads the length from sbr.bits, which must be set beforehand. The same seed writes the same bits
// again, and sbrExpected is rebuilt along with them.
void codedElement::refillSbr(uint32_t seed) {
    bitBufReset(sbrBuffer.get());
    std::mt19937 rng(seed);
    sbrExpected.clear();
    for (int32_t i = 0; i < sbr.bits; ++i) {
        const uint32_t bit = rng() & 1u;
        bitBufWriteBits(sbrBuffer.get(), bit, 1);
        sbrExpected += bit ? '1' : '0';
    }
}

void buildCodedElement(const codedElementShape& shape, int32_t streamIndex, int32_t streamConfig,
                       int32_t monoToStereo, int32_t coreBandLimit, sectionWork* work, std::mt19937& rng,
                       codedElement* out) {
    quantOut& quant = *out->quant;
    quant.fillBits = 0;
    const psyChannelResult* channels[2] = {&out->psyChannels[0], &out->psyChannels[1]};
    // The section tables must be ready before sectionCountBits uses the same work area in the loop
    // below.
    sectionTablesInit(work, shape.fullMerge);
    out->setup = frameParseSetup{};
    out->setup.streamIndex = streamIndex;
    out->setup.configField = streamConfig != STREAM_CONFIG_NONE;
    out->setup.monoToStereo = monoToStereo != 0;
    out->setup.coreBandLimit = coreBandLimit;
    frameParseElement parseElement;
    for (int32_t c = 0; c < shape.channels; ++c) {
        psyChannelResult& psy = out->psyChannels[c];
        layoutBands(shape, psy);
        randomTns(rng, shape.windowSequence, psy.tnsResult);
        quantOutChannel& q = quant.channel[c];
        randomValues(rng, shape, psy, q);
        q.scaleFactorGrouping = shape.grouping;
        // Runs once the values, maxima and scalefactors are final, and fills the section data from
        // which firstScfBand is read next.
        out->channelBits[c] = sectionCountBits(work, q.quant, q.maxQuant, q.scalefactor, psy.windowSequence,
                                               psy.bandCount, psy.maxSfb, psy.bandsPerGroup, psy.swbOffset,
                                               &q.sectionData);
        const int32_t first = q.sectionData.firstScfBand;
        // If even this band is empty, its scalefactor is the INT32_MIN marker and adding a
        // negative offset would overflow, so the gain is drawn on its own. Otherwise the offset
        // takes one of 256 values around the scalefactor.
        q.globalGain = q.maxQuant[first] != 0 ? q.scalefactor[first] + uniform(rng, -160, 95) : uniform(rng, 0, 255);
        frameParseChannel parseChannel;
        parseChannel.swbOffset.assign(psy.swbOffset, psy.swbOffset + psy.bandCount + 1);
        parseChannel.bandsPerGroup = psy.bandsPerGroup;
        parseElement.channels.push_back(parseChannel);
    }
    out->psyElement = psyElementResult{};
    out->psyElement.msMaskPresent = shape.channels == 2 ? shape.msMode : 0;
    for (int32_t& used : out->psyElement.msUsed) used = uniform(rng, 0, 1);
    out->sideInfoBits = elementSideInfoBits(channels, out->psyElement.msMaskPresent, shape.channels, streamIndex,
                                            coreBandLimit, monoToStereo, streamConfig == STREAM_CONFIG_NONE);
    out->sbr = {out->sbrBuffer.get(), shape.sbrBits, 0};
    // The length set just above has to be there already. The payload gets its own generator, so
    // its size does not shift later draws from rng: one number is taken here whatever the length.
    out->refillSbr(rng());
    parseElement.sbrBits = shape.sbrBits;
    parseElement.coreWindowSequence = shape.windowSequence;
    parseElement.coreGrouping = shape.grouping;
    out->setup.elements.push_back(parseElement);

    // The stream owns nothing and points into out, partly at plain members such as psyElement and
    // sbr. The element must outlive it and stay at its address while the stream is in use.
    coreFrameStream& stream = out->stream;
    stream = coreFrameStream{};
    stream.layout.channelMode = shape.channels == 2 ? 2 : 1;
    stream.layout.codedChannels = stream.layout.totalChannels = shape.channels;
    stream.layout.elementCount = 1;
    stream.layout.element[0] = {shape.channels, 0, 1, 1.0f, 0, 0, shape.channels == 2 ? ELEMENT_PAIR : ELEMENT_SINGLE, 0};
    stream.quant = &quant;
    stream.psyElements = &out->psyElement;
    stream.psyChannels = out->psyChannels.get();
    stream.reservoirChannels = shape.channels;
    stream.sbr = &out->sbr;
    stream.streamIndex = streamIndex;
    stream.coreBandLimit = coreBandLimit;
    stream.monoToStereo = monoToStereo;
    stream.streamConfig = streamConfig;
}

codedElementShape randomShape(std::mt19937& rng) {
    static const int32_t largest[] = {1, 2, 4, 7, 12, 15, 100, 8191};
    codedElementShape shape;
    shape.channels = uniform(rng, 1, 2);
    shape.windowSequence = uniform(rng, 0, 3);
    if (shape.windowSequence == WINDOW_EIGHT_SHORT) {
        // At most four groups, as the block switching makes them.
        shape.grouping = uniform(rng, 0, 127);
        while (groupCountOf(shape.grouping) > 4) shape.grouping |= 1 << uniform(rng, 0, 6);
    }
    const int32_t bands = shape.windowSequence == WINDOW_EIGHT_SHORT ? codedShortBands() : codedLongBands();
    // Both ends occur: 0 leaves every band uncoded, and the full count codes up to the last band.
    shape.maxSfb = uniform(rng, 0, bands);
    shape.largestValue = largest[uniform(rng, 0, 7)];
    shape.msMode = uniform(rng, 0, 2);
    shape.sbrBits = uniform(rng, 0, 1) ? uniform(rng, 1, 400) : 0;
    shape.fullMerge = uniform(rng, 0, 1);
    return shape;
}
