// The decoder's dequantisation against the encoder's quantisers: envelopes the encoder
// estimates from known QMF energies and noise floors it quantises, coded by its envelope
// coder frame after frame, decode to within a quantiser step of what the encoder measured,
// for single channels and for level and balance pairs.
#include "decoder/sbrEnvelopeDecoder.h"
#include "encoder/sbr/sbrChannel.h"
#include "encoder/sbr/sbrCoder.h"
#include "encoder/sbr/sbrEncoder.h"
#include "encoder/sbr/sbrEnvelope.h"
#include "sbrRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t ENERGY_ROWS = 32;  // two per border unit
constexpr int32_t QMF_BANDS = 64;
constexpr int32_t FRAMES = 4;

struct gridCase {
    int32_t envelopes;  // FIXFIX over the 16 border units
    int32_t freqRes;
    int32_t ampRes;     // 0: 1.5 dB steps, 1: 3.0 dB steps
};

sbrFrameInfo infoOf(const gridCase& g) {
    sbrFrameInfo info{};
    info.envelopes = g.envelopes;
    for (int32_t e = 0; e <= g.envelopes; ++e) info.borders[e] = 16 * e / g.envelopes;
    for (int32_t e = 0; e < g.envelopes; ++e) info.freqRes[e] = g.freqRes;
    info.noiseEnvelopes = g.envelopes == 1 ? 1 : 2;
    for (int32_t q = 0; q <= info.noiseEnvelopes; ++q) info.noiseBorders[q] = 16 * q / info.noiseEnvelopes;
    return info;
}

// One channel's measured frame: per-sample QMF energies constant over each envelope and
// low-resolution band, given by the encoder's log measure v = log2(E / 64) + 30; and the
// noise floors x (the floor 2^(6 - x)).
struct measuredFrame {
    std::vector<float> store = std::vector<float>(ENERGY_ROWS * QMF_BANDS, 0.0f);
    std::vector<float*> rows;
    std::vector<float> envelopeLog;  // per value of the frame, in the order sent
    std::vector<float> noiseLog;     // log2 of each noise floor

    measuredFrame() {
        for (int32_t t = 0; t < ENERGY_ROWS; ++t) rows.push_back(&store[static_cast<size_t>(t * QMF_BANDS)]);
    }
    // rows point into store: a move keeps them valid, a copy would not.
    measuredFrame(const measuredFrame&) = delete;
    measuredFrame(measuredFrame&&) noexcept = default;
};

int32_t lowBandOf(const sbrBandTables& t, int32_t qmfBand) {
    int32_t j = 0;
    while (j + 1 < t.lowBands && t.lowTable[j + 1] <= qmfBand) ++j;
    return j;
}

// levels[e][j]: v of envelope e and low band j; noise: x of each noise value.
measuredFrame measure(const sbrBandTables& t, const sbrFrameInfo& info, const std::vector<std::vector<float>>& levels,
                      const std::vector<float>& noise) {
    measuredFrame m;
    for (int32_t e = 0; e < info.envelopes; ++e) {
        for (int32_t row = 2 * info.borders[e]; row < 2 * info.borders[e + 1]; ++row)
            for (int32_t k = t.lowTable[0]; k < t.lowTable[t.lowBands]; ++k)
                m.rows[static_cast<size_t>(row)][k] = 64.0f * std::exp2(levels[size_t(e)][size_t(lowBandOf(t, k))] - 30.0f);
        const int32_t* table = info.freqRes[e] ? t.highTable : t.lowTable;
        const int32_t count = info.freqRes[e] ? t.highBands : t.lowBands;
        for (int32_t b = 0; b < count; ++b) m.envelopeLog.push_back(levels[size_t(e)][size_t(lowBandOf(t, table[b]))]);
    }
    for (float x : noise) m.noiseLog.push_back(6.0f - x);
    return m;
}

// The decoder's record of one channel, as the parser leaves it after a frame of this grid.
struct decoderChannel {
    SbrFrameData data;
    SbrPrevData previous{};

    explicit decoderChannel(const sbrBandTables& t) {
        data.header.noiseBandCount = t.noiseBandCount;
        initSbrFrameData(&data, t.lowBands, t.highBands, 64, 16);
        clearSbrPrevData(&previous);
    }
    // Symbols as sent; balance symbols arrive halved and the parser doubles them.
    void receive(const sbrFrameInfo& info, int32_t ampRes, int32_t coupling, const std::vector<int32_t>& envelope,
                 const int32_t* dfEnvelope, const std::vector<int32_t>& noise, const int32_t* dfNoise) {
        const int32_t scale = coupling == 2 ? 2 : 1;
        data.frameClass = SBR_CLASS_FIXFIX;
        data.grid.envelopes = static_cast<uint8_t>(info.envelopes);
        for (int32_t e = 0; e <= info.envelopes; ++e) data.grid.borders[e] = static_cast<uint8_t>(info.borders[e]);
        for (int32_t e = 0; e < info.envelopes; ++e) {
            data.grid.freqRes[e] = static_cast<uint8_t>(info.freqRes[e]);
            data.dfEnvelope[e] = dfEnvelope[e];
        }
        data.grid.transientEnvelope = -1;
        data.grid.noiseEnvelopes = static_cast<uint8_t>(info.noiseEnvelopes);
        for (int32_t q = 0; q <= info.noiseEnvelopes; ++q)
            data.grid.noiseBorders[q] = static_cast<uint8_t>(info.noiseBorders[q]);
        for (int32_t q = 0; q < info.noiseEnvelopes; ++q) data.dfNoise[q] = dfNoise[q];
        data.ampRes = ampRes;
        data.coupling = coupling;
        data.totalValues = static_cast<int32_t>(envelope.size());
        for (size_t i = 0; i < envelope.size(); ++i) data.envelope[i] = static_cast<float>(scale * envelope[i]);
        for (size_t i = 0; i < noise.size(); ++i) data.noise[i] = static_cast<float>(scale * noise[i]);
    }
};

// The encoder's quantisation and coding of one frame for one or two channels, and the
// decoder's reading of it.
struct quantiserRoundTrip {
    gridCase grid;
    bool coupled;
    sbrRig rig;
    const sbrBandTables& tables;
    sbrFrameInfo info;
    std::vector<decoderChannel> decoder;
    int32_t timeCoded = 0;  // envelopes and noise envelopes sent along time

    quantiserRoundTrip(const gridCase& g, int32_t channels, bool pairCoupled)
        : grid(g), coupled(pairCoupled), rig(channels, pairCoupled ? SBR_COUPLED : SBR_INDEPENDENT, 0, g.ampRes),
          tables(rig.enc->settings->bands), info(infoOf(g)) {
        for (int32_t ch = 0; ch < channels; ++ch) {
            sbrChannel& c = *rig.enc->channel[size_t(ch)];
            EXPECT_EQ(nullptr, sbrCodeTablesInit(&c.data, c.envelopeCoder.get(), c.noiseCoder.get(), g.ampRes, 1));
            c.data.sinePresent = 0;
            decoder.emplace_back(tables);
        }
    }

    int32_t noiseValues() const { return info.noiseEnvelopes * tables.noiseBandCount; }

    // Codes values in place as channel ch's envelope (or noise) and returns the directions.
    std::vector<int32_t> code(std::vector<int32_t>& values, int32_t ch, bool noise, bool balance) {
        sbrChannel& c = *rig.enc->channel[size_t(ch)];
        std::vector<int32_t> df(5, 0);
        const int32_t ones[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        sbrCodeEnvelope(values.data(), noise ? ones : info.freqRes, noise ? c.noiseCoder.get() : c.envelopeCoder.get(),
                        df.data(), coupled ? 1 : 0, noise ? info.noiseEnvelopes : info.envelopes, balance ? 1 : 0, 0);
        for (int32_t i = 0; i < (noise ? info.noiseEnvelopes : info.envelopes); ++i) timeCoded += df[size_t(i)];
        return df;
    }

    // Quantises, codes and decodes the frame of each channel; the decoded channels follow.
    void run(const std::vector<measuredFrame>& frame, const std::vector<std::vector<float>>& noiseLevels) {
        const size_t envelopeValues = frame[0].envelopeLog.size();
        std::vector<std::vector<int32_t>> envelope(decoder.size(), std::vector<int32_t>(envelopeValues));
        std::vector<std::vector<int32_t>> noise(decoder.size(), std::vector<int32_t>(size_t(noiseValues())));
        sbrChannel* first = rig.enc->channel[0].get();
        if (coupled) {
            float largestError = 0.0f;
            sbrEstimateEnvelope(frame[0].rows.data(), frame[1].rows.data(), &info, envelope[0].data(),
                                envelope[1].data(), rig.enc->settings.get(), first, SBR_COUPLED_ESTIMATION, &largestError);
            sbrQuantiseNoiseCoupled(noiseLevels[0].data(), noiseLevels[1].data(), noise[0].data(), noise[1].data(),
                                    noiseValues());
        } else {
            for (size_t ch = 0; ch < decoder.size(); ++ch) {
                sbrEstimateEnvelope(frame[ch].rows.data(), nullptr, &info, envelope[ch].data(), nullptr,
                                    rig.enc->settings.get(), rig.enc->channel[ch].get(), 0, nullptr);
                sbrQuantiseNoise(noiseLevels[ch].data(), noise[ch].data(), noiseValues());
            }
        }
        for (size_t ch = 0; ch < decoder.size(); ++ch) {
            const bool balance = coupled && ch == 1;
            const std::vector<int32_t> dfEnvelope = code(envelope[ch], int32_t(ch), false, balance);
            const std::vector<int32_t> dfNoise = code(noise[ch], int32_t(ch), true, balance);
            const int32_t coupling = coupled ? int32_t(ch) + 1 : 0;
            decoder[ch].receive(info, grid.ampRes, coupling, envelope[ch], dfEnvelope.data(), noise[ch], dfNoise.data());
        }
        if (decoder.size() == 2) {
            decodeSbrData(&decoder[0].data, &decoder[0].previous, &decoder[1].data, &decoder[1].previous);
        } else {
            decodeSbrData(&decoder[0].data, &decoder[0].previous, nullptr, nullptr);
        }
    }
};

// Per frame, the measured levels of each channel: drawn afresh in the first envelope of the
// first frame, then drifting from envelope to envelope and frame to frame, so that both
// directions of coding occur.
struct levelSource {
    std::mt19937 random{17};
    std::vector<std::vector<std::vector<float>>> envelope;  // [channel][envelope][low band]
    std::vector<std::vector<float>> noise;                  // [channel][value]

    void next(int32_t frameIndex, int32_t channels, int32_t envelopes, int32_t lowBands, int32_t noiseValues) {
        std::uniform_real_distribution<float> level(6.0f, 26.0f), floor(4.0f, 24.0f), drift(-1.0f, 1.0f);
        envelope.resize(size_t(channels));
        noise.resize(size_t(channels));
        for (int32_t ch = 0; ch < channels; ++ch) {
            auto& e = envelope[size_t(ch)];
            auto& n = noise[size_t(ch)];
            e.resize(size_t(envelopes), std::vector<float>(size_t(lowBands)));
            n.resize(size_t(noiseValues));
            for (size_t k = 0; k < e.size(); ++k)
                for (size_t j = 0; j < e[k].size(); ++j) {
                    float& v = e[k][j];
                    v = frameIndex > 0 ? v + drift(random) : k > 0 ? e[k - 1][j] + drift(random) : level(random);
                }
            for (float& x : n) x = frameIndex == 0 ? floor(random) : x + drift(random);
        }
        // A pair's levels stay within the balance's reach of each other.
        if (channels == 2) {
            for (size_t e = 0; e < envelope[1].size(); ++e)
                for (size_t j = 0; j < envelope[1][e].size(); ++j)
                    envelope[1][e][j] = std::clamp(envelope[1][e][j], envelope[0][e][j] - 9.0f, envelope[0][e][j] + 9.0f);
            for (size_t i = 0; i < noise[1].size(); ++i) noise[1][i] = std::clamp(noise[1][i], noise[0][i] - 9.0f, noise[0][i] + 9.0f);
        }
    }
};

const gridCase grids[] = {
    {1, 1, 0},  // one FIXFIX envelope: 1.5 dB
    {2, 0, 1},  // low resolution, 3.0 dB
    {2, 1, 0},
    {4, 1, 1},
};

std::string nameOf(const gridCase& g) {
    return std::to_string(g.envelopes) + " envelopes, resolution " + std::to_string(g.freqRes) + ", amp res " +
           std::to_string(g.ampRes);
}

TEST(SbrQuantiserRoundTrip, SingleChannelsDecodeWithinHalfAStep) {
    for (const gridCase& g : grids) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            quantiserRoundTrip trip(g, channels, false);
            levelSource source;
            const float step = g.ampRes ? 1.0f : 0.5f;  // log2 units
            for (int32_t f = 0; f < FRAMES; ++f) {
                source.next(f, channels, g.envelopes, trip.tables.lowBands, trip.noiseValues());
                std::vector<measuredFrame> frame;
                for (int32_t ch = 0; ch < channels; ++ch)
                    frame.push_back(measure(trip.tables, trip.info, source.envelope[size_t(ch)], source.noise[size_t(ch)]));
                trip.run(frame, source.noise);
                for (int32_t ch = 0; ch < channels; ++ch) {
                    const SbrFrameData& d = trip.decoder[size_t(ch)].data;
                    const std::string what = nameOf(g) + ", channel " + std::to_string(ch) + ", frame " + std::to_string(f);
                    ASSERT_EQ(0, d.header.frameError) << what;
                    const measuredFrame& m = frame[size_t(ch)];
                    for (size_t i = 0; i < m.envelopeLog.size(); ++i)
                        ASSERT_NEAR(m.envelopeLog[i], std::log2(d.envelope[i] / 64.0f), step / 2 + 1e-3f) << what << " value " << i;
                    // The noise quantiser rounds up, so the floor comes out up to one 3 dB step lower.
                    for (size_t i = 0; i < m.noiseLog.size(); ++i) {
                        const float error = std::log2(d.noise[i]) - m.noiseLog[i];
                        ASSERT_TRUE(error > -1.0f && error <= 1e-4f) << what << " noise " << i << " error " << error;
                    }
                }
            }
            EXPECT_GT(trip.timeCoded, 0) << nameOf(g) << ": some values went along time";
        }
    }
}

TEST(SbrQuantiserRoundTrip, LevelAndBalanceGiveBackBothChannels) {
    for (const gridCase& g : grids) {
        quantiserRoundTrip trip(g, 2, true);
        levelSource source;
        const float step = g.ampRes ? 1.0f : 0.5f;
        for (int32_t f = 0; f < FRAMES; ++f) {
            source.next(f, 2, g.envelopes, trip.tables.lowBands, trip.noiseValues());
            std::vector<measuredFrame> frame;
            for (size_t ch = 0; ch < 2; ++ch)
                frame.push_back(measure(trip.tables, trip.info, source.envelope[ch], source.noise[ch]));
            trip.run(frame, source.noise);
            for (int32_t ch = 0; ch < 2; ++ch) {
                const SbrFrameData& d = trip.decoder[size_t(ch)].data;
                const std::string what = nameOf(g) + ", channel " + std::to_string(ch) + ", frame " + std::to_string(f);
                ASSERT_EQ(0, d.header.frameError) << what;
                const measuredFrame& m = frame[size_t(ch)];
                // Half a level step plus half a balance step (balance values are even).
                for (size_t i = 0; i < m.envelopeLog.size(); ++i)
                    ASSERT_NEAR(m.envelopeLog[i], std::log2(d.envelope[i] / 64.0f), 1.5f * step + 1e-3f) << what << " value " << i;
                // The level rounds up by less than a step of 1; the balance, rounded up and then
                // to an even value, lands within (-1, 2) of the true one.
                for (size_t i = 0; i < m.noiseLog.size(); ++i)
                    ASSERT_NEAR(m.noiseLog[i], std::log2(d.noise[i]), 3.0f) << what << " noise " << i;
            }
        }
        EXPECT_GT(trip.timeCoded, 0) << nameOf(g);
    }
}

}  // namespace
