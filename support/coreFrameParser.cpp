// The tests' frame reader.
#include "coreFrameParser.h"

#include "codecTables/aacHuffman.h"

#include <stdexcept>

namespace {

// The window sequence value for eight short windows; it changes field widths, the TNS layout and
// the grouping.
constexpr int32_t EIGHT_SHORT = 2;

// Reads bits from the top of each byte downwards. The limit `end` counts bits and may lie before
// the end of the bytes; the bytes are borrowed and must outlive the reader.
struct bitReader {
    const std::vector<uint8_t>& bytes;
    int32_t end;
    int32_t pos = 0;

    int32_t left() const { return end - pos; }
    // Bit 10, for example, is in byte 1, shifted down by 5.
    uint32_t bit(int32_t at) const { return (bytes[static_cast<size_t>(at / 8)] >> (7 - at % 8)) & 1u; }
    // Does not move the position, and bits past the end read as 0. That lets decode() look four
    // bits ahead when a short codeword ends the frame.
    uint32_t peek(int32_t n) const {
        uint32_t v = 0;
        for (int32_t i = 0; i < n; ++i) v = (v << 1) | (pos + i < end ? bit(pos + i) : 0u);
        return v;
    }
    // Checks the length before moving, so pos does not pass the end. The exception ends the parse
    // and parseCoreFrame turns it into an error text.
    uint32_t read(int32_t n) {
        if (n > left()) throw std::runtime_error("frame ends inside a field");
        const uint32_t v = peek(n);
        pos += n;
        return v;
    }
    int32_t readInt(int32_t n) { return static_cast<int32_t>(read(n)); }
    std::string readString(int32_t n) {
        std::string s;
        for (int32_t i = 0; i < n; ++i) s += read(1) ? '1' : '0';
        return s;
    }
    // One symbol of a 4-bit decoding tree.
    int32_t decode(const huffTree4& tree) {
        // Each level of the tree takes four bits and has 16 entries per node. An inner entry is
        // the next node; a leaf holds the whole codeword length in its upper half and the symbol
        // in its lower half.
        uint32_t node = 0;
        for (int32_t used = 0;; used += 4) {
            const uint32_t entry = tree.nodes[node * 16 + peek(4)];
            if (entry >= HUFF_TREE4_LEAF) {
                // Bits of earlier levels are already consumed: a 6-bit codeword found on the
                // second level takes 6 - 4 = 2 more, leaving the other two peeked bits for the
                // next field.
                const int32_t length = static_cast<int32_t>(entry >> 16) - used;
                read(length);
                return static_cast<int32_t>(entry & 0xFFFFu);
            }
            read(4);
            node = entry;
        }
    }
};

void readTns(bitReader& in, int32_t windowSequence, parsedTns& tns) {
    tns.present = in.readInt(1);
    if (!tns.present) return;
    const bool isShort = windowSequence == EIGHT_SHORT;
    for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
        // A long window has no filter count in the frame, so its one filter is assumed.
        tns.nFilt[w] = isShort ? in.readInt(1) : 1;
        if (tns.nFilt[w] == 0) continue;
        tns.coefRes[w] = in.readInt(1) ? 4 : 3;
        tns.length[w] = in.readInt(isShort ? 4 : 6);
        tns.order[w] = in.readInt(isShort ? 3 : 5);
        if (tns.order[w] == 0) continue;
        tns.direction[w] = in.readInt(1);
        tns.coefCompress[w] = in.readInt(1);
        // Compression drops one bit: resolution 4 with compression on reads 3 bits per
        // coefficient. The values stay unsigned, without sign extension.
        for (int32_t i = 0; i < tns.order[w]; ++i) tns.coef[w][i] = in.readInt(tns.coefRes[w] - tns.coefCompress[w]);
    }
}

// Values of one band with a codebook: codewords, sign bits, escapes.
void readBand(bitReader& in, int32_t codebook, int32_t* values, int32_t count) {
    // One codeword stands for `dimension` neighbouring values, so the band is filled in steps of
    // that size.
    const huffSpectralBook& book = huffSpectralBooks[codebook];
    for (int32_t i = 0; i < count; i += book.dimension) {
        const int32_t index = in.decode(book.tree);
        for (int32_t d = 0; d < book.dimension; ++d) values[i + d] = book.values[index * book.dimension + d];
        if (book.isSigned) continue;
        // Books without signs are followed by one sign bit per nonzero value; the && keeps zeros
        // from consuming a bit. The signs of a whole tuple come before its escapes.
        for (int32_t d = 0; d < book.dimension; ++d)
            if (values[i + d] != 0 && in.read(1)) values[i + d] = -values[i + d];
        if (codebook != 11) continue;
        for (int32_t d = 0; d < book.dimension; ++d) {
            const int32_t magnitude = values[i + d] < 0 ? -values[i + d] : values[i + d];
            if (magnitude != 16) continue;
            // Counts the ones up to the first zero. None gives 16 plus 4 bits, so 16 to 31; a
            // single one gives 32 plus 5 bits, so 32 to 63.
            int32_t n = 0;
            while (in.read(1)) ++n;
            const int32_t escaped = (1 << (n + 4)) + in.readInt(n + 4);
            values[i + d] = values[i + d] < 0 ? -escaped : escaped;
        }
    }
}

void readChannel(bitReader& in, const parsedElement& element, const frameParseChannel& layout, parsedChannel& ch) {
    // The data lies in three runs: the sections of all groups, then all scalefactors, then all
    // spectral values. The later runs follow the section list built by the first.
    const bool isShort = element.windowSequence == EIGHT_SHORT;
    ch.globalGain = in.readInt(8);
    int32_t start = in.pos;
    for (int32_t g = 0; g < element.groupCount; ++g) {
        for (int32_t band = 0; band < element.maxSfb;) {
            const int32_t codebook = in.readInt(4);
            if (codebook > 11) throw std::runtime_error("codebook above 11");
            int32_t length = 0;
            const int32_t escape = isShort ? 7 : 31;
            // A part at its maximum means that another follows, and the parts add up: in a long
            // window 31 and 4 give 35 bands, while 31 and 0 give exactly 31.
            for (int32_t part = escape; part == escape; length += part) part = in.readInt(isShort ? 3 : 5);
            // A zero length is refused because the loop over the bands would not advance.
            if (length == 0 || band + length > element.maxSfb) throw std::runtime_error("section beyond the band limit");
            ch.sections.push_back({codebook, g * layout.bandsPerGroup + band, length});
            band += length;
        }
    }
    ch.sectionBits = in.pos - start;
    start = in.pos;
    // Codebook 0 marks bands without data: they have neither scalefactors nor codewords, and their
    // quantised values stay zero.
    for (const parsedSection& s : ch.sections)
        for (int32_t b = 0; s.codebook != 0 && b < s.length; ++b)
            ch.scalefactorDifferences.push_back(in.decode(huffScalefactorTree) - HUFF_SCF_CENTRE);
    ch.scalefactorBits = in.pos - start;
    start = in.pos;
    for (const parsedSection& s : ch.sections) {
        for (int32_t band = s.firstBand; s.codebook != 0 && band < s.firstBand + s.length; ++band) {
            const size_t b = static_cast<size_t>(band);
            if (b + 1 >= layout.swbOffset.size()) throw std::runtime_error("band outside the layout");
            readBand(in, s.codebook, ch.quant.data() + layout.swbOffset[b], layout.swbOffset[b + 1] - layout.swbOffset[b]);
        }
    }
    ch.spectralBits = in.pos - start;
}

// Reads one element in frame order. The core stream carries its own window sequence and grouping;
// the second stream takes them from the layout, so those must belong to the same frame.
void readElement(bitReader& in, const frameParseSetup& setup, const frameParseElement& layout, parsedElement& el) {
    const int32_t start = in.pos;
    const bool coreStream = setup.streamIndex == 0;
    if (coreStream) {
        if (setup.configField) el.streamConfig = in.readInt(3);
        if (in.read(2) != 0) throw std::runtime_error("element's zero bits are not zero");
        el.windowSequence = in.readInt(2);
    } else {
        if (in.read(1) != 0) throw std::runtime_error("element's zero bit is not zero");
        el.windowSequence = layout.coreWindowSequence;
    }
    const bool isShort = el.windowSequence == EIGHT_SHORT;
    el.maxSfb = in.readInt(isShort ? 4 : 6);
    el.grouping = !isShort ? 0 : coreStream ? in.readInt(7) : layout.coreGrouping;
    el.groupCount = 1;
    // A set bit joins a window to the group before it, a clear bit opens a new one: grouping 127
    // gives one group, 0 gives eight.
    for (int32_t bit = 0; isShort && bit < 7; ++bit)
        if (((el.grouping >> bit) & 1) == 0) ++el.groupCount;
    const size_t channels = layout.channels.size();
    if (channels == 2) {
        el.msMode = in.readInt(2);
        // Above a stereo core the second stream's mask begins at the core's band limit; lower
        // bands have no bit in the frame and stay 0.
        const int32_t startBand = (coreStream || setup.monoToStereo) ? 0 : setup.coreBandLimit;
        for (int32_t g = 0; el.msMode == 1 && g < el.groupCount; ++g)
            for (int32_t band = startBand; band < el.maxSfb; ++band)
                el.msUsed[static_cast<size_t>(g * layout.channels[0].bandsPerGroup + band)] = in.readInt(1);
    }
    el.channels.resize(channels);
    // A second stream of the same channel count as its core carries neither TNS data nor an SBR
    // extension.
    const bool tnsAndSbr = coreStream || setup.monoToStereo;
    for (size_t c = 0; tnsAndSbr && c < channels; ++c) readTns(in, el.windowSequence, el.channels[c].tns);
    int32_t channelDataBits = 0;
    for (size_t c = 0; c < channels; ++c) {
        readChannel(in, el, layout.channels[c], el.channels[c]);
        channelDataBits += el.channels[c].sectionBits + el.channels[c].scalefactorBits + el.channels[c].spectralBits;
    }
    // Taken before the SBR extension is read. The 8-bit global gains remain in this count, since
    // readChannel starts its own counts after them.
    el.sideInfoBits = in.pos - start - channelDataBits;
    if (tnsAndSbr && layout.sbrBits > 0) {
        el.extensionType = in.readInt(4);
        el.sbrBits = in.readString(layout.sbrBits);
    }
}

void readTrailer(bitReader& in, parsedFrame& frame) {
    for (;;) {
        if (in.left() < 7) break;
        const uint32_t id = in.peek(3);
        if (id == 6) {
            const int32_t count = static_cast<int32_t>(in.peek(7) & 0xFu);
            // The least a fill element can take: with count 15 an escape byte and at least 14
            // bytes follow, 127 bits in all. If fewer are left, these bits are not a fill element
            // and may be alignment.
            const int32_t minimum = count == 15 ? 7 + 8 + 14 * 8 : 7 + 8 * count;
            if (in.left() < minimum) break;
            in.read(7);
            parsedFill fill{count, -1, count, true};
            if (count == 15) {
                fill.escape = in.readInt(8);
                fill.bytes = fill.escape + 14;
            }
            // The read stands first in the condition so that every byte is consumed even after a
            // nonzero one has been found.
            for (int32_t i = 0; i < fill.bytes; ++i) fill.zeros = in.read(8) == 0 && fill.zeros;
            frame.fills.push_back(fill);
            continue;
        }
        if (id == 4 && in.left() >= 16) {
            in.read(3);
            if (in.read(4) != 0 || in.read(1) != 0) throw std::runtime_error("data element tag or align flag set");
            int32_t count = in.readInt(8);
            // A count of 255 is extended by a second byte, up to 510 bytes.
            if (count == 255) count += in.readInt(8);
            frame.hasData = true;
            for (int32_t i = 0; i < count; ++i) frame.data.push_back(static_cast<uint8_t>(in.read(8)));
            continue;
        }
        break;
    }
    // Up to seven leftover bits pass as alignment; a whole byte or more means that the frame was
    // not understood.
    if (in.left() >= 8) throw std::runtime_error("bits left after the last element: " + std::to_string(in.left()));
    frame.alignment = in.readString(in.left());
}

}  // namespace

bool parseCoreFrame(const std::vector<uint8_t>& bytes, int32_t bitCount, const frameParseSetup& setup,
                    parsedFrame* out, std::string* error) {
    *out = parsedFrame{};
    out->totalBits = bitCount;
    // The sign is tested first, because a negative count would turn into a huge one in the
    // unsigned comparison.
    if (bitCount < 0 || static_cast<size_t>(bitCount) > bytes.size() * 8) {
        *error = "bit count outside the bytes";
        return false;
    }
    bitReader in{bytes, bitCount};
    try {
        for (const frameParseElement& layout : setup.elements) {
            // The element is added before it is read, so after a failure *out still holds the
            // fields read up to that point.
            out->elements.emplace_back();
            readElement(in, setup, layout, out->elements.back());
        }
        readTrailer(in, *out);
    } catch (const std::exception& e) {
        *error = std::string(e.what()) + " at bit " + std::to_string(in.pos);
        return false;
    }
    return true;
}
