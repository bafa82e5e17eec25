// The channel stream's syntax, dequantisation, synthesis and line operations.
#include "decoder/core/channelStream.h"

#include "codecTables/aacHuffman.h"
#include "codecTables/codecWindowData.h"
#include "decoder/filterbank/imdct.h"
#include "decoder/core/tnsDecoder.h"

#include <cmath>
#include <cstdlib>

namespace {

// Decodes one channel's spectral data from the bit source and turns it into 1024 time samples.
// readSectionData gives each band a Huffman codebook, readScalefactors then reads a gain
// difference for the bands with a non-zero book, and readSpectralData uses the same books to read
// the quantised integers, so the three run in that order once the ICS holds its band limit and
// grouping. inverseQuantise scales the integers into a float spectrum, on which TNS and the line
// operations work in place. synthesise overwrites that spectrum, and the overlap buffer carries
// its second half into the next call.
constexpr int32_t ESCAPE_BOOK = 11;
constexpr int32_t ESCAPE_VALUE = 16;
constexpr int32_t LARGEST_VALUE = 8191;
// Escape prefixes longer than this always give a magnitude above LARGEST_VALUE.
constexpr int32_t LONGEST_ESCAPE_PREFIX = 8;
constexpr int32_t POW43_ENTRIES = 1024;
constexpr int32_t GAIN_ENTRIES = 128;

// Covers magnitudes 0 to 1023 and scales 0 to 127; inverseQuantiseValue and gainOf compute values
// outside these ranges directly.
struct dequantTables {
    float pow43[POW43_ENTRIES];
    float gain[GAIN_ENTRIES];
    dequantTables() {
        for (int32_t q = 0; q < POW43_ENTRIES; ++q) pow43[q] = static_cast<float>(std::pow(static_cast<double>(q), 4.0 / 3.0));
        for (int32_t s = 0; s < GAIN_ENTRIES; ++s) gain[s] = static_cast<float>(std::pow(2.0, s / 4.0));
    }
};

const dequantTables& dequant() {
    // Built on the first call and kept for the rest of the run.
    static const dequantTables built;
    return built;
}

// Walks a 4-bit decoding tree; the bits read past the codeword go back to the source.
int32_t huffmanDecode(CBitSource& source, const huffTree4& tree) {
    uint32_t node = 0;
    int32_t bitsRead = 0;
    for (;;) {
        // A node is a row of 16 entries indexed by the next four bits. A leaf holds the codeword
        // length in its upper half and the symbol in its lower 16 bits, so a 5-bit codeword takes
        // two reads and gives 3 of the 8 bits back.
        const uint32_t entry = tree.nodes[node * 16 + source.readBits(4)];
        bitsRead += 4;
        if (entry >= HUFF_TREE4_LEAF) {
            source.unreadBits(bitsRead - static_cast<int32_t>(entry >> 16));
            return static_cast<int32_t>(entry & 0xFFFF);
        }
        node = entry;
    }
}

// An escaped ±16 becomes 2^(N+4) + word after N ones, a zero and an (N+4)-bit word.
int32_t escapeDecode(CBitSource& source, int32_t value) {
    if (std::abs(value) != ESCAPE_VALUE) return value;
    int32_t ones = 0;
    while (source.readBits(1) == 1)
        if (++ones > LONGEST_ESCAPE_PREFIX) throw CChannelStream::EInvalidSpectralData();
    // No leading one gives 16 plus a 4-bit word, 16 to 31; eight ones give 4096 plus a 12-bit
    // word, at most 8191.
    const int32_t magnitude = (1 << (ones + 4)) + static_cast<int32_t>(source.readBits(ones + 4));
    if (magnitude > LARGEST_VALUE) throw CChannelStream::EInvalidSpectralData();
    return value < 0 ? -magnitude : magnitude;
}

}  // namespace

void CPulseData::apply(const int16_t* longOffsets, int32_t* quantised) const {
    if (present.value == 0) return;
    int32_t line = longOffsets[startBand.value];
    for (int32_t p = 0; p <= count.value; ++p) {
        line += offset[p].value;
        if (line > CChannelStream::LINES - 1) throw EInconsistent();
        int32_t& q = quantised[line];
        // Zero takes the negative branch: amplitude 2 turns 5 into 7, -5 into -7 and 0 into -2.
        q += q > 0 ? amplitude[p].value : -amplitude[p].value;
    }
}

// Keeps references to the ICS and to its TNS record for this channel, so the ICS must outlive the
// stream.
CChannelStream::CChannelStream(CIcsInfo& info, int32_t channel, int32_t sectionLengthBits)
    : ics(info), ownTns(info.tns[channel]), longWindow(longWindowShape1), shortWindow(shortSineWindow), sectLenBits(sectionLengthBits) {}

float CChannelStream::gainOf(int32_t scale) {
    // Stored scales lie 100 below the running gain: 104 is stored as 4 and gives a factor of 2,
    // while gains below 100 are stored as negative scales and take the pow path.
    if (scale >= 0 && scale < GAIN_ENTRIES) return dequant().gain[scale];
    return static_cast<float>(std::pow(2.0, scale / 4.0));
}

float CChannelStream::scaled(int32_t q, float gain) {
    // A gain beyond float's range must not turn the band's zero lines into NaN.
    return q == 0 ? 0.0f : inverseQuantiseValue(q) * gain;
}

float CChannelStream::inverseQuantiseValue(int32_t q) {
    const int32_t magnitude = std::abs(q);
    // For example 8 gives 16, and the sign is put back afterwards, so -8 gives -16.
    const float value = magnitude < POW43_ENTRIES ? dequant().pow43[magnitude]
                                                  : std::pow(static_cast<float>(magnitude), 4.0f / 3.0f);
    return q < 0 ? -value : value;
}

void CChannelStream::readSectionData(CBitSource& source) {
    const int32_t maxSfb = ics.maxSfb.value;
    // The all-ones length, 31 for 5 bits or 7 for 3, means that another part follows. A long
    // section of 35 bands is sent as 31 and 4, and one of exactly 31 as 31 and 0.
    const uint32_t escape = (1u << sectLenBits) - 1;
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        int32_t* books = codebooks(g);
        int32_t band = 0;
        while (band < maxSfb) {
            const int32_t book = static_cast<int32_t>(source.readBits(4));
            int32_t length = 0;
            uint32_t part;
            do {
                part = source.readBits(sectLenBits);
                length += static_cast<int32_t>(part);
            } while (part == escape);
            // Checked before the books are written, so a section cannot run past the band limit.
            if (band + length > maxSfb) throw EInvalidSectionData();
            if (book >= 12) throw EInvalidHuffmanCodebook();
            for (int32_t b = band; b < band + length; ++b) books[b] = book;
            band += length;
        }
        // Bands above the limit get book 0, which replaces what an earlier frame left there.
        for (int32_t b = maxSfb; b < ics.numSwb; ++b) books[b] = 0;
    }
}

void CChannelStream::readScalefactors(CBitSource& source, int32_t globalGain) {
    // The section data admits no intensity or noise codebook, so every coded band carries
    // a difference to the running gain.
    int32_t gain = globalGain;
    // The running gain is not reset between groups; the first coded band of a group continues from
    // the last one of the group before.
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        const int32_t* books = codebooks(g);
        int32_t* scales = scalefactors(g);
        for (int32_t b = 0; b < ics.maxSfb.value; ++b) {
            // Book 0 has no codeword in the stream and leaves the running gain as it is.
            if (books[b] == 0) {
                scales[b] = 0;
                continue;
            }
            gain += huffmanDecode(source, huffScalefactorTree) - HUFF_SCF_CENTRE;
            // A running gain of 0 lands exactly on SILENT_SCALE, which inverseQuantise turns into
            // a zero gain.
            scales[b] = gain + SILENT_SCALE;
        }
    }
}

void CChannelStream::readSpectralData(CBitSource& source) {
    // The loops below write coded bands only, so the remaining lines must be cleared of the last
    // frame's values first.
    for (int32_t w = 0; w < ics.windowCount(); ++w) {
        int32_t* q = quantised(w);
        for (int32_t i = 0; i < (isShort() ? SHORT_LINES : LINES); ++i) q[i] = 0;
    }
    const int16_t* offsets = ics.bandOffsets();
    int32_t firstWindow = 0;
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        const int32_t* books = codebooks(g);
        for (int32_t b = 0; b < ics.maxSfb.value; ++b) {
            const int32_t book = books[b];
            if (book < 1 || book > ESCAPE_BOOK) continue;
            const huffSpectralBook& cb = huffSpectralBooks[book];
            // Within a group the data runs band by band, and for each band through all windows of
            // the group, so the bits have to be taken in this nesting.
            for (int32_t w = firstWindow; w < firstWindow + ics.windowGroupLength[g]; ++w) {
                int32_t* q = quantised(w);
                for (int32_t line = offsets[b]; line < offsets[b + 1]; line += cb.dimension) {
                    // The symbol numbers a tuple: symbol 5 of a book of dimension 4 starts at
                    // values[20].
                    const int8_t* tuple = cb.values + huffmanDecode(source, cb.tree) * cb.dimension;
                    for (int32_t i = 0; i < cb.dimension; ++i) q[line + i] = tuple[i];
                    // Sign bits follow the codeword for the non-zero values only; a zero must not
                    // consume a bit.
                    if (!cb.isSigned)
                        for (int32_t i = 0; i < cb.dimension; ++i)
                            if (q[line + i] != 0 && source.readBits(1)) q[line + i] = -q[line + i];
                    // The escape words come after all signs of the tuple, which is why this is a
                    // second loop.
                    if (book == ESCAPE_BOOK)
                        for (int32_t i = 0; i < cb.dimension; ++i) q[line + i] = escapeDecode(source, q[line + i]);
                }
            }
        }
        firstWindow += ics.windowGroupLength[g];
    }
    // Pulses address the single long window, so eight short windows skip them.
    if (!isShort()) pulse.apply(offsets, quantised(0));
}

void CChannelStream::applyOwnTns() { CTnsDecoder::apply(ownTns, ics, ics.maxSfb.value, *this); }

void CChannelStream::applyTnsFrom(CIcsInfo& from, int32_t channel, int32_t maxSfb) {
    CTnsDecoder::apply(from.tnsData(channel), from.coreInfo(), maxSfb, *this);
}

void CChannelStream::averageWith(const CChannelStream& other) {
    // Eight runs of 128 cover all 1024 lines of either kind, since spectrum(w) hides how the lines
    // are stored.
    for (int32_t w = 0; w < 8; ++w) {
        float* mine = spectrum(w);
        const float* theirs = other.spectrum(w);
        for (int32_t i = 0; i < SHORT_LINES; ++i) mine[i] = (mine[i] + theirs[i]) / 2.0f;
    }
}

void CChannelStream::copyFrom(const CChannelStream& other) {
    for (int32_t w = 0; w < 8; ++w) {
        float* mine = spectrum(w);
        const float* theirs = other.spectrum(w);
        for (int32_t i = 0; i < SHORT_LINES; ++i) mine[i] = theirs[i];
    }
}

void CChannelStream::addLines(const CChannelStream& other) {
    // Line i stands for different frequencies in the two kinds, so a mixed pair is left unchanged.
    if (isShort() != other.isShort()) return;
    for (int32_t w = 0; w < 8; ++w) {
        float* mine = spectrum(w);
        const float* theirs = other.spectrum(w);
        for (int32_t i = 0; i < SHORT_LINES; ++i) mine[i] += theirs[i];
    }
}

void CLongChannelStream::inverseQuantise() {
    const int16_t* offsets = ics.bandOffsetsOf(true);
    const int32_t maxSfb = ics.maxSfb.value;
    for (int32_t b = 0; b < maxSfb; ++b) {
        const int32_t s = scale[b];
        const float gain = s == SILENT_SCALE ? 0.0f : gainOf(s);
        for (int32_t line = offsets[b]; line < offsets[b + 1]; ++line)
            work[line] = scaled(values[line], gain);
    }
    // work still holds the previous transform output, so the lines above the band limit must be
    // cleared.
    for (int32_t line = offsets[maxSfb]; line < LINES; ++line) work[line] = 0.0f;
}

void CShortChannelStream::inverseQuantise() {
    const int16_t* offsets = ics.bandOffsetsOf(false);
    const int32_t maxSfb = ics.maxSfb.value;
    int32_t w = 0;
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        // w runs on across the groups: lengths 3 and 5 cover windows 0 to 2 and then 3 to 7, each
        // group with its own scales.
        for (int32_t end = w + ics.windowGroupLength[g]; w < end; ++w) {
            float* lines = work[w];
            // Fills the whole window at unit gain, then the band loop overwrites the lines below
            // the band limit. The lines above it are zero because readSpectralData cleared them.
            for (int32_t i = 0; i < SHORT_LINES; ++i) lines[i] = inverseQuantiseValue(values[w][i]);
            for (int32_t b = 0; b < maxSfb; ++b) {
                const int32_t s = scale[g][b];
                const float gain = s == SILENT_SCALE ? 0.0f : gainOf(s);
                for (int32_t i = offsets[b]; i < offsets[b + 1]; ++i) lines[i] = scaled(values[w][i], gain);
            }
        }
    }
}

void CLongChannelStream::synthesise(float* overlap, float* output, int32_t stride) {
    // Works in place: 1024 lines become 2048 samples, which is why work has twice the length of
    // the spectrum.
    imdctLong(work);
    constexpr int32_t HALF = LINES;
    constexpr int32_t FLAT = 448;  // ones (or zeros) beside the short slope of a transition window
    switch (ics.windowSequence.value) {
    case CIcsInfo::LONG_START:
        for (int32_t n = 0; n < HALF; ++n) work[n] *= longWindow[n];
        // Samples 1024 to 1471 stay as they are, 1472 to 1599 fall along the reversed short slope
        // and the rest is zero. This falling slope meets the rising slope of the first short
        // window in the next frame.
        for (int32_t j = 0; j < SHORT_LINES; ++j) work[HALF + FLAT + j] *= shortWindow[SHORT_LINES - 1 - j];
        for (int32_t n = HALF + FLAT + SHORT_LINES; n < 2 * HALF; ++n) work[n] = 0.0f;
        break;
    case CIcsInfo::LONG_STOP:
        // The mirror image of LONG_START: zeros up to 447, the short slope from 448 to 575, ones
        // up to 1023, then the long falling half.
        for (int32_t n = 0; n < FLAT; ++n) work[n] = 0.0f;
        for (int32_t j = 0; j < SHORT_LINES; ++j) work[FLAT + j] *= shortWindow[j];
        for (int32_t n = 0; n < HALF; ++n) work[HALF + n] *= longWindow[HALF - 1 - n];
        break;
    default:
        for (int32_t n = 0; n < HALF; ++n) {
            work[n] *= longWindow[n];
            work[HALF + n] *= longWindow[HALF - 1 - n];
        }
        break;
    }
    for (int32_t i = 0; i < HALF; ++i) {
        // The old overlap must be used before the next line replaces it with this frame's second
        // half.
        output[i * stride] = overlap[i] + work[i];
        overlap[i] = work[HALF + i];
    }
}

void CShortChannelStream::synthesise(float* overlap, float* output, int32_t stride) {
    constexpr int32_t FLAT = 448;
    float block[2 * LINES] = {};
    for (int32_t w = 0; w < 8; ++w) {
        float* samples = work[w];
        imdctShort(samples);
        // Windows start 128 samples apart and are 256 long, so neighbours overlap by half. Window
        // 0 covers samples 448 to 703 and window 7 covers 1344 to 1599; the block is zero outside
        // them.
        float* at = block + FLAT + SHORT_LINES * w;
        for (int32_t j = 0; j < SHORT_LINES; ++j) {
            at[j] += samples[j] * shortWindow[j];
            at[SHORT_LINES + j] += samples[SHORT_LINES + j] * shortWindow[SHORT_LINES - 1 - j];
        }
    }
    for (int32_t i = 0; i < LINES; ++i) {
        output[i * stride] = overlap[i] + block[i];
        overlap[i] = block[LINES + i];
    }
}
