// The decoder's SBR payload parser against the encoder's writer: channel data filled by
// hand for every grid class, both amplitude resolutions and every element form are written,
// parsed back and compared field by field.
#include "decoder/sbr/sbrPayloads.h"
#include "encoder/ps/psEncoder.h"
#include "encoder/sbr/sbrWriter.h"
#include "sbrRig.h"
#include "tests/decoder/sbrStreamFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One grid in two forms: what the encoder is given to write, and what the decoder must make of it.
// The initialiser lists in gridCases() follow this field order, so a new field has to be added in
// both places.
struct gridCase {
    const char* what;
    sbrGridParams written;
    // FIXFIX sends one resolution for the whole frame, taken from here. The variable classes have
    // a resolution per envelope in the written grid and leave this at 0.
    int32_t fixedFreqRes;
    // What the decoder must read: envelope borders, resolutions, transient, noise borders.
    int32_t envelopes;
    // Five envelopes at most need six borders; a row uses envelopes + 1 of them and the rest stay
    // zero.
    int32_t borders[6];
    int32_t freqRes[5];
    int32_t transient;
    int32_t noiseEnvelopes;
    int32_t noiseBorders[3];
};

sbrGridParams gridOf(int32_t cls) {
    sbrGridParams g{};
    g.borderSlots = 16;
    g.frameClass = cls;
    return g;
}

std::vector<gridCase> gridCases() {
    std::vector<gridCase> cases;
    gridCase c{};
    // Assigning a full list resets every field of c, so settings made for one case do not leak
    // into the next. A transient of -1 means there is none.
    c = {"FIXFIX, one envelope", gridOf(SBR_FIXFIX), 1, 1, {0, 16}, {1}, -1, 1, {0, 16}};
    c.written.fixEnvelopes = 1;
    cases.push_back(c);
    c = {"FIXFIX, two envelopes, low resolution", gridOf(SBR_FIXFIX), 0, 2, {0, 8, 16}, {0, 0}, -1, 2, {0, 8, 16}};
    c.written.fixEnvelopes = 2;
    cases.push_back(c);
    c = {"FIXFIX, four envelopes", gridOf(SBR_FIXFIX), 1, 4, {0, 4, 8, 12, 16}, {1, 1, 1, 1}, -1, 2, {0, 8, 16}};
    c.written.fixEnvelopes = 4;
    cases.push_back(c);
    // Relative borders count backwards from the trailing border: 18 - 4 = 14, then 14 - 2 = 12.
    // The pointer counts from the end too, so 3 envelopes and pointer 1 put the transient at 3 + 1
    // - 1 = 3.
    c = {"FIXVAR", gridOf(SBR_FIXVAR), 0, 3, {0, 12, 14, 18}, {1, 0, 1}, 3, 2, {0, 14, 18}};
    c.written.absBorder = 18;
    c.written.numRel = 2;
    c.written.relBorders[0] = 4;
    c.written.relBorders[1] = 2;
    c.written.pointer = 1;
    c.written.freqRes[0] = 1;
    c.written.freqRes[2] = 1;
    cases.push_back(c);
    // Here the borders count forwards from the leading one, 2 + 6 = 8, and the frame end stays at
    // 16. The pointer also runs forwards, so 2 means envelope 1.
    c = {"VARFIX", gridOf(SBR_VARFIX), 0, 2, {2, 8, 16}, {0, 1}, 1, 2, {2, 8, 16}};
    c.written.absBorder = 2;
    c.written.numRel = 1;
    c.written.relBorders[0] = 6;
    c.written.pointer = 2;
    c.written.freqRes[1] = 1;
    cases.push_back(c);
    // Both ends move: 1 + 4 = 5 from the front, 17 - 2 = 15 and 15 - 4 = 11 from the back, which
    // gives 1 + 2 + 1 = 4 envelopes. The pointer counts from the end as in FIXVAR: 4 + 1 - 2 = 3.
    c = {"VARVAR", gridOf(SBR_VARVAR), 0, 4, {1, 5, 11, 15, 17}, {1, 0, 1, 1}, 3, 2, {1, 15, 17}};
    c.written.leadBorder = 1;
    c.written.trailBorder = 17;
    c.written.numRelLead = 1;
    c.written.numRelTrail = 2;
    c.written.relLead[0] = 4;
    c.written.relTrail[0] = 2;
    c.written.relTrail[1] = 4;
    c.written.pointer = 2;
    c.written.freqResVv[0] = 1;
    c.written.freqResVv[2] = 1;
    c.written.freqResVv[3] = 1;
    cases.push_back(c);
    return cases;
}

struct bandCounts {
    int32_t low, high, noise;
};

// The counts come from the opened encoder and are passed on to the decoder's records. If the two
// sides disagreed, the parser would read a different number of values and lose its place in the
// bits.
bandCounts bandsOf(const sbrRig& rig) {
    const sbrBandTables& t = rig.enc->settings->bands;
    return {t.lowBands, t.highBands, t.noiseBandCount};
}

// Random symbols within each table's range for one channel on the case's grid.
void fillChannel(sbrChannel* channel, const gridCase& g, int32_t ampRes, bool balance, const bandCounts& bands,
                 std::mt19937& random) {
    sbrChannelData* d = &channel->data;
    // The parser reads a single FIXFIX envelope at 1.5 dB whatever the header says, so the code
    // tables must be set up for resolution 0 in that case or the written codes would not match.
    const bool oneFixed = g.written.frameClass == SBR_FIXFIX && g.envelopes == 1;
    // A failed ASSERT leaves this function only; the calling test goes on.
    ASSERT_EQ(nullptr, sbrCodeTablesInit(d, channel->envelopeCoder.get(), channel->noiseCoder.get(),
                                         oneFixed ? 0 : ampRes, 1));
    // The channel keeps a pointer to the case's grid, so the case has to outlive the write.
    d->grid = &g.written;
    d->fixedFreqRes = g.fixedFreqRes;
    d->envelopes = g.envelopes;
    d->noiseBandCount = bands.noise;
    // The balance tables sit two slots behind the level tables, for both the time and the
    // frequency direction.
    const int32_t tableOffset = balance ? 2 : 0;
    // The generator is captured by reference, so successive draws move through one seeded sequence
    // and a run can be repeated with the same standard library.
    auto pick = [&random](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
    for (int32_t e = 0; e < g.envelopes; ++e) {
        d->envelopeBands[e] = g.freqRes[e] ? bands.high : bands.low;
        d->dfEnvelope[e] = pick(0, 1);
        const int32_t slot = (d->dfEnvelope[e] ? SBR_TABLE_TIME : SBR_TABLE_FREQ) + tableOffset;
        const int32_t lav = d->envelopeTables[slot]->lav;
        const int32_t startBits = balance ? d->balanceStartBits : d->levelStartBits;
        // Symbols stay within the range of the table picked for this envelope's direction, because
        // a larger one would have no code word.
        for (int32_t b = 0; b < d->envelopeBands[e]; ++b) d->envelope[e][b] = pick(-lav, lav);
        // In the frequency direction the first band is an unsigned start value of fixed width, not
        // a delta, so it replaces the symbol drawn above. With 6 start bits it lies in 0 to 63.
        if (!d->dfEnvelope[e]) d->envelope[e][0] = pick(0, (1 << startBits) - 1);
    }
    for (int32_t q = 0; q < g.noiseEnvelopes; ++q) {
        d->dfNoise[q] = pick(0, 1);
        const int32_t slot = (d->dfNoise[q] ? SBR_TABLE_TIME : SBR_TABLE_FREQ) + tableOffset;
        const int32_t lav = d->noiseTables[slot]->lav;
        const int32_t startBits = balance ? d->noiseBalanceStartBits : d->noiseLevelStartBits;
        // Noise values lie in one flat array, with row q starting at q * bands.noise, unlike the
        // envelope rows.
        for (int32_t b = 0; b < bands.noise; ++b) d->noise[q * bands.noise + b] = pick(-lav, lav);
        if (!d->dfNoise[q]) d->noise[q * bands.noise] = pick(0, (1 << startBits) - 1);
    }
    for (int32_t i = 0; i < bands.noise; ++i) d->invfMode[i] = pick(0, 3);
    d->sinePresent = pick(0, 1);
    d->sineBands = bands.high;
    // The flags are cleared past the channel's band count as well, since expectChannel compares
    // all SBR_HIGH_BANDS_MAX of them. Without sinePresent they must stay zero, because the decoder
    // then reports no harmonics.
    for (int32_t& f : d->sineFlags) f = 0;
    for (int32_t b = 0; b < bands.high; ++b) d->sineFlags[b] = d->sinePresent ? pick(0, 1) : 0;
    d->coupling = balance ? 1 : 0;
}

// A stream of the extension type 13 and these payload bits, byte-padded, as the engine
// holds it at the fill element.
std::vector<uint8_t> streamOf(const std::vector<uint8_t>& bits) {
    // The input holds one bit per element. Four bits are added for the type and seven for rounding
    // up: 17 bits give (17 + 4 + 7) / 8 = 3 bytes.
    std::vector<uint8_t> bytes((bits.size() + 4 + 7) / 8, 0);
    bytes[0] = 0xD0;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const std::size_t at = i + 4;
        // The first payload bit lands on 0x08 of byte 0, right behind the type nibble. Elements
        // must be 0 or 1, since a larger value would spill into neighbouring bits.
        bytes[at / 8] = static_cast<uint8_t>(bytes[at / 8] | (bits[i] << (7 - at % 8)));
    }
    return bytes;
}

// Channel records and processors whose resets always succeed.
class recordingTarget final : public SbrPayloadTarget {
public:
    // ampRes: that of the header received earlier.
    recordingTarget(const bandCounts& bands, int32_t ampRes) {
        // resetChannel() below merely records its call and derives nothing from a header, so the
        // band counts must be in place before parsing.
        for (SbrFrameData& d : data) {
            d.header.bs_amp_res = ampRes;
            d.lowBands = bands.low;
            d.highBands = bands.high;
            d.noiseBands = bands.noise;
            d.invfBands = bands.noise;
        }
    }
    SbrFrameData& frameData(int32_t channel) override { return data[channel]; }
    int32_t& headerState(int32_t channel) override { return states[channel]; }
    bool resetChannel(int32_t channel) override {
        resets.push_back(channel);
        return true;
    }
    bool channelInitialised(int32_t) override { return true; }
    PsDataReader* psReader() override { return ps; }
    bool stereoEnhancement() override { return enhancementMode; }

    SbrFrameData data[CHANNELS];
    // Starting as valid lets payloads without a header be parsed; a test that sends one sets the
    // states back first.
    int32_t states[CHANNELS] = {SBR_HEADER_VALID, SBR_HEADER_VALID};
    std::vector<int32_t> resets;
    PsDataReader* ps = nullptr;
    bool enhancementMode = false;
};

int32_t parse(recordingTarget& target, const std::vector<uint8_t>& bits, int32_t elementType) {
    return collectAndParse(target, streamOf(bits), elementType);
}

void expectChannel(const sbrChannelData& written, const SbrFrameData& read, const gridCase& g, int32_t coupling,
                   const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(g.envelopes, read.grid.envelopes);
    EXPECT_EQ(g.written.frameClass, read.frameClass);
    for (int32_t i = 0; i <= g.envelopes; ++i) EXPECT_EQ(g.borders[i], read.grid.borders[i]) << "border " << i;
    for (int32_t i = 0; i < g.envelopes; ++i) EXPECT_EQ(g.freqRes[i], read.grid.freqRes[i]) << "resolution " << i;
    EXPECT_EQ(g.transient, read.grid.transientEnvelope);
    ASSERT_EQ(g.noiseEnvelopes, read.grid.noiseEnvelopes);
    for (int32_t i = 0; i <= g.noiseEnvelopes; ++i) EXPECT_EQ(g.noiseBorders[i], read.grid.noiseBorders[i]);
    EXPECT_EQ(coupling, read.coupling);
    // The parser stores the symbols as they were sent, without adding up the deltas, but doubles
    // those of a balance channel (coupling 2).
    const int32_t scale = coupling == 2 ? 2 : 1;
    // The decoder packs the envelopes one after another without gaps, although their band counts
    // can differ, while the encoder keeps a row for each. A running index maps one onto the other
    // and must end at totalValues.
    int32_t at = 0;
    for (int32_t e = 0; e < g.envelopes; ++e) {
        EXPECT_EQ(written.dfEnvelope[e], read.dfEnvelope[e]) << "envelope " << e;
        for (int32_t b = 0; b < written.envelopeBands[e]; ++b, ++at)
            ASSERT_EQ(static_cast<float>(scale * written.envelope[e][b]), read.envelope[at]) << e << "/" << b;
    }
    EXPECT_EQ(at, read.totalValues);
    for (int32_t q = 0; q < g.noiseEnvelopes; ++q) {
        EXPECT_EQ(written.dfNoise[q], read.dfNoise[q]);
        for (int32_t b = 0; b < written.noiseBandCount; ++b)
            ASSERT_EQ(static_cast<float>(scale * written.noise[q * written.noiseBandCount + b]),
                      read.noise[q * written.noiseBandCount + b]);
    }
    for (int32_t b = 0; b < written.noiseBandCount; ++b) EXPECT_EQ(written.invfMode[b], read.invfMode[b]);
    // Compared up to the maximum rather than the band count, so a stray flag above the used bands
    // is noticed too.
    for (int32_t b = 0; b < SBR_HIGH_BANDS_MAX; ++b) EXPECT_EQ(written.sineFlags[b], read.addHarmonic[b]) << b;
}

TEST(SbrPayloadRoundTrip, SingleElementOfEveryGridResolutionAndHeaderForm) {
    std::mt19937 random(29);
    for (const gridCase& g : gridCases()) {
        for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
            for (int32_t header = 0; header < 2; ++header) {
                const std::string what = std::string(g.what) + ", amp res " + std::to_string(ampRes) +
                                         (header ? ", with header" : "");
                sbrRig rig(1, 0, 0, ampRes);
                ASSERT_EQ(nullptr, rig.result);
                const bandCounts bands = bandsOf(rig);
                rig.enc->bitstreamState->sendHeader = header;
                fillChannel(rig.enc->channel[0].get(), g, ampRes, false, bands, random);
                sbrWriteSce(rig.enc.get(), &rig.payload, 0);
                recordingTarget target(bands, ampRes);
                // Starting without any header means the parse can succeed only through the one in
                // this payload.
                if (header) target.states[0] = target.states[1] = SBR_HEADER_NEVER;
                ASSERT_EQ(SBR_PARSE_OK, parse(target, drainBits(rig.core.get()), SBR_ELEMENT_SCE)) << what;
                const sbrChannelData& written = rig.enc->channel[0]->data;
                // A single element is read as the first half of a coupled pair, so the decoder
                // reports coupling 1 although the encoder's channel data has 0. The second record
                // gets coupling 2 along with copies of the grid and the inverse filtering modes,
                // as checked below.
                expectChannel(written, target.data[0], g, 1, what);
                const bool oneFixed = g.written.frameClass == SBR_FIXFIX && g.envelopes == 1;
                EXPECT_EQ(oneFixed ? 0 : ampRes, target.data[0].ampRes) << what << ": 1.5 dB for one fixed envelope";
                EXPECT_EQ(2, target.data[1].coupling) << what;
                EXPECT_EQ(g.borders[g.envelopes], target.data[1].grid.borders[g.envelopes]) << what << ": grid copied";
                for (int32_t b = 0; b < bands.noise; ++b) EXPECT_EQ(written.invfMode[b], target.data[1].invfMode[b]);
                if (!header) continue;
                const sbrHeaderData& h = *rig.enc->header;
                // The one header sent must reach both channel records, although the element
                // carries a single channel.
                for (const SbrFrameData& d : target.data) {
                    const int32_t read[] = {d.header.bs_amp_res,       d.header.bs_start_freq,
                                            d.header.bs_stop_freq,     d.header.bs_xover_band,
                                            d.header.bs_freq_scale,    d.header.bs_alter_scale,
                                            d.header.bs_noise_bands,   d.header.bs_limiter_bands,
                                            d.header.bs_limiter_gains, d.header.bs_interpol_freq,
                                            d.header.bs_smoothing_mode};
                    // Fields left out of the header take the decoder's defaults.
                    const int32_t sent[] = {h.ampRes,
                                            h.startFreq,
                                            h.stopFreq,
                                            h.xoverBand,
                                            h.headerExtra1 ? h.freqScale : 2,
                                            h.headerExtra1 ? h.alterScale : 1,
                                            h.headerExtra1 ? h.noiseBands : 2,
                                            h.headerExtra2 ? h.limiterBands : 2,
                                            h.headerExtra2 ? h.limiterGains : 2,
                                            h.headerExtra2 ? h.interpolFreq : 1,
                                            h.headerExtra2 ? h.smoothingMode : 1};
                    for (std::size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(sent[i], read[i]) << what << " field " << i;
                    EXPECT_EQ(1, d.header.reset) << what;
                }
                EXPECT_EQ(SBR_HEADER_VALID, target.states[0]);
                // Each channel is reset once, the first before the second, even for a single
                // element.
                EXPECT_EQ((std::vector<int32_t>{0, 1}), target.resets) << what;
            }
        }
    }
}

TEST(SbrPayloadRoundTrip, CoupledIndependentAndSplitPairs) {
    struct pairForm {
        const char* what;
        int32_t stereoMode, split, ampRes;
    };
    const pairForm forms[] = {
        {"coupled", SBR_COUPLED, 0, 1},
        {"independent", SBR_INDEPENDENT, 0, 1},
        {"coupled, balance in the enhanced stream", SBR_COUPLED, 1, 0},
    };
    std::mt19937 random(30);
    const std::vector<gridCase> grids = gridCases();
    for (const pairForm& form : forms) {
        for (std::size_t i = 0; i < grids.size(); ++i) {
            const bool coupled = form.stereoMode == SBR_COUPLED;
            const gridCase& g = grids[i];
            // A coupled pair shares one grid. Independent channels get grids three places apart,
            // which pairs each FIXFIX case with a variable one: 0 with 3, 1 with 4, 2 with 5, and
            // the reverse.
            const gridCase& other = coupled ? g : grids[(i + 3) % grids.size()];
            const std::string what = std::string(form.what) + ", " + g.what;
            sbrRig rig(2, form.stereoMode, form.split, form.ampRes);
            ASSERT_EQ(nullptr, rig.result);
            ASSERT_EQ(form.split, rig.enc->settings->splitStreams);
            const bandCounts bands = bandsOf(rig);
            rig.enc->couplingNow = coupled ? 1 : 0;
            sbrChannelData& left = rig.enc->channel[0]->data;
            sbrChannelData& right = rig.enc->channel[1]->data;
            fillChannel(rig.enc->channel[0].get(), g, form.ampRes, false, bands, random);
            fillChannel(rig.enc->channel[1].get(), other, form.ampRes, coupled, bands, random);
            // A coupled pair has one set of inverse filtering modes, which the decoder gives to
            // both channels. The right channel's own random modes are therefore overwritten, after
            // both fills and before the comparison.
            if (coupled) std::copy(std::begin(left.invfMode), std::end(left.invfMode), right.invfMode);
            sbrWriteCpe(rig.enc.get(), &rig.payload, 0);
            recordingTarget target(bands, form.ampRes);
            if (form.split) {
                // The core stream goes first, as a single element. The enhanced stream is then
                // parsed into the same target with enhancementMode set, so the first channel's
                // result is still there when both channels are compared.
                ASSERT_EQ(SBR_PARSE_OK, parse(target, drainBits(rig.core.get()), SBR_ELEMENT_SCE)) << what;
                target.enhancementMode = true;
                ASSERT_EQ(SBR_PARSE_OK, parse(target, drainBits(rig.enhanced.get()), SBR_ELEMENT_CPE)) << what;
            } else {
                ASSERT_EQ(SBR_PARSE_OK, parse(target, drainBits(rig.core.get()), SBR_ELEMENT_CPE)) << what;
            }
            expectChannel(left, target.data[0], g, coupled ? 1 : 0, what + ", first channel");
            expectChannel(right, target.data[1], other, coupled ? 2 : 0, what + ", second channel");
        }
    }
}

// Keeps the parametric stereo bits it is handed.
class psRecorder final : public PsDataReader {
public:
    // Takes exactly the number of bits it is told, one at a time, so the test can check both their
    // values and how many were handed over.
    void readPsData(CSbrBitReader& reader, int32_t bits) override {
        for (int32_t i = 0; i < bits; ++i) got.push_back(static_cast<uint8_t>(reader.getBits(1)));
    }
    std::vector<uint8_t> got;
};

TEST(SbrPayloadRoundTrip, ParametricStereoExtension) {
    std::mt19937 random(31);
    psEncoderOwner owner;
    ASSERT_EQ(nullptr, psOpen(&owner, 44100, 64, 32, 0, 1, 1));
    psEncoder* ps = owner.get();
    // The two-bit id comes before the parameters and the extension fills whole bytes: 6 + 2 and
    // 118 + 2 bits fit exactly, while 61 + 2 leaves one bit of padding and 300 + 2 leaves two.
    for (const int32_t psBits : {6, 61, 118, 300}) {
        std::vector<uint8_t> sent;
        for (int32_t i = 0; i < psBits; ++i) {
            sent.push_back(static_cast<uint8_t>(random() & 1u));
            bitBufWriteBits(ps->payload.get(), sent.back(), 1);
        }
        bitBufOwner b(bitBufCreate(4096));
        const int32_t n = sbrWriteExtension(ps, psBits, b.get());
        const std::vector<uint8_t> bits = drainBits(b.get());
        // streamOf puts the type 13 in the first nibble, where a collected payload has zeros. That
        // makes no difference here, since the reader skips those four bits, but bitCount has to
        // include them.
        const SbrPayload p = [&bits] {
            SbrPayload entry;
            const std::vector<uint8_t> bytes = streamOf(bits);
            std::copy(bytes.begin(), bytes.end(), entry.bytes);
            entry.bitCount = static_cast<int32_t>(bits.size()) + 4;
            return entry;
        }();
        for (const bool withReader : {true, false}) {
            SbrFrameData first;
            SbrFrameData second;
            psRecorder recorder;
            CSbrBitReader r;
            r.init(p.bytes, p.bitCount);
            r.getBits(4);
            ASSERT_EQ(1, readSbrExtendedData(r, withReader ? &recorder : nullptr, &first, nullptr));
            if (withReader) {
                // The reader is handed the declared bits after the id: the parameters and their padding.
                ASSERT_EQ(8 * sbrExtensionBytes(psBits) - 2, static_cast<int32_t>(recorder.got.size())) << psBits;
                EXPECT_EQ(sent, std::vector<uint8_t>(recorder.got.begin(), recorder.got.begin() + psBits)) << psBits;
                EXPECT_EQ(SBR_MODE_PARAMETRIC, first.header.channelMode);
                EXPECT_EQ(0, first.header.frameError);
            } else {
                EXPECT_EQ(1, first.header.frameError) << "parametric stereo where none is allowed";
                EXPECT_EQ(0, second.header.frameError);
            }
            // With or without a parametric stereo reader the whole extension is consumed, so
            // whatever follows would be read from the right place. The 4 is the skipped nibble.
            EXPECT_EQ(n + 4, r.bitsRead()) << psBits;
        }
    }
}

}  // namespace
