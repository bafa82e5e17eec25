// Whole SBR elements through the signal set: every payload reads back with the decoder's
// syntax, its grids pass the decoder's check, the decoded envelope and noise values equal
// the encoder's and stay in the decoder's ranges, and the reported bits are the bits
// written. Also the switched-stereo decision.
#include "encoder/sbr/sbrElementCoding.h"
#include "encoder/sbr/sbrEnvelope.h"
#include "sbrPayloadParser.h"
#include "sbrRig.h"
#include "sbrSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Samples per channel in one encoder call; a pair's input is interleaved and so holds twice as
// many values.
constexpr int32_t FRAME = 2048;

// The decoder's reconstruction of one channel's values from the symbols, with its memory.
struct decodedChannel {
    int32_t coupling = 0;          // of the previous frame: 0 none, 1 level, 2 balance
    int32_t previous[48] = {};     // last envelope, per high-resolution band
    // The previous frame's last noise envelope, the reference for differences in time.
    int32_t previousNoise[5] = {};
    // Indexed by envelope, then by band in that envelope's own resolution, so the same second
    // index can mean different frequencies in two envelopes.
    int32_t envelope[5][48] = {};
    // Noise envelopes packed without gaps: band i of envelope q sits at q * noiseBands + i, so two
    // envelopes of five bands fill the array.
    int32_t noise[10] = {};
};

// The decoder's memory when a channel changes between independent, level and balance: a
// former balance channel continues from the level channel's memory.
void remapMemory(const parsedSbrChannel& c, const sbrBandTables& t, const decodedChannel& other, decodedChannel* d) {
    // With the coupling unchanged, the memory already holds the kind of value the new symbols
    // refer to.
    if (c.coupling == d->coupling) return;
    for (int32_t j = 0; j < t.highBands; ++j) {
        if (d->coupling == 2) {
            d->previous[j] = other.previous[j];
        } else if (c.coupling == 1) {
            // The new level starts from the mean of both channels, with integer division: 20 and
            // 23 give 21. The caller handles channel 0 first, so channel 1's memory is still that
            // of the previous frame here.
            d->previous[j] = (other.previous[j] + d->previous[j]) / 2;
        } else if (c.coupling == 2) {
            // The old levels say nothing about a balance, so the memory starts from one constant
            // in every band.
            d->previous[j] = 12;
        }
    }
}

// Turns the transmitted differences back into absolute values, envelopes first and then noise, and
// leaves the last of each as memory for the next frame. It must run after remapMemory, which needs
// the old coupling state that this function overwrites at once.
void decodeChannel(const parsedSbrChannel& c, const sbrBandTables& t, int32_t noiseBands, decodedChannel* d) {
    d->coupling = c.coupling;
    // Balance symbols count in steps of two: a symbol of 3 moves the value by 6.
    const int32_t scale = c.coupling == 2 ? 2 : 1;
    // Runs on across the envelopes, because the parser delivers their symbols in one flat list.
    std::size_t next = 0;
    for (int32_t e = 0; e < c.grid.envelopes; ++e) {
        const bool high = c.grid.freqRes[e] == 1;
        const int32_t* table = high ? t.highTable : t.lowTable;
        const int32_t n = high ? t.highBands : t.lowBands;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t symbol = scale * c.envelope[next++];
            // Along time the reference is the memory, which is kept per high-resolution band. A
            // low band therefore looks up the high band that starts at the same border; the search
            // ends only because each low border is also a high border.
            if (c.dfEnvelope[e]) {
                int32_t j = 0;
                while (t.highTable[j] != table[i]) ++j;
                d->envelope[e][i] = d->previous[j] + symbol;
            } else {
                // Along frequency the first symbol is the value itself and the others add to the
                // band below: 20, -2, 3 decode to 20, 18, 21.
                d->envelope[e][i] = i == 0 ? symbol : d->envelope[e][i - 1] + symbol;
            }
        }
        // Spreads the envelope over the high-resolution bands, each taking the value of the band
        // that contains its lower border. A low band covering two high bands writes its value to
        // both, so the next envelope can refer to the memory in either resolution.
        for (int32_t j = 0; j < t.highBands; ++j) {
            int32_t i = 0;
            while (table[i + 1] <= t.highTable[j]) ++i;
            d->previous[j] = d->envelope[e][i];
        }
    }
    for (int32_t q = 0; q < c.grid.noiseEnvelopes; ++q) {
        for (int32_t i = 0; i < noiseBands; ++i) {
            const int32_t symbol = scale * c.noise[static_cast<std::size_t>(q * noiseBands + i)];
            int32_t& v = d->noise[q * noiseBands + i];
            if (c.dfNoise[q]) {
                // The first noise envelope refers to the previous frame, the second to the first
                // one of this frame, which lies at the start of the array.
                v = (q == 0 ? d->previousNoise[i] : d->noise[i]) + symbol;
            } else {
                v = i == 0 ? symbol : d->noise[q * noiseBands + i - 1] + symbol;
            }
        }
    }
    // Only the last noise envelope is remembered: with two envelopes of three bands, these are
    // entries 3 to 5.
    for (int32_t i = 0; i < noiseBands; ++i) d->previousNoise[i] = d->noise[(c.grid.noiseEnvelopes - 1) * noiseBands + i];
}

struct soakCase {
    // Also becomes the name of the test instance, so it may contain only letters, digits and
    // underscores.
    const char* what;
    // With split set, the pair is spread over two bit streams, the balance data going to the
    // second one.
    int32_t channels, stereoMode, split, frames;
};

class SbrElementSoak : public ::testing::TestWithParam<soakCase> {};

// Each frame is encoded, drained, parsed, compared symbol by symbol with the encoder's data and
// then decoded. The parsed header and the decoded channels live across the loop, since a payload
// may come without a header and differences in time refer to the frame before. An error in one
// frame would therefore spread, which is why the checks inside stop the test at once.
TEST_P(SbrElementSoak, EveryPayloadReadsBackInRange) {
    const soakCase& sc = GetParam();
    sbrRig rig(sc.channels, sc.stereoMode, sc.split);
    ASSERT_EQ(nullptr, rig.result);
    const sbrBandTables& tables = rig.enc->settings->bands;
    const sbrParseBands bands{tables.lowBands, tables.highBands, tables.noiseBandCount};
    // The seed depends on the stereo mode, so the coupled and the split case run on the same
    // signals.
    sbrSignalSet signals(1234u + static_cast<uint32_t>(sc.stereoMode));
    parsedSbrHeader header;
    decodedChannel decoded[2];
    int32_t classes[4] = {};
    // This and the counters below record which coding tools the signals reached; they are judged
    // after the loop.
    int32_t coupledFrames = 0;
    int32_t headers = 0;
    int32_t timeCoded = 0;
    int32_t sines = 0;
    int32_t filtered = 0;
    int32_t noiseAbove = 0;
    for (int32_t frame = 0; frame < sc.frames; ++frame) {
        const std::vector<float>& input = signals.nextFrame(sc.channels, FRAME);
        sbrEncEncodeFrame(rig.enc.get(), &rig.payload, input.data());
        // Both streams are emptied after each call, so their sizes are the bits of this frame
        // alone.
        const std::vector<uint8_t> coreBits = drainBits(rig.core.get());
        const std::vector<uint8_t> enhancedBits = drainBits(rig.enhanced.get());
        const std::string where = std::string(sc.what) + " frame " + std::to_string(frame);
        // Header bits are reported apart from the data bits and lie in the core stream, so the
        // enhanced stream is compared with its data bits only.
        ASSERT_EQ(static_cast<int32_t>(coreBits.size()), rig.payload.headerBits + rig.payload.dataBitsCore) << where;
        ASSERT_EQ(static_cast<int32_t>(enhancedBits.size()), rig.payload.dataBitsEnhanced) << where;

        parsedSbrPayload p;
        const bool pairInOneStream = sc.channels == 2 && !sc.split;
        if (pairInOneStream) {
            p = parseSbrCpe(coreBits, bands, &header);
        } else {
            // Mono and the core stream of a split pair share this syntax. For the split pair, the
            // balance data then completes the same payload, and it is read with the header that
            // the core stream delivered.
            p = parseSbrCoupledSce(coreBits, bands, &header);
            if (sc.split) {
                ASSERT_TRUE(parseSbrBalanceData(enhancedBits, bands, header, &p)) << where;
            }
        }
        ASSERT_TRUE(p.ok) << where;
        headers += p.headerPresent ? 1 : 0;
        coupledFrames += rig.enc->couplingNow;
        const int32_t channels = sc.channels;
        // Channel 0 has to come first: when a pair becomes coupled, its new level memory is
        // averaged with channel 1's memory from before this frame.
        for (int32_t c = 0; c < channels; ++c) {
            const sbrChannel* ch = rig.enc->channel[c].get();
            const sbrChannelData& d = ch->data;
            const parsedSbrChannel& pc = p.channels[c];
            // Checked before the grid's counts and its class serve as loop bounds and array index
            // below.
            ASSERT_TRUE(sbrGridPassesCheck(pc.grid)) << where;
            ++classes[pc.grid.frameClass];
            // A coupled pair has one grid for both channels, held by channel 0, so channel 1's
            // parsed grid is compared with that one too.
            const sbrFrameInfo* info =
                (rig.enc->couplingNow ? rig.enc->channel[0] : rig.enc->channel[c])->frameGenerator->info.get();
            ASSERT_EQ(info->envelopes, pc.grid.envelopes) << where;
            // There is one border more than there are envelopes, hence the inclusive bound.
            for (int32_t i = 0; i <= info->envelopes; ++i) ASSERT_EQ(info->borders[i], pc.grid.borders[i]) << where;
            for (int32_t i = 0; i <= info->noiseEnvelopes; ++i)
                ASSERT_EQ(info->noiseBorders[i], pc.grid.noiseBorders[i]) << where;
            std::size_t next = 0;
            for (int32_t e = 0; e < d.envelopes; ++e) {
                ASSERT_EQ(d.dfEnvelope[e], pc.dfEnvelope[e]) << where;
                timeCoded += d.dfEnvelope[e];
                for (int32_t b = 0; b < d.envelopeBands[e]; ++b) ASSERT_EQ(d.envelope[e][b], pc.envelope[next++]) << where;
            }
            // The payload must hold no symbols beyond those the encoder's band counts account for.
            ASSERT_EQ(next, pc.envelope.size()) << where;
            for (int32_t i = 0; i < info->noiseEnvelopes * bands.noiseBands; ++i)
                ASSERT_EQ(d.noise[i], pc.noise[static_cast<std::size_t>(i)]) << where;
            ASSERT_EQ(d.sinePresent, pc.addHarmonic) << where;
            sines += d.sinePresent;
            for (int32_t i = 0; i < bands.noiseBands; ++i) {
                // A coupled pair sends channel 0's levels for both.
                const sbrChannelData& sent = rig.enc->couplingNow ? rig.enc->channel[0]->data : d;
                ASSERT_EQ(sent.invfMode[i], pc.invf[i]) << where;
                filtered += d.invfMode[i] != 0 ? 1 : 0;
            }

            // The memory has to be converted before the new symbols are added to it, and
            // decodeChannel then stores the new coupling state.
            remapMemory(pc, tables, decoded[1 - c], &decoded[c]);
            decodeChannel(pc, tables, bands.noiseBands, &decoded[c]);
            // The upper limit depends on the amplitude resolution, which is taken from the parsed
            // payload as a decoder would.
            const int32_t ceiling = sbrEnvelopeCeiling(pc.ampRes);
            for (int32_t e = 0; e < pc.grid.envelopes; ++e) {
                for (int32_t b = 0; b < d.envelopeBands[e]; ++b) {
                    ASSERT_GE(decoded[c].envelope[e][b], 0) << where;
                    ASSERT_LE(decoded[c].envelope[e][b], ceiling) << where;
                }
            }
            // The decoder's memory is the encoder's: what the next frame's differences refer to.
            for (int32_t j = 0; j < tables.highBands; ++j)
                ASSERT_EQ(ch->envelopeCoder->previous[j], decoded[c].previous[j]) << where << " band " << j;
            for (int32_t i = 0; i < info->noiseEnvelopes * bands.noiseBands; ++i) {
                ASSERT_GE(decoded[c].noise[i], 0) << where;
                ASSERT_LE(decoded[c].noise[i], 30) << where;
                // Counts values above zero, so that the range check cannot pass on zeros alone.
                noiseAbove += decoded[c].noise[i] > 0 ? 1 : 0;
            }
        }
    }
    // The comparisons in the loop would also hold for signals that never use a tool. These
    // expectations demand that headers were repeated and that time differences, sinusoids, inverse
    // filtering and noise values did occur.
    EXPECT_GT(headers, 1);
    EXPECT_GT(timeCoded, 0);
    EXPECT_GT(sines, 0);
    EXPECT_GT(filtered, 0);
    EXPECT_GT(noiseAbove, 0);
    std::printf("%s: %d frames with added sinusoids, %d inverse-filtered bands\n", sc.what, sines, filtered);
    EXPECT_GT(classes[SBR_FIXFIX], 0);
    EXPECT_GT(classes[SBR_FIXVAR] + classes[SBR_VARVAR], 0);
    // Holds for the split case as well, which runs in the same mode.
    if (sc.stereoMode == SBR_COUPLED) {
        EXPECT_EQ(sc.frames, coupledFrames);
    }
    if (sc.stereoMode == SBR_SWITCHED) {
        // The switched mode must have chosen each way at least once.
        EXPECT_GT(coupledFrames, 0);
        EXPECT_LT(coupledFrames, sc.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(SignalSet, SbrElementSoak,
                         ::testing::Values(soakCase{"mono", 1, 0, 0, 2500},
                                           soakCase{"independent", 2, SBR_INDEPENDENT, 0, 1875},
                                           soakCase{"coupled", 2, SBR_COUPLED, 0, 1875},
                                           soakCase{"switched", 2, SBR_SWITCHED, 0, 1875},
                                           soakCase{"split", 2, SBR_COUPLED, 1, 1875}),
                         [](const ::testing::TestParamInfo<soakCase>& i) { return std::string(i.param.what); });

}  // namespace

namespace {

// What the coding of a frame changes in a pair.
struct pairSnapshot {
    // Copies rather than pointers, because the coders are changed in place by each trial.
    sbrCoder envelope[2];
    sbrCoder noise[2];
    sbrChannelData data[2];
    int32_t couplingNow;
};

// Both channels must exist, as their coders are dereferenced without a check.
pairSnapshot snapshot(const sbrEncoder* enc) {
    pairSnapshot s{};
    for (int32_t c = 0; c < 2; ++c) {
        s.envelope[c] = *enc->channel[c]->envelopeCoder;
        s.noise[c] = *enc->channel[c]->noiseCoder;
        s.data[c] = enc->channel[c]->data;
    }
    s.couplingNow = enc->couplingNow;
    return s;
}

// Puts back what snapshot took, so that several codings of one frame can start from the same
// state.
void restore(sbrEncoder* enc, const pairSnapshot& s) {
    for (int32_t c = 0; c < 2; ++c) {
        *enc->channel[c]->envelopeCoder = s.envelope[c];
        *enc->channel[c]->noiseCoder = s.noise[c];
        enc->channel[c]->data = s.data[c];
    }
    enc->couplingNow = s.couplingNow;
}

// Compares the coders whole, but of the channel data only the symbols and the direction flags. The
// arrays are compared over their full size, so entries beyond the bands in use must match too.
bool sameCoders(const pairSnapshot& a, const pairSnapshot& b) {
    for (int32_t c = 0; c < 2; ++c) {
        if (std::memcmp(&a.envelope[c], &b.envelope[c], sizeof(sbrCoder)) != 0) return false;
        if (std::memcmp(&a.noise[c], &b.noise[c], sizeof(sbrCoder)) != 0) return false;
        if (std::memcmp(a.data[c].envelope, b.data[c].envelope, sizeof a.data[c].envelope) != 0) return false;
        if (std::memcmp(a.data[c].noise, b.data[c].noise, sizeof a.data[c].noise) != 0) return false;
        if (std::memcmp(a.data[c].dfEnvelope, b.data[c].dfEnvelope, sizeof a.data[c].dfEnvelope) != 0) return false;
        if (std::memcmp(a.data[c].dfNoise, b.data[c].dfNoise, sizeof a.data[c].dfNoise) != 0) return false;
    }
    return true;
}

// Whether the pre-decision lets a switched frame try both codings, judged from the estimates.
bool bothCodingsTried(sbrEncoder* enc) {
    const sbrSettings* s = enc->settings.get();
    // Room for five envelopes of 48 bands, packed one after the other.
    int32_t values[2][240] = {};
    int32_t level[240];
    int32_t balance[240];
    float error = 0.0f;
    bool silent[2] = {true, true};
    for (int32_t c = 0; c < 2; ++c) {
        const sbrChannel* ch = enc->channel[c].get();
        sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, ch->frameGenerator->info.get(), values[c], nullptr,
                            s, ch, 0, nullptr);
        // The index i is not reset between envelopes, since the estimates are packed.
        for (int32_t e = 0, i = 0; e < ch->data.envelopes; ++e) {
            // One value other than zero settles the channel as not silent. From then on the
            // condition is cut short and i stands still, which does no harm because the result can
            // no longer change.
            for (int32_t b = 0; b < ch->data.envelopeBands[e]; ++b) silent[c] = silent[c] && values[c][i++] == 0;
        }
    }
    sbrEstimateEnvelope(enc->channel[0]->qmfBuffers->energy.get(), enc->channel[1]->qmfBuffers->energy.get(),
                        enc->channel[0]->frameGenerator->info.get(), level, balance, s, enc->channel[0].get(),
                        SBR_COUPLED_ESTIMATION, &error);
    // The limit on the error follows from the step: about 6.7 with ampRes 0 and about 13.3
    // otherwise.
    const float step = enc->header->ampRes == 0 ? 3.0f : 1.5f;
    // Two silent channels still count as alike; a single silent one rules the coupled trial out.
    return step * error <= 20.0f && silent[0] == silent[1];
}

// After a switched frame whose coupled trial lost, coders and symbols are bit for bit those
// of coding the frame independent only.
TEST(SbrSwitchedStereo, LosingCoupledTrialLeavesTheIndependentState) {
    sbrRig rig(2, SBR_SWITCHED);
    ASSERT_EQ(nullptr, rig.result);
    sbrSignalSet signals(99);
    int32_t compared = 0;
    int32_t coupledWins = 0;
    for (int32_t frame = 0; frame < 1500; ++frame) {
        sbrEncEncodeFrame(rig.enc.get(), &rig.payload, signals.nextFrame(2, FRAME).data());
        drainBits(rig.core.get());
        // The frame's analysis left grids, energies and noise levels: code them again both ways.
        if (rig.enc->frameStereoMode != SBR_SWITCHED || !bothCodingsTried(rig.enc.get())) continue;
        // This is the state after the frame's regular coding, not before it. That suffices, since
        // both trials only need to start from the same point.
        const pairSnapshot before = snapshot(rig.enc.get());
        sbrCodeElement(rig.enc.get(), nullptr, SBR_SWITCHED);
        const pairSnapshot switched = snapshot(rig.enc.get());
        restore(rig.enc.get(), before);
        sbrCodeElement(rig.enc.get(), nullptr, SBR_INDEPENDENT);
        const pairSnapshot independent = snapshot(rig.enc.get());
        // Puts the state back once more, so that the next frame continues from the regular coding
        // and not from a trial.
        restore(rig.enc.get(), before);
        // A winning coupled trial leaves coupled symbols, which have nothing to match in the
        // independent run, so it is only counted.
        if (switched.couplingNow) {
            ++coupledWins;
            continue;
        }
        ++compared;
        EXPECT_TRUE(sameCoders(switched, independent)) << "frame " << frame;
    }
    // Both outcomes must occur often enough for the comparison to mean something.
    EXPECT_GT(compared, 10);
    EXPECT_GT(coupledWins, 10);
}

// One silent channel: independent at once, and without a base for differences in time.
TEST(SbrSwitchedStereo, OneSilentChannelCodesIndependent) {
    sbrRig rig(2, SBR_SWITCHED);
    ASSERT_EQ(nullptr, rig.result);
    std::vector<float> input(2 * FRAME, 0.0f);
    // Counts the frames that got as far as the switched decision, so that the test cannot pass by
    // skipping them.
    int32_t decided = 0;
    int32_t n = 0;
    for (int32_t frame = 0; frame < 200; ++frame) {
        // Only the even positions, the left channel, are written, so the right one stays at zero.
        // The counter n runs on across frames and keeps the sine free of jumps at their borders.
        for (int32_t i = 0; i < FRAME; ++i, ++n)
            input[static_cast<std::size_t>(2 * i)] = 0.3f * static_cast<float>(std::sin(0.9 * n));
        sbrEncEncodeFrame(rig.enc.get(), &rig.payload, input.data());
        drainBits(rig.core.get());
        if (frame < 2) continue;  // the coded frame still lies in the silence before the input
        ASSERT_EQ(0, rig.enc->couplingNow) << frame;
        if (rig.enc->frameStereoMode != SBR_SWITCHED) continue;  // differing grids: plain independent coding
        ++decided;
        // Only the first envelope and the first noise envelope are checked, because these are the
        // ones that would refer to the previous frame.
        for (int32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(0, rig.enc->channel[c]->data.dfEnvelope[0]) << frame;
            EXPECT_EQ(0, rig.enc->channel[c]->data.dfNoise[0]) << frame;
        }
    }
    EXPECT_GT(decided, 50);
}

}  // namespace

namespace {

// A switched pair whose grids differ is coded independent; after a coupled frame the
// balance channel's earlier values are balances, which the decoder replaces by the level
// channel's, so its first envelope must not refer to them along time.
TEST(SbrSwitchedStereo, IndependentAfterCoupledStartsAlongFrequency) {
    sbrRig rig(2, SBR_SWITCHED);
    ASSERT_EQ(nullptr, rig.result);
    const std::vector<float> silence(2 * FRAME, 0.0f);
    sbrEncEncodeFrame(rig.enc.get(), &rig.payload, silence.data());  // a one-envelope grid for both
    // Energies whose independent values are 24 in every band, the balance of equal channels.
    for (int32_t c = 0; c < 2; ++c) {
        const sbrQmfBuffers& q = *rig.enc->channel[c]->qmfBuffers;
        for (int32_t t = 0; t < q.slots; ++t) std::fill(q.energy[t], q.energy[t] + q.bands, std::exp2(-12.0f));
    }
    sbrCodeElement(rig.enc.get(), nullptr, SBR_COUPLED);
    ASSERT_EQ(1, rig.enc->couplingNow);
    // The balance memory now equals the independent values that follow. Differences in time would
    // all be zero and look ideal, so only the rule about the changed meaning can keep the coder
    // from choosing them.
    EXPECT_EQ(24, rig.enc->channel[1]->envelopeCoder->previous[0]);
    // Set by hand, because the element is coded directly here and not through sbrEncEncodeFrame.
    rig.enc->couplingPrev = 1;
    // Without the bias, equal values would go along time.
    rig.enc->channel[1]->envelopeCoder->biasStart = 0.0f;
    rig.enc->channel[1]->envelopeCoder->biasIncrement = 0.0f;
    sbrCodeElement(rig.enc.get(), nullptr, SBR_INDEPENDENT);
    EXPECT_EQ(0, rig.enc->couplingNow);
    EXPECT_EQ(0, rig.enc->channel[1]->data.dfEnvelope[0]);
    // Along frequency the first symbol is the value itself; along time it would have been 24 - 24
    // = 0.
    EXPECT_EQ(24, rig.enc->channel[1]->data.envelope[0][0]) << "the first value sent plainly";
}

}  // namespace
