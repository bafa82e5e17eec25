// The encoder glue with the product's encoder and monitor decoder, fed a programme of a
// tone, a sweep, noise, clicks, a chord, silence and a pan, in every channel-mode and
// stream combination the glue opens, each at the ends of its budget range: every call
// succeeds, no frame after the first is concealed, the monitor audio keeps one delay from
// start to end, silence comes back within 1 LSB, and the frames joined back from the PDUs
// are the encoder's, in order, with no PDU missing.
// The programme lasts 15 s in the release tree and a quarter of that under the sanitizers;
// QM_PROGRAMME_SECONDS sets it (60 for the full run).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/ruqenc.h"
#include "radioCore/ruqencModes.h"
#include "longRuns.h"
#include "qualityMeasures.h"
#include "recordingEncoder.h"
#include "stfifoDrain.h"
#include "testSignals.h"

namespace {

constexpr int32_t BLOCK = RUQENC_SAMPLES_PER_CHANNEL;
constexpr double RATE = 44100.0;

int32_t programmeBlocks() {
    double seconds = static_cast<double>(longRun(15));
    if (const char* text = getenv("QM_PROGRAMME_SECONDS")) seconds = strtod(text, nullptr);
    return static_cast<int32_t>(seconds * RATE / BLOCK);
}

// The monitor decoder's status of every frame, in order.
std::vector<int32_t> decodeStatuses;

int32_t recordingDecode(ruqcDec_t* decoder, const uint8_t* stream1, uint16_t len1, char enable1,
                        const uint8_t* stream2, uint16_t len2, char enable2, int16_t out[RUQC_DEC_OUT_SAMPLES]) {
    const int32_t status = ruqcDecDecode(decoder, stream1, len1, enable1, stream2, len2, enable2, out);
    decodeStatuses.push_back(status);
    return status;
}

const ruqencDecoderOps_t recordingDecoderOps = {ruqcDecOpen, recordingDecode, ruqcDecClose, ruqcDecGetVersion};

struct recordingDecoder {
    recordingDecoder() {
        decodeStatuses.clear();
        ruqenc_useDecoderOps(&recordingDecoderOps);
    }
    ~recordingDecoder() { ruqenc_useDecoderOps(nullptr); }
};

// One stream's PDUs, read and joined as a receiver does; every frame joined must be the
// next one the encoder made.
class streamCheck {
public:
    streamCheck(uint32_t locatorBits, uint32_t seqModulo) : bits_(locatorBits), joiner_(seqModulo) {}

    std::string take(const std::vector<uint8_t>& pdu, frameRecord& encoded) {
        std::vector<uint8_t> buffer(pdu);
        buffer.resize(std::max<size_t>(pdu.size(), 96), 0);
        transportPdu parsed;
        std::string problem = parseTransportPdu(buffer.data(), pdu.size(), bits_, &parsed);
        if (problem.empty()) problem = joiner_.take(parsed);
        if (!problem.empty()) return "PDU " + std::to_string(pdus_) + ": " + problem;
        ++pdus_;
        for (const transportReassembler::frame& f : joiner_.frames()) {
            if (encoded.empty() || !encoded.frontEquals(f.bytes))
                return "frame " + std::to_string(frames_) + " lost or changed";
            encoded.popFront();
            ++frames_;
        }
        joiner_.forgetFrames();
        return {};
    }
    uint32_t pdus() const { return pdus_; }
    size_t abandoned() const { return joiner_.abandoned(); }

private:
    uint32_t bits_;
    transportReassembler joiner_;
    uint32_t pdus_ = 0;
    uint32_t frames_ = 0;
};

struct soakCase {
    const char* name;
    int32_t codecMode;
    std::array<int32_t, 2> pduSizes;
    int32_t requestedCoreMode;
    std::array<int32_t, 2> budgets;       // frame budgets in force
    std::array<int32_t, 2> channelModes;  // in force
    double delay;                         // input samples before the monitor audio
};

// The delays measured on the half-sample grid: an even-length 2:1 converter puts a layout
// half a sample ahead of the reported 8192.
constexpr soakCase CASES[] = {
    {"mono47", 13, {222, 0}, 0, {47, 0}, {DCC_MONO, 0}, 8191.5},
    {"mono371", 13, {1518, 0}, DCC_MONO, {371, 0}, {DCC_MONO, 0}, 8192},
    {"stereo93", 13, {406, 0}, 0, {93, 0}, {DCC_STEREO, 0}, 8192},
    {"stereo562", 0, {18256, 0}, 0, {562, 0}, {DCC_STEREO, 0}, 8191.5},
    {"parametric50", 13, {234, 0}, DCC_PARAMETRIC_STEREO, {50, 0}, {DCC_PARAMETRIC_STEREO, 0}, 8192},
    {"parametric383", 13, {1566, 0}, DCC_PARAMETRIC_STEREO, {383, 0}, {DCC_PARAMETRIC_STEREO, 0}, 8192},
    {"monoPlusStereo93+69", 2, {406, 2321}, 0, {93, 69}, {DCC_MONO, DCC_STEREO}, 8192},
    {"monoPlusStereo371+425", 2, {1521, 13744}, 0, {371, 425}, {DCC_MONO, DCC_STEREO}, 8191.5},
    {"stereoPlusStereo93+69", 1, {406, 2321}, 0, {93, 69}, {DCC_STEREO, DCC_STEREO}, 8191.5},
    {"stereoPlusStereo318+425", 1, {1309, 13744}, 0, {318, 425}, {DCC_STEREO, DCC_STEREO}, 8191.5},
    {"stereoPlusStereo562+181", 1, {2285, 5936}, 0, {562, 181}, {DCC_STEREO, DCC_STEREO}, 8191.5},
    {"parametricPlusStereo93+69", 3, {406, 2321}, DCC_PARAMETRIC_STEREO, {93, 69},
     {DCC_PARAMETRIC_STEREO, DCC_STEREO}, 8192},
    {"parametricPlusStereo383+425", 3, {1566, 13744}, DCC_PARAMETRIC_STEREO, {383, 425},
     {DCC_PARAMETRIC_STEREO, DCC_STEREO}, 8191.5},
};

// Programme words as the card packs them: the left sample in bits 16-31.
std::vector<uint8_t> cardWords(const stereoSignal& programme, int32_t block) {
    std::vector<uint8_t> words(4 * BLOCK);
    for (int32_t i = 0; i < BLOCK; ++i) {
        const auto n = static_cast<size_t>(block * BLOCK + i);
        const auto half = [](float x) {
            return static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(x, -32768.0f, 32767.0f))));
        };
        const uint32_t word = static_cast<uint32_t>(half(programme.left[n])) << 16 | half(programme.right[n]);
        memcpy(words.data() + 4 * i, &word, 4);
    }
    return words;
}

std::vector<float> channelSum(const stereoSignal& x) {
    std::vector<float> sum(x.left.size());
    for (size_t i = 0; i < sum.size(); ++i) sum[i] = x.left[i] + x.right[i];
    return sum;
}

class programmeSoak : public testing::TestWithParam<size_t> {};

TEST_P(programmeSoak, everyCallSucceedsAndTheAudioComesBackWhole) {
    const soakCase& c = CASES[GetParam()];
    const recordingEncoder encoder;
    const recordingDecoder decoder;
    const int32_t blocks = programmeBlocks();
    const stereoSignal programme = signalProgramme(blocks * BLOCK, RATE);

    const auto ctx = std::make_unique<ruqenc_t>();
    const bool twoStreams = c.pduSizes[1] != 0;
    const std::array<int32_t, 2> framesPerPdu = {c.codecMode == 0 ? 32 : 4, twoStreams ? 32 : 0};
    int32_t pre[2] = {0, 0};
    ASSERT_EQ(ruqenc_encodeInit(ctx.get(), c.codecMode, c.pduSizes.data(), pre, 96, 8, 0, 0, framesPerPdu.data(),
                                c.requestedCoreMode, 0),
              1);
    EXPECT_EQ((std::array<int32_t, 2>{ctx->maxAvgBytes[0], ctx->maxAvgBytes[1]}), c.budgets);
    EXPECT_EQ((std::array<int32_t, 2>{ctx->channelMode[0], ctx->channelMode[1]}), c.channelModes);

    // PDUs are numbered modulo 2 in the streams of 16-bit locators, modulo 8 in the others.
    const auto pduNumbering = [](uint8_t locatorBits) { return locatorBits == 16 ? 2u : 8u; };
    std::vector<streamCheck> streams = {streamCheck(ctx->locatorBits[0], pduNumbering(ctx->locatorBits[0])),
                                        streamCheck(ctx->locatorBits[1], pduNumbering(ctx->locatorBits[1]))};
    stereoSignal monitored;
    std::vector<uint8_t> monitor(4 * BLOCK);
    for (int32_t b = 0; b < blocks; ++b) {
        int32_t reinitDone = 0;
        ASSERT_EQ(ruqenc_encode(ctx.get(), cardWords(programme, b).data(), &reinitDone, monitor.data()), 1)
            << "block " << b;
        ASSERT_EQ(reinitDone, 0);
        for (int32_t i = 0; i < BLOCK; ++i) {
            uint32_t word;
            memcpy(&word, monitor.data() + 4 * i, 4);
            monitored.left.push_back(static_cast<int16_t>(static_cast<uint16_t>(word >> 16)));
            monitored.right.push_back(static_cast<int16_t>(static_cast<uint16_t>(word)));
        }
        for (size_t s = 0; s < 2; ++s) {
            for (const std::vector<uint8_t>& pdu : stfifoDrain(ctx->pduFifo[s])) {
                ASSERT_LE(pdu.size(), static_cast<size_t>(c.pduSizes[s])) << "stream " << s;
                ASSERT_EQ(streams[s].take(pdu, encodedFrames[s]), "") << "stream " << s << " block " << b;
            }
        }
    }
    EXPECT_EQ(ruqenc_destroy(ctx.get()), 1);

    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(testing::Message() << "stream " << s);
        const int32_t fpp = framesPerPdu[s];
        EXPECT_EQ(streams[s].pdus(), fpp ? static_cast<uint32_t>(blocks / fpp) : 0u) << "PDUs made";
        EXPECT_EQ(streams[s].abandoned(), 0u);
        // Frames over their budget wait for room, but the glue catches up.
        EXPECT_LE(encodedFrames[s].size(), static_cast<size_t>(2 * fpp)) << "frames not yet sent";
    }

    ASSERT_EQ(decodeStatuses.size(), static_cast<size_t>(blocks));
    for (size_t f = 1; f < decodeStatuses.size(); ++f) ASSERT_EQ(decodeStatuses[f], RUQC_DEC_OK) << "frame " << f;

    // The silent part, once the chord before it has died away and before the pan after it
    // is heard ahead of its time (a transform spreads an onset back over its window).
    const size_t part = static_cast<size_t>(blocks * BLOCK / 7);
    const auto delay = static_cast<size_t>(std::ceil(c.delay));
    float loudest = 0.0f;
    for (size_t i = 5 * part + delay + 3 * BLOCK; i < 6 * part + delay - BLOCK; ++i)
        loudest = std::max({loudest, std::fabs(monitored.left[i]), std::fabs(monitored.right[i])});
    EXPECT_LE(loudest, 1.0f) << "silence";

    // The delay of every window of the parts whose waveform the core band carries (the
    // tone, the chord and the pan), clear of the parts' edges, on the sum of the channels:
    // what every channel mode carries, whatever it makes of the stereo image. A window
    // whose best fit is poor holds too little of its waveform to be placed (at the lowest
    // budgets part of the pan's chord lies in the regenerated band); one in ten may be so.
    const std::vector<float> inSum = channelSum(programme), outSum = channelSum(monitored);
    constexpr size_t window = 1024;
    constexpr double range = 20.0;  // less than half the tone's period
    constexpr double placed = 6.0;  // dB of fit
    int32_t windows = 0, unplaced = 0;
    for (const size_t p : {0, 4, 6}) {
        const size_t end = std::min((p + 1) * part + delay - BLOCK, outSum.size());
        for (size_t from = p * part + delay + 2 * BLOCK; from + window <= end; from += 4 * window) {
            const qualityDelayFit fit = qualityWindowDelay(inSum, outSum, from, window, c.delay, range);
            ++windows;
            if (fit.snrDb < placed) {
                ++unplaced;
                continue;
            }
            EXPECT_NEAR(fit.delay, c.delay, 0.5) << "window at " << from << ", fit " << fit.snrDb << " dB";
        }
    }
    std::printf("%-28s %d blocks, first frame's status %#x, %d windows, %d not placed, silence peak %.0f\n", c.name,
                blocks, static_cast<unsigned>(decodeStatuses.front()), windows, unplaced, static_cast<double>(loudest));
    EXPECT_GT(windows, 6);
    EXPECT_LE(10 * unplaced, windows);
}

INSTANTIATE_TEST_SUITE_P(everyGlueLayout, programmeSoak, testing::Range<size_t>(0, std::size(CASES)),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = CASES[info.param].name;
                             std::replace(name.begin(), name.end(), '+', '_');
                             return name;
                         });

}  // namespace
