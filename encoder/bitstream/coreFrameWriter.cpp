// The core frame writer.
#include "encoder/bitstream/coreFrameWriter.h"

#include "encoder/bitstream/adtsHeader.h"
#include "encoder/noiseless/huffWrite.h"
#include "encoder/noiseless/sectionData.h"

namespace {

// Serializes one coded frame of a core or enhanced stream into the bit buffer, in the order a
// reader needs it: optional transport header, channel elements, fill, ancillary data, alignment.
// Within an element, the shared window and band fields come first, then the mid/side mask and TNS
// data, then the channels' coded data, then the SBR payload. The section, scalefactor and spectrum
// writers compare the bits they produced with the counts made earlier by the noiseless coding, and
// a mismatch stops the frame with 1. Bits written up to then stay in the buffer.
constexpr uint32_t ID_FILL = 6;
constexpr uint32_t ID_DATA = 4;
constexpr int32_t MAX_DATA_BYTES = 255 + 255;

void put(bitBuf* buffer, int32_t value, int32_t bits) {
    // The mask turns a negative value into the two's complement of its field width: -3 in 4 bits
    // becomes 13. It also keeps the buffer from counting the value as oversized. The width must
    // stay below 32, because of the shift.
    bitBufWriteBits(buffer, static_cast<uint32_t>(value) & ((1u << bits) - 1u), bits);
}

// Mode, then with mode 1 one bit per band from startBand to maxSfb in every group.
void writeMidSide(const psyElementResult& element, const psyChannelResult& first, int32_t startBand,
                  bitBuf* buffer) {
    switch (element.msMaskPresent) {
        case 0: put(buffer, 0, 2); break;
        case 1:
            put(buffer, 1, 2);
            // The test of bandsPerGroup keeps a zero step from looping forever. Flags are indexed
            // by group offset plus band, and bands from maxSfb up are left out in each group.
            for (int32_t group = 0; first.bandsPerGroup > 0 && group < first.bandCount; group += first.bandsPerGroup)
                for (int32_t band = startBand; band < first.maxSfb; ++band)
                    put(buffer, element.msUsed[group + band], 1);
            break;
        case 2: put(buffer, 2, 2); break;
        default: break;  // never produced
    }
}

void writeTns(const tnsResult& tns, int32_t windowSequence, bitBuf* buffer) {
    const bool isShort = windowSequence == WINDOW_EIGHT_SHORT;
    const int32_t windows = isShort ? 8 : 1;
    bool present = false;
    // The filter data is skipped as a whole when no window has a filter; then a single 0 bit is
    // all that is written.
    for (int32_t w = 0; w < windows; ++w) present = present || tns.nFilt[w] >= 1;
    put(buffer, present ? 1 : 0, 1);
    if (!present) return;
    for (int32_t w = 0; w < windows; ++w) {
        if (isShort) put(buffer, tns.nFilt[w], 1);
        if (tns.nFilt[w] == 0) continue;
        put(buffer, tns.coefRes[w] == 4 ? 1 : 0, 1);
        put(buffer, tns.length[w], isShort ? 4 : 6);
        put(buffer, tns.order[w], isShort ? 3 : 5);
        if (tns.order[w] == 0) continue;
        put(buffer, tns.direction[w], 1);
        put(buffer, tns.coefCompress[w], 1);
        // Compression drops one bit from each coefficient: resolution 4 with compression 1 gives
        // 3-bit fields, in which -2 is written as 110.
        const int32_t width = tns.coefRes[w] - tns.coefCompress[w];
        for (int32_t i = 0; i < tns.order[w]; ++i) put(buffer, tns.coef[w][i], width);
    }
}

// The bits a step wrote, for comparison with the count of the noiseless coding.
struct bitStep {
    const bitBuf* buffer;
    int32_t start;
    explicit bitStep(const bitBuf* b) : buffer(b), start(bitBufGetBitCount(b)) {}
    // Holds only while nothing reads from the buffer in between, since the bit count falls with
    // reading.
    int32_t bits() const { return bitBufGetBitCount(buffer) - start; }
};

int32_t writeSections(const sectionData& data, bitBuf* buffer) {
    const bitStep step(buffer);
    const bool isShort = data.windowSequence == WINDOW_EIGHT_SHORT;
    const int32_t escape = isShort ? 7 : 31;
    const int32_t width = isShort ? 3 : 5;
    for (int32_t s = 0; s < data.numSections; ++s) {
        put(buffer, data.sections[s].codebook, 4);
        int32_t left = data.sections[s].length;
        // A field equal to the escape value tells the reader that more length follows, so a
        // closing field below it is needed even when it is 0. In a long window, length 40 is
        // written as 31, 9 and length 31 as 31, 0.
        for (; left >= escape; left -= escape) put(buffer, escape, width);
        put(buffer, left, width);
    }
    return step.bits() == data.sideInfoBits ? 0 : 1;
}

int32_t writeScalefactors(const quantOutChannel& channel, bitBuf* buffer) {
    const sectionData& data = channel.sectionData;
    const bitStep step(buffer);
    int32_t reference = channel.scalefactor[data.firstScfBand];
    for (int32_t s = 0; s < data.numSections; ++s) {
        const sectionEntry& section = data.sections[s];
        if (section.codebook == 0) continue;
        for (int32_t band = section.firstBand; band < section.firstBand + section.length; ++band) {
            int64_t difference = 0;
            if (channel.maxQuant[band] != 0) {
                // Codes the previous scalefactor minus this one: reference 100 and scalefactor 97
                // give 3. A band quantized to zero codes 0 and leaves the reference alone, so its
                // own scalefactor is not looked at. The 64-bit type keeps extreme values from
                // overflowing before the range check.
                difference = int64_t{reference} - channel.scalefactor[band];
                reference = channel.scalefactor[band];
            }
            if (difference < -HUFF_SCF_LAV || difference > HUFF_SCF_LAV) return 1;
            huffWriteScalefactor(static_cast<int32_t>(difference), buffer);
        }
    }
    return step.bits() == data.scalefactorBits ? 0 : 1;
}

int32_t writeSpectrum(const quantOutChannel& channel, const int32_t* swbOffset, bitBuf* buffer) {
    const sectionData& data = channel.sectionData;
    const bitStep step(buffer);
    for (int32_t s = 0; s < data.numSections; ++s) {
        const sectionEntry& section = data.sections[s];
        if (section.codebook == 0) continue;
        for (int32_t band = section.firstBand; band < section.firstBand + section.length; ++band)
            huffWriteSpectrum(channel.quant + swbOffset[band], swbOffset[band + 1] - swbOffset[band],
                              static_cast<uint32_t>(section.codebook), buffer);
    }
    return step.bits() == data.spectralBits ? 0 : 1;
}

int32_t writeChannel(const quantOutChannel& channel, const psyChannelResult& psy, bitBuf* buffer) {
    const sectionData& data = channel.sectionData;
    // A channel with no coded band has no reference scalefactor (its band may hold the
    // uncoded marker): the field keeps its low 8 bits, computed without overflow.
    const uint32_t gain = static_cast<uint32_t>(channel.globalGain) -
                          static_cast<uint32_t>(channel.scalefactor[data.firstScfBand]) + 160u;
    bitBufWriteBits(buffer, gain & 0xFFu, 8);
    // Sections go first because they carry the codebooks, without which the scalefactors and the
    // spectrum cannot be parsed.
    if (writeSections(data, buffer) != 0) return 1;
    if (writeScalefactors(channel, buffer) != 0) return 1;
    return writeSpectrum(channel, psy.swbOffset, buffer);
}

void writeSbrExtension(const frameSbrPayload* sbr, bitBuf* buffer) {
    if (sbr == nullptr || sbr->payload == nullptr || sbr->bits <= 0) return;
    bitBufWriteBits(buffer, EXTENSION_SBR_DATA, 4);
    // Copying reads from the ring, so the payload's last partial word has to be merged first. The
    // copy uses up the payload's read side.
    bitBufFlushWord(sbr->payload);
    bitBufCopyBits(buffer, sbr->payload, sbr->bits);
    // The buffer takes at most 32 bits per call: 70 padding bits go out as 32, 32 and 6.
    for (int32_t k = sbr->padBits; k > 0; k -= 32) bitBufWriteBits(buffer, 0, k < 32 ? k : 32);
}

int32_t writeElement(const coreFrameStream& stream, int32_t e, bitBuf* buffer) {
    const ruqcEncElement& element = stream.layout.element[e];
    const int32_t channelIndex[2] = {element.firstChannel, element.secondChannel};
    const int32_t channelCount = element.channels == 2 ? 2 : 1;
    const psyChannelResult& first = stream.psyChannels[channelIndex[0]];
    const bool isShort = first.windowSequence == WINDOW_EIGHT_SHORT;
    const bool coreStream = stream.streamIndex == 0;
    // Stream 2 carries TNS data and an SBR payload only above a mono core.
    const bool withTnsAndSbr = coreStream || stream.monoToStereo;
    if (coreStream) {
        if (stream.streamConfig != STREAM_CONFIG_NONE) put(buffer, stream.streamConfig, 3);
        put(buffer, 0, 2);
        put(buffer, first.windowSequence, 2);
    } else {
        put(buffer, 0, 1);
    }
    put(buffer, first.maxSfb, isShort ? 4 : 6);
    if (coreStream && isShort) put(buffer, first.scaleFactorGrouping, 7);
    if (channelCount == 2) {
        // Above a core with the same channel count, the mask covers just the bands from the core's
        // limit up; above a mono core, it starts at band 0.
        const int32_t startBand = (coreStream || stream.monoToStereo) ? 0 : stream.coreBandLimit;
        writeMidSide(stream.psyElements[e], first, startBand, buffer);
    }
    // TNS data of both channels comes before the coded data of the first, hence two separate
    // channel loops.
    for (int32_t c = 0; withTnsAndSbr && c < channelCount; ++c) {
        const psyChannelResult& psy = stream.psyChannels[channelIndex[c]];
        writeTns(psy.tnsResult, psy.windowSequence, buffer);
    }
    for (int32_t c = 0; c < channelCount; ++c) {
        const quantOutChannel& channel = stream.quant->channel[channelIndex[c]];
        // The element carries one window sequence and band limit; a channel coded with
        // others cannot be read.
        if (channel.sectionData.maxSfb != first.maxSfb || channel.sectionData.windowSequence != first.windowSequence)
            return 1;
        if (writeChannel(channel, stream.psyChannels[channelIndex[c]], buffer) != 0) return 1;
    }
    if (withTnsAndSbr && stream.sbr && element.kind != ELEMENT_LOW_FREQUENCY) writeSbrExtension(&stream.sbr[e], buffer);
    return 0;
}

void writeAlignment(bitBuf* buffer, padPattern* pattern) {
    // The outer remainder turns 8 into 0 when the frame is already aligned: 13 bits need 3 more,
    // 16 need none. The padding bits come from the pattern state, which advances with each.
    for (int32_t n = (8 - bitBufGetBitCount(buffer) % 8) % 8; n > 0; --n) {
        uint8_t bit = 0;
        padPatternNextBit(pattern, nullptr, &bit);
        bitBufWriteBits(buffer, bit, 1);
    }
}

}  // namespace

void writeFillElements(int32_t fillBits, bitBuf* buffer) {
    for (int32_t left = fillBits; left > 6;) {
        // An element costs 7 bits before its bytes, so 23 fill bits give count 2 and nothing left
        // over. Count 15 announces an extra 8-bit field.
        const int32_t count = (left - 7) / 8 < 15 ? (left - 7) / 8 : 15;
        put(buffer, ID_FILL, 3);
        put(buffer, count, 4);
        left -= 7;
        int32_t bytes = count;
        if (count == 15) {
            const int32_t escape = (left / 8 - 15) < 255 ? left / 8 - 15 : 255;
            put(buffer, escape, 8);
            left -= 8;
            // The reader takes 15 + escape - 1 bytes, as the extra count field uses up one byte
            // itself. For 200 fill bits, escape is 9 and 23 bytes follow: 7 + 8 + 184 = 199 bits,
            // remainder 1.
            bytes = escape + 14;
        }
        for (int32_t i = 0; i < bytes; ++i) put(buffer, 0, 8);
        left -= 8 * bytes;
    }
}

void writeDataElement(const uint8_t* data, uint32_t length, bitBuf* buffer) {
    if (data == nullptr || length == 0) return;
    const int32_t bytes = length > MAX_DATA_BYTES ? MAX_DATA_BYTES : static_cast<int32_t>(length);
    put(buffer, ID_DATA, 3);
    put(buffer, 0, 4);  // instance tag
    put(buffer, 0, 1);  // byte align flag
    put(buffer, bytes < 255 ? bytes : 255, 8);
    // A first count of 255 makes the reader expect the second field, so exactly 255 bytes are
    // written as 255, 0 and 300 bytes as 255, 45.
    if (bytes >= 255) put(buffer, bytes - 255, 8);
    for (int32_t i = 0; i < bytes; ++i) put(buffer, data[i], 8);
}

int32_t coreWriteFrame(bitBuf* buffer, int32_t* spentBits, uint32_t reservoirFill, const coreFrameStream& stream,
                       adtsCrcRegions* regions, padPattern* pattern) {
    if (stream.adts) {
        if (stream.adtsCrc) adtsCrcRegionsReset(regions);
        adtsHeaderWrite(&stream.quant->header, *stream.quant, buffer, stream.reservoirChannels,
                        static_cast<int32_t>(reservoirFill), stream.adtsCrc ? regions : nullptr);
        // Reserves the check word's 16 bits ahead of the elements, so that they start where they
        // will stay.
        if (stream.adtsCrc) put(buffer, 0, 16);
    }
    for (int32_t e = 0; e < stream.layout.elementCount; ++e)
        if (writeElement(stream, e, buffer) != 0) return 1;
    writeFillElements(stream.quant->fillBits, buffer);
    writeDataElement(stream.ancillary, stream.ancillaryBytes, buffer);
    writeAlignment(buffer, pattern);
    *spentBits += bitBufGetBitCount(buffer);
    return 0;
}
