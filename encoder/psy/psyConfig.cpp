// Configuration-time tables of the psychoacoustic model.
#include "encoder/psy/psyConfig.h"

#include "codecTables/aacBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Threshold in quiet (dB) by the integer part of a Bark value.
constexpr float quietLevelByBark[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,  0,  0, 0, 0, 0, 0, 3, 5, 10, 20, 30};

// Rows stand in ascending rate and the first bound above the rate wins, so a row starts at the
// previous row's bound.
struct bandwidthRow {
    int32_t upToRate;  // bit rate per channel below this
    float mono;
    float stereo;
};
constexpr bandwidthRow bandwidthTable[] = {
    {12000, 3800, 5150},   {20000, 5150, 6600},   {28000, 7200, 8500},
    {40000, 9950, 12500},  {48000, 12400, 13500}, {56000, 13500, 15500},
    {72000, 15500, 16000}, {96000, 17600, 17600}, {200000, 24000, 24000},
};

int32_t bandsBelow(const int32_t* offsets, int32_t count, int32_t line) {
    int32_t n = 0;
    while (n < count && offsets[n] < line) {
        ++n;
    }
    return n;
}

// Spreads the bits a frame gets at this rate over the bands by Bark width and turns the bits per
// line into a reciprocal SNR. sampleRate, bandCount and swbOffset must be set first; entries from
// limitBand on are not written.
void minimumSnr(const psyTuning& t, int32_t rate, int32_t lines, int32_t limitBand, float* out) {
    const float lineHz = t.sampleRate / 2.0f / static_cast<float>(t.swbOffset[t.bandCount]);
    float pe = 1.18f * static_cast<float>(rate) * static_cast<float>(lines) / t.sampleRate;
    if (lines == 128) {
        pe *= 1.5f;
    }
    // The share of 25 Bark that the coded bands cover; dividing by it gives a narrower bandwidth
    // more bits per Bark. With limitBand 0 it is never used.
    const float barkFactor = psyBark(static_cast<float>(t.swbOffset[limitBand]) * lineHz) / 25.0f;
    for (int32_t m = 0; m < limitBand; ++m) {
        const int32_t width = t.swbOffset[m + 1] - t.swbOffset[m];
        const float barkWidth = psyBark(static_cast<float>(t.swbOffset[m + 1]) * lineHz) -
                                psyBark(static_cast<float>(t.swbOffset[m]) * lineHz);
        // The exponent acts as the band's bits per line. With 2 bits x is 2.5 and the result 0.4;
        // with 1 bit x is 0.5, so the ratio falls back to 1 and the clamp makes it 0.8. Very high
        // rates stop at 0.003.
        const float x = std::pow(2.0f, pe * 0.024f / barkFactor * barkWidth / static_cast<float>(width)) - 1.5f;
        const float snr = x > 1.0f ? 1.0f / x : 1.0f;
        out[m] = std::max(std::min(snr, 0.8f), 0.003f);
    }
}

}  // namespace

float psyBark(float frequency) {
    const float a = static_cast<float>(std::atan(frequency / 7500.0f));
    return static_cast<float>(13.3 * std::atan(0.00076 * frequency) + 3.5 * static_cast<double>(a * a));
}

int32_t psyBandOffsets(int32_t sampleRate, int32_t blockType, int32_t* offsets, int32_t* count) {
    const int32_t index = aacRateIndex(sampleRate);
    if (index < 0) {
        return 1;
    }
    const aacRateRow& row = aacRateTable[index];
    const bool isShort = blockType == PSY_BLOCK_SHORT;
    *count = isShort ? row.numSwbShort : row.numSwbLong;
    const int16_t* widths = isShort ? row.swbWidthShort : row.swbWidthLong;
    offsets[0] = 0;
    for (int32_t b = 0; b < *count; ++b) {
        offsets[b + 1] = offsets[b] + widths[b];
    }
    return 0;
}

int32_t bandwidthSelect(float* bandwidths, const float* requested, int32_t elementCount, int32_t streamBitRate,
                        int32_t sampleRate, int32_t channels) {
    bool allRequested = true;
    for (int32_t i = 0; i < 2 * elementCount; ++i) {
        // A value is cut to a whole number first, so 0.5 Hz counts as unset, and one unset entry
        // sends all elements to the table.
        allRequested = allRequested && static_cast<int32_t>(requested[i]) != 0;
    }
    if (allRequested) {
        std::copy(requested, requested + 2 * elementCount, bandwidths);
        return 0;
    }
    const int32_t perChannel = streamBitRate / std::max(channels, int32_t{1});
    float bandwidth = 0.0f;
    // Stays 1 when no row matches, that is for a negative rate or one from 200000 up; the
    // bandwidths are then filled with 0.
    int32_t result = 1;
    for (const bandwidthRow& row : bandwidthTable) {
        if (perChannel >= 0 && perChannel < row.upToRate) {
            bandwidth = channels == 1 ? row.mono : row.stereo;
            result = 0;
            break;
        }
    }
    bandwidth = std::min(bandwidth, static_cast<float>(sampleRate) / 2.0f);
    std::fill(bandwidths, bandwidths + 2 * elementCount, bandwidth);
    return result;
}

int32_t psyTuningInit(int32_t coreRate, int32_t totalRate, int32_t sampleRate, float bwCore, float bwEnh,
                      int32_t streamCount, float bwMax, int32_t blockType, int32_t independentChannels,
                      int32_t optionWord, psyTuning* out) {
    psyTuning& t = *out;
    // Zeroing clears both TNS configurations too, so they must be filled after this call. It also
    // leaves unused band entries and the outer ends of the spreading arrays at 0.
    std::memset(&t, 0, sizeof(t));
    const bool isShort = blockType == PSY_BLOCK_SHORT;
    const int32_t lines = isShort ? 128 : 1024;
    if (psyBandOffsets(sampleRate, blockType, t.swbOffset, &t.bandCount) != 0) {
        return 1;
    }
    if (streamCount == 1) {
        bwEnh = bwCore;
    }
    const bool highPass = optionWord == 1 && coreRate <= 12000 && sampleRate <= 16000;
    const int32_t last = t.bandCount - 1;
    t.sampleRate = static_cast<float>(sampleRate);
    const float lineHz = t.sampleRate / 2.0f / static_cast<float>(t.swbOffset[t.bandCount]);

    for (int32_t i = 0; i < t.bandCount; ++i) {
        const float lower = psyBark(static_cast<float>(t.swbOffset[i]) * lineHz);
        const float upper = psyBark(static_cast<float>(t.swbOffset[i + 1]) * lineHz);
        // psyBark passes 24 at high frequencies, with about 25.8 at 24000 Hz; the cap keeps the
        // value a valid index into the 25 quiet levels.
        t.bandBark[i] = std::min(24.0f, (lower + upper) / 2.0f);
    }
    // A second pass, because a band's upper edge needs the next band's centre. The lower level of
    // the two edges counts, so a band spanning a step gets the stricter threshold.
    for (int32_t i = 0; i < t.bandCount; ++i) {
        const float lowBark = i == 0 ? t.bandBark[0] / 2.0f : (t.bandBark[i - 1] + t.bandBark[i]) / 2.0f;
        const float highBark = i == last ? t.bandBark[last] : (t.bandBark[i] + t.bandBark[i + 1]) / 2.0f;
        const float level = std::min(quietLevelByBark[static_cast<int32_t>(std::floor(lowBark))],
                                     quietLevelByBark[static_cast<int32_t>(std::floor(highBark))]);
        const int32_t width = t.swbOffset[i + 1] - t.swbOffset[i];
        t.bandQuietThreshold[i] = std::pow(10.0f, (level - 20.0f) / 10.0f) * 16887.8f *
                                  static_cast<float>(width) * std::ldexp(1.0f, -30);
    }
    const float nrgUp = isShort || coreRate < 22001 ? 15.0f : 20.0f;
    const float nrgDown = isShort ? 20.0f : 30.0f;
    // One Bark distance serves both directions: the up factor belongs to the higher band, the down
    // factor to the lower one. Half a Bark gives threshold factors of about 0.178 upwards and
    // 0.032 downwards.
    for (int32_t i = 1; i < t.bandCount; ++i) {
        const float delta = t.bandBark[i] - t.bandBark[i - 1];
        t.spreadThrUp[i] = std::pow(10.0f, -15.0f * delta / 10.0f);
        t.spreadThrDown[i - 1] = std::pow(10.0f, -30.0f * delta / 10.0f);
        t.spreadNrgUp[i] = std::pow(10.0f, -nrgUp * delta / 10.0f);
        t.spreadNrgDown[i - 1] = std::pow(10.0f, -nrgDown * delta / 10.0f);
    }

    t.thresholdRatio = std::pow(10.0f, -2.9f);
    t.maxAllowedIncrease = 2.0f;
    t.minRemaining = 0.01f;
    t.maxThreshold = isShort ? 0.014551915f : 0.93132257f;

    auto lineOf = [&](float bandwidth) {
        return static_cast<int32_t>(static_cast<float>(lines) * 2.0f * bandwidth / t.sampleRate);
    };
    t.lowpassLine = lineOf(bwMax);
    t.coreBandwidthLine = lineOf(bwCore);
    t.enhBandwidthLine = lineOf(bwEnh);
    t.highpassLines = highPass ? lines * 12 / 1024 : 0;
    t.lfeLowpassLine = isShort ? 0 : 11;
    t.maxBandwidth = bwMax;

    t.bandsBelowLowpass = bandsBelow(t.swbOffset, t.bandCount, t.lowpassLine);
    t.bandsBelowLfeLimit = bandsBelow(t.swbOffset, t.bandCount, t.lfeLowpassLine);
    t.bandsBelowCoreLimit = bandsBelow(t.swbOffset, t.bandCount, t.coreBandwidthLine);
    t.bandsBelowEnhLimit = bandsBelow(t.swbOffset, t.bandCount, t.enhBandwidthLine);

    minimumSnr(t, coreRate, lines, t.bandsBelowCoreLimit, t.bandMinSnrCore);
    minimumSnr(t, totalRate, lines, t.bandsBelowEnhLimit, t.bandMinSnrEnh);
    t.independentChannels = independentChannels;
    return 0;
}

int32_t bandEdgesAround(int32_t sampleRate, float frequency, psyBandEdges* longEdges, psyBandEdges* shortEdges) {
    psyBandEdges* out[2] = {longEdges, shortEdges};
    for (int32_t type = 0; type < 2; ++type) {
        int32_t offsets[65];
        int32_t count = 0;
        if (psyBandOffsets(sampleRate, type == 0 ? 0 : PSY_BLOCK_SHORT, offsets, &count) != 0) {
            return 1;
        }
        auto edge = [&](int32_t k) {
            return static_cast<float>(sampleRate) / 2.0f * static_cast<float>(offsets[k]) /
                   static_cast<float>(offsets[count]);
        };
        // Starts at 1 because edge 0 is 0 Hz, and stops at count at the latest, so edge(k) stays
        // inside the table. With edges 100, 200, 300 a frequency of 150 gives at 200, below 100,
        // above 300.
        int32_t k = 1;
        while (k < count && edge(k) < frequency) {
            ++k;
        }
        const bool aboveAll = edge(k) < frequency;
        out[type]->at = edge(k);
        out[type]->below = aboveAll ? edge(k) : k > 1 ? edge(k - 1) : 0.0f;
        out[type]->above = k < count ? edge(k + 1) : edge(k);
    }
    return 0;
}
