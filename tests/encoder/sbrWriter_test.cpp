// The SBR payload writer: golden bits of grids, headers, hand-built channel data and the
// extension; count-only mode; a pair split over two streams.
#include "encoder/ps/psEncoder.h"
#include "encoder/sbr/sbrWriter.h"
#include "sbrPayloadParser.h"
#include "sbrRig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expects one bit per element, each 0 or 1, because the value is added straight onto the character
// '0'.
std::string text(const std::vector<uint8_t>& bits) {
    std::string s;
    for (uint8_t b : bits) s += static_cast<char>('0' + b);
    return s;
}

// Drops everything except 0 and 1, so the expected strings can use spaces to set fields apart
// without affecting the comparison or the length.
std::string strip(const std::string& spaced) {
    std::string s;
    for (char c : spaced) {
        if (c == '0' || c == '1') s += c;
    }
    return s;
}

std::string repeat(const std::string& s, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(SbrWriter, GridOfEveryClass) {
    struct gridCase {
        const char* what;
        sbrGridParams grid;
        int32_t fixedFreqRes;
        const char* bits;
    };
    // Value initialisation zeroes every field a case leaves unset. The expected bits rely on it:
    // the FIXVAR case never sets freqRes[1], which is the middle 0 of its closing 101.
    auto grid = [](int32_t cls) {
        sbrGridParams g{};
        g.borderSlots = 16;
        g.frameClass = cls;
        return g;
    };
    sbrGridParams fix1 = grid(SBR_FIXFIX);
    fix1.fixEnvelopes = 1;
    // The envelope count of a FIXFIX grid is written as its base-two logarithm, so 1 becomes 00
    // and 4 becomes 10.
    sbrGridParams fix4 = grid(SBR_FIXFIX);
    fix4.fixEnvelopes = 4;
    // Borders are written as offsets: absBorder 18 less the 16 slots gives 10, and a relative
    // border r is sent as (r - 2) / 2, so 4 gives 01 and 2 gives 00. The pointer follows in two
    // bits, then one resolution bit for each of the three envelopes.
    sbrGridParams fixVar = grid(SBR_FIXVAR);
    fixVar.absBorder = 18;
    fixVar.numRel = 2;
    fixVar.relBorders[0] = 4;
    fixVar.relBorders[1] = 2;
    fixVar.pointer = 1;
    fixVar.freqRes[0] = 1;
    fixVar.freqRes[2] = 1;
    // Here absBorder is sent as it stands, 2 giving 10. The relative border 6 becomes (6 - 2) / 2
    // = 2, and the unset pointer still takes two bits, 00.
    sbrGridParams varFix = grid(SBR_VARFIX);
    varFix.absBorder = 2;
    varFix.numRel = 1;
    varFix.relBorders[0] = 6;
    varFix.freqRes[0] = varFix.freqRes[1] = 1;
    // The leading border 1 is sent directly and the trailing one as 17 - 16 = 1. One relative
    // border on each side makes three envelopes, with resolutions 0, 1, 1 taken from freqResVv
    // rather than freqRes.
    sbrGridParams varVar = grid(SBR_VARVAR);
    varVar.leadBorder = 1;
    varVar.trailBorder = 17;
    varVar.numRelLead = 1;
    varVar.numRelTrail = 1;
    varVar.relLead[0] = 4;
    varVar.relTrail[0] = 8;
    varVar.pointer = 2;
    varVar.freqResVv[1] = varVar.freqResVv[2] = 1;
    const gridCase cases[] = {
        {"FIXFIX, one envelope", fix1, 1, "00 00 1"},
        {"FIXFIX, four envelopes, low resolution", fix4, 0, "00 10 0"},
        {"FIXVAR", fixVar, 1, "01 10 10 01 00 01 101"},
        {"VARFIX", varFix, 1, "10 10 01 10 00 11"},
        {"VARVAR", varVar, 1, "11 01 01 01 01 01 11 10 011"},
    };
    for (const gridCase& c : cases) {
        bitBufOwner b(bitBufCreate(256));
        const int32_t n = sbrWriteGrid(&c.grid, c.fixedFreqRes, b.get());
        const std::string written = text(drainBits(b.get()));
        EXPECT_EQ(strip(c.bits), written) << c.what;
        EXPECT_EQ(static_cast<int32_t>(written.size()), n) << c.what;
        // A null buffer asks for the count alone, which has to equal the number of bits really
        // written.
        EXPECT_EQ(n, sbrWriteGrid(&c.grid, c.fixedFreqRes, nullptr)) << c.what;
    }
}

TEST(SbrWriter, HeaderForms) {
    sbrHeaderData h{};
    h.ampRes = 1;
    h.startFreq = 5;
    h.stopFreq = 9;
    h.xoverBand = 2;
    h.freqScale = 2;
    h.alterScale = 1;
    h.noiseBands = 2;
    h.limiterBands = 2;
    h.limiterGains = 2;
    h.interpolFreq = 1;
    h.smoothingMode = 0;
    struct headerCase {
        int32_t extra1, extra2;
        const char* bits;
    };
    // Both extra flags come before either optional group. The first flag adds freqScale,
    // alterScale and noiseBands (10 1 10), the second the limiter, interpolation and smoothing
    // fields (10 10 1 0), so the four forms take 16, 21, 22 and 27 bits.
    const headerCase cases[] = {
        {0, 0, "1 0101 1001 010 00 0 0"},
        {1, 0, "1 0101 1001 010 00 1 0 10 1 10"},
        {0, 1, "1 0101 1001 010 00 0 1 10 10 1 0"},
        {1, 1, "1 0101 1001 010 00 1 1 10 1 10 10 10 1 0"},
    };
    for (const headerCase& c : cases) {
        h.headerExtra1 = c.extra1;
        h.headerExtra2 = c.extra2;
        bitBufOwner b(bitBufCreate(256));
        const int32_t n = sbrWriteHeader(&h, b.get(), 0);
        EXPECT_EQ(strip(c.bits), text(drainBits(b.get()))) << c.extra1 << c.extra2;
        EXPECT_EQ(static_cast<int32_t>(strip(c.bits).size()), n);
    }
}

TEST(SbrWriter, ExtensionSizesAndParametricStereoBits) {
    struct extensionCase {
        const char* what;
        int32_t psBits;
        std::string prefix;  // bs_extended_data and the size
        int32_t bytes;
    };
    // Two bits precede the parameter bits and count towards the size, so 6 bits make one byte and
    // 110 make 14. The four-bit size field reaches 14 directly; 15 is the escape, followed by
    // eight bits holding the size less 15, hence 00000001 for 16 bytes.
    const extensionCase cases[] = {
        {"none", 0, "0", 0},
        {"6 bits fill one byte exactly", 6, "1 0001", 1},
        {"14 bytes", 110, "1 1110", 14},
        {"15 bytes take the escape", 118, "1 1111 00000000", 15},
        {"16 bytes", 126, "1 1111 00000001", 16},
    };
    const uint8_t psBytes[16] = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x7E, 0x12, 0x34,
                                 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xC3};
    // One stage serves all the cases, so each case must leave its payload empty or the next would
    // start with leftover bits.
    psEncoderOwner owner;
    ASSERT_EQ(nullptr, psOpen(&owner, 44100, 64, 32, 0, 1, 1));
    psEncoder* ps = owner.get();
    for (const extensionCase& c : cases) {
        // The parameter bits wait in the stage's payload, as the coder leaves them.
        for (int32_t i = 0; i < c.psBits; ++i) bitBufWriteBits(ps->payload.get(), (psBytes[i / 8] >> (7 - i % 8)) & 1u, 1);
        EXPECT_EQ(c.bytes, sbrExtensionBytes(c.psBits)) << c.what;
        EXPECT_EQ(8 * c.bytes + static_cast<int32_t>(strip(c.prefix).size()), sbrWriteExtension(ps, c.psBits, nullptr))
            << c.what << ": counting";
        // Counting runs before writing, so it must not consume the parameter bits that the real
        // write below still needs.
        EXPECT_EQ(c.psBits, bitBufGetBitCount(ps->payload.get())) << c.what << ": counting leaves the bits";
        bitBufOwner b(bitBufCreate(512));
        const int32_t n = sbrWriteExtension(ps, c.psBits, b.get());
        const std::string written = text(drainBits(b.get()));
        std::string expected = strip(c.prefix);
        if (c.bytes > 0) {
            std::string payload = "00";
            for (int32_t i = 0; i < c.psBits; ++i) payload += static_cast<char>('0' + ((psBytes[i / 8] >> (7 - i % 8)) & 1));
            // The size is in whole bytes and the tail would be zero bits. In these cases psBits +
            // 2 is already a multiple of 8, so nothing is added here.
            payload.resize(static_cast<std::size_t>(8 * c.bytes), '0');
            expected += payload;
        }
        EXPECT_EQ(expected, written) << c.what;
        EXPECT_EQ(static_cast<int32_t>(written.size()), n) << c.what;
        EXPECT_EQ(0, bitBufGetBitCount(ps->payload.get())) << c.what << ": the bits moved";
    }
    EXPECT_EQ(1, sbrWriteExtension(nullptr, 6, nullptr)) << "no stage, no extension";
}

// A channel's data built by hand: one FIXFIX envelope at high resolution (so 1.5 dB
// tables), three noise bands.
void fillChannel(sbrChannel* channel, const sbrGridParams* grid, int32_t df) {
    sbrChannelData* d = &channel->data;
    // A failed ASSERT returns from this helper only; the calling test carries on with a partly
    // filled channel.
    ASSERT_EQ(nullptr, sbrCodeTablesInit(d, channel->envelopeCoder.get(), channel->noiseCoder.get(), 0, 1));
    // Only the pointer is kept, so the caller's grid must outlive every count or write of this
    // channel.
    d->grid = grid;
    d->fixedFreqRes = 1;
    d->envelopes = 1;
    d->envelopeBands[0] = 16;
    d->dfEnvelope[0] = df;
    d->dfNoise[0] = df;
    for (int32_t b = 0; b < 16; ++b) d->envelope[0][b] = 0;
    // In the frequency direction the first value is absolute, 20 sent in seven bits as 0010100,
    // and the rest are differences. In the time direction all sixteen are differences, so the
    // first is a small step.
    d->envelope[0][0] = df ? 1 : 20;
    d->envelope[0][1] = df ? 0 : 1;
    d->envelope[0][15] = -1;
    d->noiseBandCount = 3;
    // The same split applies to noise: 6 is an absolute start in five bits, 00110, while the time
    // direction holds the differences 0, 1, -1.
    const int32_t noise[3] = {df ? 0 : 6, df ? 1 : 0, df ? -1 : 1};
    for (int32_t i = 0; i < 3; ++i) d->noise[i] = noise[i];
    d->invfMode[0] = 1;
    d->invfMode[1] = 2;
    d->invfMode[2] = 3;
    d->sinePresent = 1;
    d->sineBands = 16;
    for (int32_t& f : d->sineFlags) f = 0;
    d->sineFlags[3] = 1;
    d->coupling = 0;
}

TEST(SbrWriter, SingleChannelElementGoldenBits) {
    sbrGridParams grid{};
    grid.borderSlots = 16;
    grid.frameClass = SBR_FIXFIX;
    grid.fixEnvelopes = 1;
    struct elementCase {
        const char* what;
        int32_t df, header;
        std::string bits;
    };
    // After the directions 0 0 and the inverse filtering modes 01 10 11 come sixteen envelope
    // values: 20, then 1 as 100, thirteen zeros as 00 each, and -1 as 01. The sinusoid part is a
    // presence bit and sixteen flags with the fourth set.
    const std::string frequency = "0 1  00 00 1  0 0  01 10 11  0010100 100" + repeat("00", 13) +
                                  "01  00110 0 110  1 0001000000000000  0";
    // The time direction uses other noise codes: 1 is 10 here but 110 in the frequency direction.
    const std::string time = "0 1  00 00 1  1 1  01 10 11  100" + repeat("00", 14) + "01  0 10 110  1 0001000000000000  0";
    const elementCase cases[] = {
        {"frequency direction, no header", 0, 0, "0 " + frequency},
        {"time direction, no header", 1, 0, "0 " + time},
    };
    for (const elementCase& c : cases) {
        // A new rig for each case keeps coder state and buffered bits from reaching the next one.
        sbrRig rig(1, 0);
        ASSERT_EQ(nullptr, rig.result);
        rig.enc->bitstreamState->sendHeader = c.header;
        fillChannel(rig.enc->channel[0].get(), &grid, c.df);
        const int32_t n = sbrWriteSce(rig.enc.get(), &rig.payload, 0);
        const std::string written = text(drainBits(rig.core.get()));
        EXPECT_EQ(strip(c.bits), written) << c.what;
        EXPECT_EQ(static_cast<int32_t>(written.size()), n);
        EXPECT_EQ(1, rig.payload.headerBits) << "the header flag alone";
        // The returned total covers header and data together, so the data share is everything but
        // the single header flag.
        EXPECT_EQ(n - 1, rig.payload.dataBitsCore);
        EXPECT_EQ(0, rig.payload.dataBitsEnhanced);
    }
}

TEST(SbrWriter, CountOnlyLeavesTheBuffersAlone) {
    sbrRig rig(2, SBR_INDEPENDENT);
    ASSERT_EQ(nullptr, rig.result);
    sbrGridParams grid{};
    grid.borderSlots = 16;
    grid.frameClass = SBR_FIXFIX;
    grid.fixEnvelopes = 1;
    // The loop index doubles as the direction: channel 0 is coded over frequency, channel 1 over
    // time.
    for (int32_t c = 0; c < 2; ++c) fillChannel(rig.enc->channel[c].get(), &grid, c);
    for (int32_t coupled = 0; coupled < 2; ++coupled) {
        // The coupling state lives both in the encoder and in the second channel's data, and the
        // two are switched together.
        rig.enc->couplingNow = coupled;
        rig.enc->channel[1]->data.coupling = coupled;
        // Three bits already in the buffer make a reset or a stray write during counting visible
        // in the bit count.
        bitBufWriteBits(rig.core.get(), 0x5, 3);
        const int32_t before = bitBufGetBitCount(rig.core.get());
        const int32_t counted = sbrCountCpeBits(rig.enc.get(), &rig.payload, 0);
        EXPECT_EQ(rig.core.get(), rig.payload.coreBuffer);
        EXPECT_EQ(rig.enhanced.get(), rig.payload.enhancedBuffer);
        EXPECT_EQ(before, bitBufGetBitCount(rig.core.get()));
        // This buffer is never drained, so on the second round the check also shows that the first
        // real write put nothing into it.
        EXPECT_EQ(0, bitBufGetBitCount(rig.enhanced.get()));
        const int32_t written = sbrWriteCpe(rig.enc.get(), &rig.payload, 0);
        EXPECT_EQ(counted, written);
        EXPECT_EQ(before + written, bitBufGetBitCount(rig.core.get()));
        drainBits(rig.core.get());
    }
}

TEST(SbrWriter, SplitPairKeepsTheSingleElementLayoutInTheCoreStream) {
    sbrGridParams grid{};
    grid.borderSlots = 16;
    grid.frameClass = SBR_FIXFIX;
    grid.fixEnvelopes = 1;
    for (int32_t header = 0; header < 2; ++header) {
        sbrRig mono(1, 0);
        sbrRig split(2, SBR_COUPLED, 1);
        ASSERT_EQ(nullptr, mono.result);
        ASSERT_EQ(nullptr, split.result);
        ASSERT_EQ(1, split.enc->settings->splitStreams);
        mono.enc->bitstreamState->sendHeader = split.enc->bitstreamState->sendHeader = header;
        fillChannel(mono.enc->channel[0].get(), &grid, 0);
        fillChannel(split.enc->channel[0].get(), &grid, 0);
        fillChannel(split.enc->channel[1].get(), &grid, 1);
        sbrChannelData* balance = &split.enc->channel[1]->data;
        // This must follow fillChannel, which sets coupling back to 0.
        balance->coupling = 1;
        // Moving the sinusoid from band 3 to band 9 makes the channels differ, so writing channel
        // 0's flags twice would be noticed.
        balance->sineFlags[3] = 0;
        balance->sineFlags[9] = 1;
        split.enc->couplingNow = 1;
        sbrWriteSce(mono.enc.get(), &mono.payload, 0);
        const int32_t n = sbrWriteCpe(split.enc.get(), &split.payload, 0);
        const std::vector<uint8_t> core = drainBits(split.core.get());
        const std::vector<uint8_t> enhanced = drainBits(split.enhanced.get());
        // Channel 0 was filled exactly like the mono channel, so the core stream must match it bit
        // for bit, with or without a header.
        EXPECT_EQ(text(drainBits(mono.core.get())), text(core));
        EXPECT_EQ(n, static_cast<int32_t>(core.size() + enhanced.size()));
        EXPECT_EQ(split.payload.dataBitsEnhanced, static_cast<int32_t>(enhanced.size()));
        // Channel 1 in the enhanced stream: directions, envelope and noise in the balance
        // tables, sinusoids.
        const std::string expected = "1 1  10" + repeat("0", 14) + "110  0 110 10  1 0000000001000000";
        // In the balance tables a zero envelope step costs one bit instead of two, and the codes
        // for 1 and -1 differ between envelope (10, 110) and noise (110, 10). The whole string is
        // 44 bits.
        EXPECT_EQ(strip(expected), text(enhanced));

        parsedSbrHeader parsedHeader;
        const sbrBandTables& t = split.enc->settings->bands;
        const sbrParseBands bands{t.lowBands, t.highBands, t.noiseBandCount};
        // The core stream has to be parsed first: it fills the header and the payload that the
        // balance data, which carries no grid of its own, is then read against.
        parsedSbrPayload p = parseSbrCoupledSce(core, bands, &parsedHeader);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(header == 1, p.headerPresent);
        ASSERT_TRUE(parseSbrBalanceData(enhanced, bands, parsedHeader, &p));
        EXPECT_EQ(1, p.channels[1].sineFlags[9]);
        EXPECT_EQ(1, p.channels[1].envelope[0]);
        EXPECT_EQ(-1, p.channels[1].envelope[15]);
    }
}

}  // namespace
