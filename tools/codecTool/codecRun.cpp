// The encoder and monitor decoder run over a programme, and its report; see the header.
#include "codecRun.h"

#include "decoder/interface/ruqcDec.h"
#include "encoder/interface/ruqcEnc.h"

#include "qualityMeasures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int32_t block = RUQC_DEC_SAMPLES_PER_CHANNEL;
constexpr double rate = 44100.0;
constexpr int32_t reportOffset = 16384;  // the encoder's open reports the codec's delay plus this
constexpr int32_t excerpt = 8192;        // samples of each window the band figures add up
constexpr int32_t segment = 1024;     // of the segmental SNR
constexpr double sbrTop = 16000.0;    // highest band edge of the SBR figures, below the coded top

// Deleters for unique_ptr, so that each return of runCodec closes what it opened.
struct encoderCloser {
    void operator()(ruqcEnc_t* encoder) const { ruqcEncClose(encoder); }
};
struct decoderCloser {
    void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
};

// The first frame seeds smallest, as a minimum against the initial 0 would stay 0; frames is
// raised last because it marks the first call. Sizes 90, 110 and 100 leave 90, 110 and a total of
// 300.
void count(streamBytes* s, int32_t bytes) {
    s->smallest = s->frames == 0 ? bytes : std::min(s->smallest, bytes);
    s->largest = std::max(s->largest, bytes);
    s->total += bytes;
    ++s->frames;
}

// c is 0 or 1, the channel's place in each interleaved pair; the values keep their 16-bit scale.
std::vector<float> channel(const std::vector<int16_t>& interleaved, int32_t c) {
    std::vector<float> out;
    for (size_t i = static_cast<size_t>(c); i < interleaved.size(); i += 2) out.push_back(interleaved[i]);
    return out;
}

// Third-octave-wide band edges from the core band's top to the coded audio's top; none when
// the core band reaches that top.
std::vector<double> sbrBandEdges(double low, double high) {
    // Each edge is about 1.26 times the one before, and high closes the last band, which may be
    // narrower: 4000 to 15000 gives 4000, 5040, 6350, 8000, 10079, 12699 and 15000. low must be
    // above zero, or f would never reach high.
    std::vector<double> edges;
    if (low >= high) return edges;
    for (double f = low; f < high; f *= std::pow(2.0, 1.0 / 3.0)) edges.push_back(f);
    edges.push_back(high);
    return edges;
}

}  // namespace

// Feeds the encoder a block at a time and hands its frames straight to the decoder, collecting
// sizes, statuses and samples in result. Only decoded is cleared here: the counters add to what
// result holds, so it must come in freshly constructed.
bool runCodec(const codecLayout& layout, const std::vector<int16_t>& pcm, codecResult* result, std::string* error) {
    int32_t bytes[2] = {layout.budget[0], layout.budget[1]};
    // Without an enhanced budget its channel mode is dropped too, whatever the layout says.
    int32_t modes[2] = {layout.channelMode[0], layout.budget[1] ? layout.channelMode[1] : 0};
    std::unique_ptr<ruqcEnc_t, encoderCloser> encoder(
        ruqcEncOpen(bytes, bytes, modes, &result->bandwidth, 0, 0, &result->reportedDelay));
    if (!encoder) {
        *error = "the encoder refuses budgets " + std::to_string(bytes[0]) + ", " + std::to_string(bytes[1]) +
                 " with channel modes " + std::to_string(modes[0]) + ", " + std::to_string(modes[1]);
        return false;
    }
    ruqcEncGetExactDelay(encoder.get(), &result->codecDelay);
    // The glue's monitor decoder settings.
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder(ruqcDecOpen(1, 1, 0, 5));
    if (!decoder) {
        *error = "the monitor decoder cannot be opened";
        return false;
    }
    std::vector<uint8_t> frames[2] = {std::vector<uint8_t>(8192), std::vector<uint8_t>(8192)};
    uint8_t* out[2] = {frames[0].data(), frames[1].data()};
    int32_t capacity[2] = {8192, 8192};
    int32_t stats[5][2] = {};
    std::vector<int16_t> in(2 * block), decoded(RUQC_DEC_OUT_SAMPLES);
    // Rounded up: one sample pair more than a block makes two blocks. Empty pcm makes none, and
    // the run succeeds with nothing decoded.
    const size_t blocks = (pcm.size() / 2 + block - 1) / block;
    result->decoded.clear();
    for (size_t b = 0; b < blocks; ++b) {
        // The last block may be filled only in part; without the clearing its tail would repeat
        // samples of the block before.
        std::fill(in.begin(), in.end(), int16_t{0});
        const size_t from = b * 2 * block;
        std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(from),
                  pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), from + 2 * block)), in.begin());
        int32_t frameBytes[2] = {0, 0};
        ruqcEncEncode(encoder.get(), in.data(), block, out, capacity, frameBytes, stats[0], stats[1], stats[2],
                      stats[3], stats[4]);
        // A length of 0 is left out of the sizes but still passed to the decoder.
        for (int32_t s = 0; s < 2; ++s)
            if (frameBytes[s] > 0) count(&result->bytes[s], frameBytes[s]);
        const int32_t status = ruqcDecDecode(decoder.get(), out[0], static_cast<uint16_t>(frameBytes[0]), 1, out[1],
                                             static_cast<uint16_t>(frameBytes[1]), 1, decoded.data());
        // A block with another status still adds its samples below, so that decoded keeps its
        // place against the input.
        if (status != RUQC_DEC_OK) {
            ++result->statusFrames;
            if (result->firstStatusFrame < 0) result->firstStatusFrame = static_cast<int32_t>(b);
        }
        // The decoder gives one channel's block after the other; result holds them interleaved.
        for (int32_t i = 0; i < block; ++i) {
            result->decoded.push_back(decoded[static_cast<size_t>(i)]);
            result->decoded.push_back(decoded[static_cast<size_t>(block + i)]);
        }
    }
    return true;
}

// pcm must be what runCodec was given, since the figures compare it with the decoded audio after
// the delay.
void printCodecReport(const codecLayout& layout, const codecResult& result, const std::vector<int16_t>& pcm,
                      const codecBands& bands) {
    std::printf("layout: core %d bytes channel mode %d", layout.budget[0], layout.channelMode[0]);
    if (layout.budget[1]) std::printf(", enhanced %d bytes channel mode %d", layout.budget[1], layout.channelMode[1]);
    std::printf("\nencoder: reported delay %d samples, bandwidth %.0f Hz\n", result.reportedDelay,
                static_cast<double>(result.bandwidth));
    for (int32_t s = 0; s < 2; ++s) {
        const streamBytes& b = result.bytes[s];
        // Skipping a stream without frames also keeps the mean below from dividing by zero.
        if (b.frames == 0) continue;
        std::printf("stream %d: %d frames, bytes min %d mean %.1f max %d (budget %d)\n", s + 1, b.frames, b.smallest,
                    double(b.total) / b.frames, b.largest, layout.budget[s]);
    }
    std::printf("decoder: %d frames with a non-zero status (first %d)\n", result.statusFrames,
                result.firstStatusFrame);

    const std::vector<float> input[2] = {channel(pcm, 0), channel(pcm, 1)};
    const std::vector<float> output[2] = {channel(result.decoded, 0), channel(result.decoded, 1)};
    // The codec's delay is one constant per layout, known to half a sample from the encoder's
    // stages; a search would lock onto the wrong period of a periodic programme.
    const double delay = result.codecDelay;
    std::printf("codec delay: %.1f samples", delay);
    // Halves are exact in a double, so the two can be compared directly: a report of 17385 less
    // 16384 is 1001, which differs from an exact delay of 1000.5.
    if (delay != result.reportedDelay - reportOffset)
        std::printf(" (the report rounds the 2:1 converter's half sample up)");
    std::printf("; figures over the whole programme\n");
    const double core = bands.coreTop;
    // With a bandwidth of 12000 Hz the figures stop at 12000, not 16000; a core band reaching past
    // the top, as one of 22050 does, leaves no edges.
    const double sbrFiguresTop = std::min(sbrTop, static_cast<double>(result.bandwidth));
    const std::vector<double> edges = sbrBandEdges(core, sbrFiguresTop);
    std::printf("core band 20..%.0f Hz, ", core);
    if (edges.empty()) std::printf("SBR band empty (the core band reaches its top, %.0f Hz)\n", sbrFiguresTop);
    else std::printf("SBR band %.0f..%.0f Hz\n", edges.front(), edges.back());
    for (int32_t c = 0; c < 2; ++c) {
        qualityAlignedPair pair = qualityAligned(input[c], output[c], delay, static_cast<size_t>(std::ceil(delay)));
        // A level a hundredth of a decibel off, the banks' ripple, would hold a tone's SNR
        // under 60 dB: the figures are taken at the core band's gain, which is printed.
        const double gain = qualityGainInBandOverWindows(pair.input, pair.output, rate, 20.0, core, excerpt);
        // The input is brought to the output's level, not the reverse, and the figures below all
        // use this scaled input.
        for (float& v : pair.input) v = static_cast<float>(v * gain);
        // The floor keeps the logarithm finite: a gain of 0 prints as -240 dB.
        std::printf("channel %d: core band gain %+.3f dB, SNR %.1f dB, segmental SNR %.1f dB, ", c + 1,
                    20.0 * std::log10(std::max(gain, 1e-12)),
                    qualitySnrInBandOverWindows(pair.input, pair.output, rate, 20.0, core, excerpt),
                    qualitySegmentalSnr(pair.input, pair.output, rate, 20.0, core, segment));
        if (edges.empty()) std::printf("SBR band empty\n");
        else
            std::printf("SBR band log-spectral distance %.1f dB\n",
                        qualityLogSpectralDistanceOverWindows(pair.input, pair.output, rate, edges, excerpt));
    }
}
