// Encoder glue with the encoder and decoder doubles: the set-up per codec mode, blocks into
// PDUs that the test-side transport parser reads back to the double's frames, the monitor
// decode, re-initialisation at PDU boundaries, injected failures, info fields, header
// expansion and closing.
#include <gtest/gtest.h>

#include <cmath>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/ruqenc.h"
#include "radioCore/ruqencModes.h"
#include "coreHarness.h"
#include "stfifoDrain.h"
#include "tests/doubles/codecDoubles.h"

namespace {

// Both divide evenly by the factors the control word applies: 96 / 4 = 24 for the post-decode
// delay and 8 / 2 = 4 for the latency, so the read-back compares exactly.
constexpr int32_t postDlySrc = 96, latencySrc = 8;

// One stream's PDUs as a receiver reads them.
struct receiver {
    // The modulo is that of the stream's PDU sequence number: the joiner counts across PDUs, so
    // one receiver has to see a stream's PDUs in order and without gaps.
    receiver(uint32_t locatorBits, uint32_t seqModulo) : bits(locatorBits), joiner(seqModulo) {}
    void take(const std::vector<uint8_t>& pdu) {
        std::vector<uint8_t> buffer(pdu);
        // A PDU shorter than 96 bytes is padded with zeros, but the parser is still told the real
        // length, so the padding is not taken for PDU content.
        buffer.resize(std::max<size_t>(pdu.size(), 96), 0);
        transportPdu parsed;
        const std::string problem = parseTransportPdu(buffer.data(), pdu.size(), bits, &parsed);
        // A failed ASSERT leaves only take(), and the caller's loop runs on. The bad PDU is not
        // recorded, so the PDU count a test checks later falls short as well.
        ASSERT_EQ(problem, "") << "PDU " << pdus.size();
        ASSERT_EQ(joiner.take(parsed), "") << "PDU " << pdus.size();
        // The two vectors grow together: index i names the same PDU in both, which the
        // re-initialisation test relies on.
        pdus.push_back(parsed);
        sizes.push_back(pdu.size());
    }
    uint32_t bits;
    transportReassembler joiner;
    std::vector<transportPdu> pdus;
    std::vector<size_t> sizes;
};

// Every frame the receiver joined is one of the encoder's, in the encoder's order; most
// of them arrive.
void expectFramesFollow(const receiver& r, int stream, size_t skipped = 0) {
    const auto& sent = codecDouble::frames(stream);
    // The search only moves forward. A lost frame is stepped over, while a frame joined out of
    // order finds no later match and drives next to the end, where the ASSERT stops it.
    size_t next = skipped;
    for (const auto& got : r.joiner.frames()) {
        while (next < sent.size() && sent[next] != got.bytes) ++next;
        ASSERT_LT(next, sent.size()) << "a joined frame the encoder never made";
        ++next;
    }
    // With 192 frames sent the bound is 144, so at least 145 must have been joined. The margin
    // leaves room for frames still waiting for a PDU when the test stops.
    EXPECT_GT(r.joiner.frames().size(), (sent.size() - skipped) * 3 / 4);
}

// Fixture for the glue on the codec doubles. Each test opens a context through open(), feeds the
// same PCM block through encode(), and is checked on the way out for encoders and decoders left
// open.
class glue : public ::testing::Test {
protected:
    void SetUp() override {
        codecDouble::reset();
        // Recording is switched on after reset(); the tests that reset the doubles again inside a
        // loop and need the frames repeat this line for the same reason.
        codecDouble::encoder().recordFrames = true;
        // 31 is odd, so any 256 consecutive bytes hold every byte value once, and a swapped or
        // shifted byte changes the data.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31);
    }
    void TearDown() override {
        // The PDU operations are set globally, not per context, so a test's failing ones must be
        // taken out here or the next test would inherit them.
        ruqenc_usePduOps(nullptr);
        if (ctx) ruqenc_destroy(ctx.get());
        EXPECT_EQ(codecDouble::liveEncoders(), 0);
        EXPECT_EQ(codecDouble::liveDecoders(), 0);
        // Tests may destroy a context themselves before this second destroy, so the count stays
        // zero only if closing clears the handles.
        EXPECT_EQ(codecDouble::staleEncoderCloses() + codecDouble::staleDecoderCloses(), 0);
    }

    // Starts from a new, zeroed context each time, closing the old one first, so nothing carries
    // over between cases. It returns 2 both for a refused header expansion and for a refused
    // set-up; a test that must tell them apart looks at the log.
    int open(int32_t mode, std::array<int32_t, 2> sizes, std::array<int32_t, 2> framesPerPdu,
             const std::vector<uint8_t>& hdrExp = {}, int32_t reqCore = 0, int32_t reqEnh = 0) {
        if (ctx) ruqenc_destroy(ctx.get());
        ctx = std::make_unique<ruqenc_t>();
        // The expansion has to be in place before the set-up, because embedded bytes it announces
        // shrink the core PDU before the frame budget is worked out: 18011 - 260 = 17751 in the
        // last case of the set-up table.
        if (ruqenc_setHeaderExpansion(ctx.get(), hdrExp.data(), static_cast<uint32_t>(hdrExp.size()), 0) != 1) return 2;
        int32_t pre[2] = {0, 0};
        return ruqenc_encodeInit(ctx.get(), mode, sizes.data(), pre, postDlySrc, latencySrc, 0, 0,
                                 framesPerPdu.data(), reqCore, reqEnh);
    }
    int encode(uint8_t* monitor = nullptr) {
        int32_t done = 0;
        const int result = ruqenc_encode(ctx.get(), block.data(), &done, monitor);
        // Overwritten by every call, so it tells only whether this block applied a request; a test
        // that wants a total has to add it up.
        reinitDone = done;
        return result;
    }

    std::unique_ptr<ruqenc_t> ctx;
    std::vector<uint8_t> block = std::vector<uint8_t>(4 * RUQENC_SAMPLES_PER_CHANNEL);
    int32_t reinitDone = 0;
};

TEST_F(glue, setUpPerCodecMode) {
    const std::vector<uint8_t> hef = {0x10, 0x20, 0x05};
    const struct {
        const char* name;
        int32_t mode;
        std::array<int32_t, 2> sizes;
        std::array<int32_t, 2> framesPerPdu;
        std::vector<uint8_t> hdrExp;
        // 0 asks for nothing, 1 for mono, 2 for stereo, 4 for parametric stereo. A request is
        // honoured only when the budget lies in that mode's range: stereo at 92 bytes falls to
        // mono, while mono or parametric stereo at 555 bytes becomes stereo.
        int32_t reqCore;
        // Bytes per frame, rounded down. The core gives up overhead, ancillary bytes and header
        // expansion: (1149 - 27 - 4 - 3) / 4 = 278. The enhanced stream gives up its overhead
        // alone: (9053 - 113) / 32 = 279.
        std::array<int32_t, 2> budget;
        std::array<int32_t, 2> rate;
        std::array<int32_t, 2> channelMode;
        // What the header expansion leaves of a fixed region: 128 - 3 = 125 in mode 0 and 7 - 3 =
        // 4 in the others. This is why an expansion without embedded bytes leaves the frame budget
        // at 555.
        int32_t ancCapacity;
        int32_t corePduSize;
        std::string trace;
    } cases[] = {
        {"mode 0", 0, {18011, 0}, {32, 0}, {}, 0, {555, 0}, {95606, 0}, {2, 0}, 128, 18011, ""},
        {"mode 0, expansion", 0, {18011, 0}, {32, 0}, hef, 0, {555, 0}, {95606, 0}, {2, 0}, 125, 18011, ""},
        {"mode 1 (MP6)", 1, {1149, 9053}, {4, 32}, hef, 0, {278, 279}, {47889, 48061}, {2, 2}, 4, 1149, ""},
        {"mode 2 (MA1)", 2, {466, 2997}, {4, 32}, hef, 0, {108, 90}, {18604, 15503}, {1, 2}, 4, 466, ""},
        {"mode 3 (MP5)", 3, {573, 13661}, {4, 32}, hef, 0, {134, 423}, {23083, 72867}, {1, 2}, 4, 573, ""},
        {"mode 13 (MA5)", 13, {560, 0}, {4, 0}, hef, 0, {131, 0}, {22566, 0}, {2, 0}, 4, 560, ""},
        {"budget 92 forces mono", 0, {3185, 0}, {32, 0}, {}, 2, {92, 0}, {15848, 0}, {1, 0}, 128, 3185,
         "Stereo Request for CORE out of range, size is 92, must be between 93 :: 562 "},
        {"parametric stereo in range", 1, {1149, 9053}, {4, 32}, hef, 4, {278, 279}, {47889, 48061}, {4, 2}, 4, 1149,
         ""},
        {"mono out of range", 0, {18011, 0}, {32, 0}, {}, 1, {555, 0}, {95606, 0}, {2, 0}, 128, 18011,
         "Mono Request for CORE out of range, size is 555, must be between 47 :: 371 "},
        {"parametric out of range", 0, {18011, 0}, {32, 0}, {}, 4, {555, 0}, {95606, 0}, {2, 0}, 128, 18011,
         "Parametric Stereo Request for CORE out of range, size is 555, must be between 50 :: 383 "},
        {"embedded bytes", 0, {18011, 0}, {32, 0}, {0x91, 0x01, 0x02}, 0, {547, 0}, {94228, 0}, {2, 0}, 125, 17751,
         "embBytes --> 260"},
    };
    for (const auto& c : cases) {
        codecDouble::reset();
        coreLogCapture capture;
        ASSERT_EQ(open(c.mode, c.sizes, c.framesPerPdu, c.hdrExp, c.reqCore), 1) << c.name;
        EXPECT_EQ(ctx->maxAvgBytes[0], c.budget[0]) << c.name;
        EXPECT_EQ(ctx->maxAvgBytes[1], c.budget[1]) << c.name;
        EXPECT_EQ(ctx->bitRate[0], c.rate[0]) << c.name;
        EXPECT_EQ(ctx->bitRate[1], c.rate[1]) << c.name;
        EXPECT_EQ(ctx->channelMode[0], c.channelMode[0]) << c.name;
        EXPECT_EQ(ctx->channelMode[1], c.channelMode[1]) << c.name;
        EXPECT_EQ(ctx->ancCapacity[0], c.ancCapacity) << c.name;
        EXPECT_EQ(ctx->pduSize[0], c.corePduSize) << c.name;
        if (!c.trace.empty()) {
            EXPECT_TRUE(capture.has(c.trace)) << c.name;
        }
        // The encoder is opened with the budgets and modes in force.
        const codecDouble::openCall& call = codecDouble::lastOpen();
        // Both streams are compared, also in the single-stream modes, where the second one must be
        // passed on as zero bytes and channel mode 0.
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(call.frameBytesA[s], c.budget[s]) << c.name;
            EXPECT_EQ(call.frameBytesB[s], c.budget[s]) << c.name;
            EXPECT_EQ(call.channelMode[s], c.channelMode[s]) << c.name;
        }
        EXPECT_EQ(call.tuning, 0.0f);
        EXPECT_EQ(call.flags, 0);
        EXPECT_EQ(call.flag, 0);
        // Closed before the next round resets the doubles, so no handle from before a reset is
        // closed after it. The destroy calls in open() and TearDown then meet cleared handles.
        ruqenc_destroy(ctx.get());
    }
}

// Each refusal returns 2, and the live counts in TearDown also check that a set-up given up
// halfway left neither an encoder nor a decoder open.
TEST_F(glue, refusedSetUps) {
    coreLogCapture capture;
    EXPECT_EQ(open(5, {18011, 0}, {32, 0}), 2);
    EXPECT_TRUE(capture.has("CODEC mode not supported "));
    EXPECT_TRUE(capture.has("ruqenc_encodeInit unable to obtain a valid mode specific cfg"));
    // 70000 is more than 16 bits can hold. The mode itself is valid here, so it is the size alone
    // that is refused.
    EXPECT_EQ(open(0, {70000, 0}, {32, 0}), 2) << "a size no transport record describes";
    // open() does not reset the doubles, so the refusal set here reaches the encoder open inside
    // the next call.
    codecDouble::encoder().refuseOpen = true;
    EXPECT_EQ(open(0, {18011, 0}, {32, 0}), 2);
    EXPECT_TRUE(capture.has("ruqenc_encodeInit unable to call ruqcEncOpen successfully "));
}

// The layout constants against an independent transcription, and the overhead as a full
// PDU's header, CRC and locator bytes (codec mode 10's entries are given as they are).
TEST(ruqencModes, tableAndOverhead) {
    const struct {
        int32_t mode;
        int locatorBits[2], nomPkts[2], ancRegion, maxPsd, overhead[2], channelMode[2];
    } expected[] = {
        {0, {16, 0}, {33, 0}, 128, 128, {113, 0}, {2, 0}},  {1, {12, 16}, {5, 33}, 7, 21, {27, 113}, {2, 2}},
        {2, {12, 16}, {5, 33}, 7, 21, {27, 113}, {1, 2}},   {3, {12, 16}, {5, 33}, 7, 21, {27, 113}, {1, 2}},
        {10, {12, 12}, {33, 5}, 128, 128, {113, 27}, {2, 2}}, {13, {12, 0}, {5, 0}, 7, 21, {27, 0}, {2, 0}},
    };
    for (const auto& e : expected) {
        const ruqencCodecMode_t* m = ruqencFindCodecMode(e.mode);
        ASSERT_NE(m, nullptr) << e.mode;
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(m->locatorBits[s], e.locatorBits[s]) << e.mode;
            EXPECT_EQ(m->nomPkts[s], e.nomPkts[s]) << e.mode;
            EXPECT_EQ(m->overhead[s], e.overhead[s]) << e.mode;
            EXPECT_EQ(m->channelMode[s], e.channelMode[s]) << e.mode;
            // 14 fixed bytes, one CRC byte per packet, and the locators rounded up to whole bytes:
            // 33 packets of 16 bits give 14 + 33 + 66 = 113, five of 12 bits give 14 + 5 + 8 = 27.
            // An unused stream is left out because its overhead is 0, not 14.
            if (e.mode != 10 && m->nomPkts[s]) {
                EXPECT_EQ(m->overhead[s], 14 + m->nomPkts[s] + (m->nomPkts[s] * m->locatorBits[s] + 7) / 8) << e.mode;
            }
        }
        EXPECT_EQ(m->ancRegion, e.ancRegion);
        EXPECT_EQ(m->maxPsd, e.maxPsd);
    }
    // An unlisted mode yields a null pointer rather than a default entry, so a caller has to test
    // the result before using it.
    EXPECT_EQ(ruqencFindCodecMode(4), nullptr);
}

TEST_F(glue, blocksBecomePdusThatCarryTheFrames) {
    const struct {
        const char* name;
        int32_t mode;
        std::array<int32_t, 2> sizes;
        std::array<int32_t, 2> framesPerPdu;
        // One block adds one frame to each active stream, so the PDU counts follow by division: 64
        // blocks in mode 1 give 64 / 4 = 16 core PDUs and 64 / 32 = 2 enhanced ones.
        int blocks;
        std::array<uint32_t, 2> locatorBits;
        // Every core stream runs past its modulo, with 6 PDUs against 2 in mode 0 and 10 or 16
        // against 8 elsewhere, so the wrap of the sequence number is tested too.
        std::array<uint32_t, 2> seqModulo;
        std::array<size_t, 2> pdus;
    } cases[] = {
        {"mode 0", 0, {18011, 0}, {32, 0}, 32 * 6, {16, 0}, {2, 0}, {6, 0}},
        {"mode 1", 1, {1149, 9053}, {4, 32}, 64, {12, 16}, {8, 2}, {16, 2}},
        {"mode 13", 13, {560, 0}, {4, 0}, 40, {12, 0}, {8, 0}, {10, 0}},
    };
    const std::vector<uint8_t> hef = {0x10, 0x20, 0x05};
    for (const auto& c : cases) {
        codecDouble::reset();
        codecDouble::encoder().recordFrames = true;
        ASSERT_EQ(open(c.mode, c.sizes, c.framesPerPdu, hef), 1) << c.name;
        // In the single-stream modes the second receiver is built with zeros and must never be
        // handed a PDU; its expected count is 0.
        std::vector<receiver> streams = {receiver(c.locatorBits[0], c.seqModulo[0]),
                                         receiver(c.locatorBits[1], c.seqModulo[1])};
        for (int b = 0; b < c.blocks; ++b) {
            ASSERT_EQ(encode(), 1) << c.name << " block " << b;
            for (int s = 0; s < 2; ++s) {
                // Draining after each block hands the PDUs over in the order they were completed,
                // which the receiver needs to follow the sequence numbers.
                for (const auto& pdu : stfifoDrain(ctx->pduFifo[s])) {
                    EXPECT_LE(pdu.size(), static_cast<size_t>(c.sizes[s])) << c.name;
                    streams[s].take(pdu);
                }
            }
        }
        for (int s = 0; s < 2; ++s) {
            // An ASSERT, because front() below must not be called on an empty vector; streams that
            // should be empty leave the loop before it.
            ASSERT_EQ(streams[s].pdus.size(), c.pdus[s]) << c.name << " stream " << s;
            if (c.pdus[s] == 0) continue;
            expectFramesFollow(streams[s], s);
            const transportControl& first = streams[s].pdus.front().control;
            EXPECT_EQ(first.codecMode, static_cast<uint32_t>(c.mode)) << c.name;
            EXPECT_EQ(first.streamId, static_cast<uint32_t>(s)) << c.name;
            EXPECT_EQ(first.pduSeqNo, 0u) << c.name;
            EXPECT_EQ(first.latency, static_cast<uint32_t>(latencySrc / 2)) << c.name;
            EXPECT_EQ(first.postDecodeDly, static_cast<uint32_t>(postDlySrc / 4)) << c.name;
            for (const auto& pdu : streams[s].pdus) {
                // Without the MPS the PSD areas keep their flag bytes.
                for (uint8_t byte : pdu.psd) ASSERT_EQ(byte, 0x7E) << c.name;
                // open() sets the expansion for stream 0 only, so the enhanced PDUs must not carry
                // the flag.
                EXPECT_EQ(pdu.control.hef, s == 0 ? 1u : 0u) << c.name;
            }
        }
        // The top bit is set on each byte but the last and so marks that another follows: 0x10
        // becomes 0x90, 0x20 becomes 0xA0, and 0x05 stays as it is.
        EXPECT_EQ(streams[0].pdus.front().hdrExp, (std::vector<uint8_t>{0x90, 0xA0, 0x05})) << c.name;
        ruqenc_destroy(ctx.get());
    }
}

TEST_F(glue, monitorDecodeIsPackedLikeTheInput) {
    ASSERT_EQ(open(1, {1149, 9053}, {4, 32}), 1);
    // Filled with a value other than silence, so that samples the decode did not write stand out.
    std::vector<uint8_t> monitor(4 * RUQENC_SAMPLES_PER_CHANNEL, 0xEE);
    ASSERT_EQ(encode(monitor.data()), 1);
    // The decoder double derives its samples from the lengths of the frames it is given. A match
    // therefore shows that both frames of this very block reached it with their right lengths.
    const auto len1 = static_cast<uint16_t>(codecDouble::frames(0).back().size());
    const auto len2 = static_cast<uint16_t>(codecDouble::frames(1).back().size());
    for (int32_t i = 0; i < RUQENC_SAMPLES_PER_CHANNEL; ++i) {
        uint32_t word;
        memcpy(&word, monitor.data() + 4 * i, 4);
        ASSERT_EQ(static_cast<int16_t>(word & 0xFFFF), codecDouble::decodedFirst(len1, i)) << i;
        ASSERT_EQ(static_cast<int16_t>(word >> 16), codecDouble::decodedSecond(len2, i)) << i;
    }
    // One decode call serves both streams of a block.
    EXPECT_EQ(codecDouble::decodeCalls(), 1);
    ASSERT_EQ(encode(), 1);
    EXPECT_EQ(codecDouble::decodeCalls(), 1) << "no monitor output, no decode";
}

// A decoder that could not be opened is never called: the monitor audio is silent and the
// encoding goes on.
TEST_F(glue, monitorWithoutDecoderIsSilent) {
    // Has to come before open(), which is where the decoder is opened. The set-up still succeeds,
    // since only the monitor depends on it.
    codecDouble::refuseDecoderOpen(true);
    ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1);
    EXPECT_EQ(ctx->monitorDecoder, nullptr);
    std::vector<uint8_t> monitor(4 * RUQENC_SAMPLES_PER_CHANNEL, 0xEE);
    ASSERT_EQ(encode(monitor.data()), 1);
    // The buffer is overwritten with zeros, not left alone; otherwise the caller would play
    // whatever it held before.
    EXPECT_EQ(monitor, std::vector<uint8_t>(monitor.size(), 0));
    EXPECT_EQ(codecDouble::decodeCalls(), 0);
}

// The product's encoder and decoder behind the glue in every service mode and in each of its
// stereo core channel modes: the monitor words carry the programme back, each channel in the
// half it came in (bits 0-15 are the coders' first channel, the card's right sample).
TEST_F(glue, realMonitorDecoderReturnsTheProgramme) {
    // Done before open(), so that the same operations that create the handles also close them.
    ruqenc_useEncoderOps(nullptr);
    ruqenc_useDecoderOps(nullptr);
    constexpr int32_t N = RUQENC_SAMPLES_PER_CHANNEL;
    // Because both tones complete whole cycles in a block, repeating the block gives a steady tone
    // without a jump, and neither tone adds to the other's sum in the amplitude measurement.
    constexpr int32_t lowBin = 46, highBin = 70;  // about 990 Hz and 1507 Hz, whole cycles per block
    auto tone = [](int32_t bin, int32_t i) { return std::sin(2.0 * M_PI * bin * i / N); };
    for (int32_t i = 0; i < N; ++i) {
        // The cast through uint16_t keeps a negative sample inside its 16 bits; widened directly,
        // -1 would fill the other channel's half with ones.
        const auto first = static_cast<uint16_t>(static_cast<int16_t>(8000.0 * tone(lowBin, i)));
        const auto second = static_cast<uint16_t>(static_cast<int16_t>(4000.0 * tone(highBin, i)));
        const uint32_t word = static_cast<uint32_t>(second) << 16 | first;
        memcpy(block.data() + 4 * i, &word, 4);
    }
    // Amplitude of a whole-cycle tone in one half of the monitor words.
    auto amplitude = [&](const std::vector<uint8_t>& words, int32_t shift, int32_t bin) {
        // Correlates with cosine and sine together, so the result does not depend on the phase
        // shift the codec's delay brings. A tone of amplitude A sums to A * N / 2, and the factor
        // 2 / N gives A back.
        double re = 0.0, im = 0.0;
        for (int32_t i = 0; i < N; ++i) {
            uint32_t word;
            memcpy(&word, words.data() + 4 * i, 4);
            const double x = static_cast<int16_t>(static_cast<uint16_t>(word >> shift));
            re += x * std::cos(2.0 * M_PI * bin * i / N);
            im += x * std::sin(2.0 * M_PI * bin * i / N);
        }
        return 2.0 * std::hypot(re, im) / N;
    };
    struct serviceCase {
        int32_t codecMode;
        std::array<int32_t, 2> sizes, framesPerPdu;
        int32_t requestedCoreMode;
    };
    const serviceCase cases[] = {
        {0, {18011, 0}, {32, 0}, 0},  {1, {1149, 9053}, {4, 32}, 0}, {2, {1149, 9053}, {4, 32}, 0},
        {3, {1149, 9053}, {4, 32}, 0}, {13, {1149, 0}, {4, 0}, 0},    {13, {1149, 0}, {4, 0}, DCC_PARAMETRIC_STEREO},
    };
    for (const serviceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "codec mode " << c.codecMode << " core mode " << c.requestedCoreMode);
        ASSERT_EQ(open(c.codecMode, c.sizes, c.framesPerPdu, {}, c.requestedCoreMode), 1);
        ASSERT_NE(ctx->monitorDecoder, nullptr);
        // A request outside its range would silently fall back to another mode, and the case would
        // then pass without having tested parametric stereo.
        if (c.requestedCoreMode) {
            ASSERT_EQ(ctx->channelMode[0], c.requestedCoreMode);
        }
        std::vector<uint8_t> monitor(4 * N);
        // Each call overwrites the monitor buffer, so only the twelfth block is measured, once the
        // coders' start-up has passed.
        for (int32_t k = 0; k < 12; ++k) ASSERT_EQ(encode(monitor.data()), 1);
        // The wanted tone may be off by 30 per cent, and the other channel's tone must stay below
        // a quarter of its own amplitude. Swapped halves would fail at once, with 4000 against a
        // limit of 1000 and 8000 against 2000.
        EXPECT_NEAR(amplitude(monitor, 0, lowBin), 8000.0, 2400.0);
        EXPECT_NEAR(amplitude(monitor, 16, highBin), 4000.0, 1200.0);
        EXPECT_LT(amplitude(monitor, 0, highBin), 1000.0);
        EXPECT_LT(amplitude(monitor, 16, lowBin), 2000.0);
        ruqenc_destroy(ctx.get());
        ctx.reset();
    }
}

TEST_F(glue, pcmCopyAndInterleave) {
    const uint8_t words[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint8_t copy[8];
    EXPECT_EQ(ruqenc_copyPcm(copy, words, 2, 0), 2);
    EXPECT_EQ(memcmp(copy, words, 8), 0);
    // With the flag set, the two 16-bit halves of each word change places while the bytes inside a
    // half keep their order: 01 02 03 04 becomes 03 04 01 02.
    ruqenc_copyPcm(copy, words, 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 8), (std::vector<uint8_t>{0x03, 0x04, 0x01, 0x02, 0x07, 0x08, 0x05, 0x06}));
    // The -1 shows that a negative sample stays in its half: paired with 0x0102 it gives
    // 0x0102FFFF, with no sign bits spilling upwards.
    const int16_t first[2] = {0x1111, -1}, second[2] = {0x2222, 0x0102};
    uint8_t out[8];
    uint32_t w[2];
    ruqenc_interleave(out, first, second, 2, 1);
    memcpy(w, out, 8);
    EXPECT_EQ(w[0], 0x22221111u);
    EXPECT_EQ(w[1], 0x0102FFFFu);
    // Without the flag the first channel goes to the upper half instead.
    ruqenc_interleave(out, first, second, 2, 0);
    memcpy(w, out, 8);
    EXPECT_EQ(w[0], 0x11112222u);
    EXPECT_EQ(w[1], 0xFFFF0102u);
}

// In codec mode 1 a request waits for a block in which both streams completed a PDU; the
// PDU and packet numbers go on across it.
TEST_F(glue, reinitAtTheCommonPduBoundary) {
    ASSERT_EQ(open(1, {1149, 9053}, {4, 32}, {0x10, 0x20, 0x05}), 1);
    std::vector<receiver> streams = {receiver(12, 8), receiver(16, 2)};
    // Stops at the block that applied a request, so the counts taken afterwards start exactly at
    // that boundary.
    auto run = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            ASSERT_EQ(encode(), 1);
            for (int s = 0; s < 2; ++s) {
                for (const auto& pdu : stfifoDrain(ctx->pduFifo[s])) streams[s].take(pdu);
            }
            if (reinitDone) return;
        }
    };
    run(10);
    ASSERT_EQ(ruqenc_requestReinit(ctx.get(), 1000, 8000, 2, 2), 1);
    // Blocks 11 to 31: core PDUs complete at blocks 12, 16, 20, 24 and 28, but the first enhanced
    // one only at block 32, so the request has to wait.
    run(21);
    EXPECT_EQ(reinitDone, 0) << "core PDUs alone are no boundary";
    EXPECT_EQ(codecDouble::encoderOpens(), 1);
    run(1);
    EXPECT_EQ(reinitDone, 1) << "both streams completed a PDU in block 32";
    EXPECT_EQ(codecDouble::encoderOpens(), 2);
    EXPECT_EQ(ctx->curSize[0], 1000);
    EXPECT_EQ(ctx->curSize[1], 8000);
    // 4 ancillary, 27 overhead and 3 expansion bytes come off the new core size: 966 / 4 = 241.
    // The enhanced stream gets 7887 / 32 = 246.
    EXPECT_EQ(codecDouble::lastOpen().frameBytesB[0], (1000 - 4 - 27 - 3) / 4);
    EXPECT_EQ(codecDouble::lastOpen().frameBytesB[1], (8000 - 113) / 32);
    EXPECT_EQ(ctx->reSizeRequest, 0);
    const size_t before[2] = {streams[0].pdus.size(), streams[1].pdus.size()};
    // The same receivers read on, so a sequence number restarted by the re-open would fail in the
    // joiner. 64 blocks bring 64 / 4 = 16 and 64 / 32 = 2 more PDUs.
    run(64);
    EXPECT_EQ(streams[0].pdus.size(), before[0] + 16);
    EXPECT_EQ(streams[1].pdus.size(), before[1] + 2);
    for (int s = 0; s < 2; ++s) expectFramesFollow(streams[s], s);
    for (size_t i = before[0]; i < streams[0].sizes.size(); ++i) EXPECT_LE(streams[0].sizes[i], 1000u);
}

// A request that changes nothing stays pending: every later boundary reports it again and
// the encoder is not re-opened.
TEST_F(glue, unchangedRequestStaysPending) {
    ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1);
    // Repeats the size and channel modes in force, so there is nothing to apply.
    ruqenc_requestReinit(ctx.get(), 18011, 0, ctx->channelMode[0], ctx->channelMode[1]);
    int reports = 0;
    for (int b = 0; b < 96; ++b) {
        ASSERT_EQ(encode(), 1);
        reports += reinitDone;
        stfifoDrain(ctx->pduFifo[0]);
    }
    // Three PDU boundaries in 96 blocks, one report at each. Since the request flag also stays
    // set, neither tells a caller that anything changed.
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(codecDouble::encoderOpens(), 1);
    EXPECT_EQ(ctx->reSizeRequest, 1);
}

// An encoder that cannot be re-opened leaves the glue without one: blocks fail cleanly,
// and the next request re-opens it at once.
TEST_F(glue, failedReopenRecoversWithTheNextRequest) {
    ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1);
    ruqenc_requestReinit(ctx.get(), 15000, 0, 2, 0);
    codecDouble::encoder().refuseOpen = true;
    // The boundary falls in the 32nd block. That call still returns 1, because its block was
    // encoded before the re-open failed.
    for (int b = 0; b < 32; ++b) ASSERT_EQ(encode(), 1);
    EXPECT_EQ(reinitDone, 1);
    EXPECT_EQ(ctx->encoder, nullptr);
    {
        coreLogCapture capture;
        EXPECT_EQ(encode(), 2);
        EXPECT_TRUE(capture.has("ruqenc_encode no encoder is open"));
    }
    codecDouble::encoder().refuseOpen = false;
    ruqenc_requestReinit(ctx.get(), 15000, 0, 2, 0);
    // With no encoder there is no PDU to finish, so the request is applied without waiting for a
    // boundary, and the same call goes on to encode its block.
    EXPECT_EQ(encode(), 1);
    EXPECT_EQ(reinitDone, 1);
    EXPECT_NE(ctx->encoder, nullptr);
}

// Number of calls still to fail. The wrappers below count down and then pass on to the real
// functions, so a case arms exactly one failure and the PDUs after it are built normally.
int addFailures = 0;
int assembleFailures = 0;
int failingAdd(const uint8_t* packet, uint32_t length, xprtasm_t* xprt, uint8_t* pdu, int* complete) {
    if (addFailures > 0) {
        --addFailures;
        // Returns before the real function runs, so the transport state is the same as if the
        // packet had never been offered.
        return 2;
    }
    return xprtasm_addPacket(packet, length, xprt, pdu, complete);
}
int failingAssemble(xprtasm_t* xprt, const uint8_t* hdrExp, uint8_t count, const uint8_t* psd, uint8_t psdCount,
                    uint8_t* pdu) {
    if (assembleFailures > 0) {
        --assembleFailures;
        return 2;
    }
    return xprtasm_assemblePdu(xprt, hdrExp, count, psd, psdCount, pdu);
}
const ruqencPduOps_t failingOps = {failingAdd, failingAssemble};

// Looks at the slot the next write would use: a reservation that was neither committed nor
// released would still be marked there.
bool reservationLeft(const stfifo_t& fifo) { return fifo.elemState[fifo.inIdx] == STFIFO_ELEM_WRITE_RESERVED; }

// A PDU that fails (a packet not added, the size exceeded, the assembly) is neither sent
// nor left reserved; the PDUs after it are built and read as usual.
TEST_F(glue, failedPdusDoNotStopLaterOnes) {
    ruqenc_usePduOps(&failingOps);
    const struct {
        const char* name;
        int add;
        int assemble;
        bool shrink;
        // What the block completing the PDU returns. A failed assembly is only logged and the
        // block counts as encoded, while a packet not added or a size exceeded fails the call.
        int result;
        const char* trace;
    } cases[] = {
        {"packet add", 1, 0, false, 2, "ruqenc_encode xprtasm ret failed "},
        {"size", 0, 0, true, 2, "Max PDU size (100) exceeded"},
        {"assembly", 0, 1, false, 1, "ruqenc_encode ruqEncEncode error in assemble Pdu"},
    };
    for (const auto& c : cases) {
        codecDouble::reset();
        codecDouble::encoder().recordFrames = true;
        ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1) << c.name;
        // One good PDU first, so the failure strikes a running stream, in which a packet may reach
        // over from one PDU into the next.
        for (int b = 0; b < 32; ++b) ASSERT_EQ(encode(), 1);
        ASSERT_EQ(stfifoDrain(ctx->pduFifo[0]).size(), 1u);
        addFailures = c.add;
        assembleFailures = c.assemble;
        const uint16_t size = ctx->xprt[0].pduSize;
        if (c.shrink) ctx->xprt[0].pduSize = 100;
        {
            coreLogCapture capture;
            // These succeed even with a failing add already armed: the packets go into the PDU in
            // the block that completes it, the 32nd.
            for (int b = 0; b < 31; ++b) ASSERT_EQ(encode(), 1);
            EXPECT_EQ(encode(), c.result) << c.name;
            bool traced = false;
            // rfind from position 0 is a prefix test, so whatever the message says after the
            // listed part does not matter.
            for (const auto& text : capture.texts()) traced |= text.rfind(c.trace, 0) == 0;
            EXPECT_TRUE(traced) << c.name;
        }
        // The size is put back before the next PDU is built, or that one would exceed 100 bytes
        // too.
        ctx->xprt[0].pduSize = size;
        EXPECT_FALSE(reservationLeft(ctx->pduFifo[0])) << c.name;
        EXPECT_EQ(ctx->pduFifo[0].bytesUsed, 0u) << c.name;
        EXPECT_TRUE(stfifoDrain(ctx->pduFifo[0]).empty()) << c.name << ": nothing unassembled is sent";
        // A new receiver, since the failed PDU leaves a gap that one following from the start
        // could not join across. The 64 blocks then give exactly two PDUs.
        receiver after(16, 2);
        for (int b = 0; b < 64; ++b) {
            ASSERT_EQ(encode(), 1) << c.name;
            for (const auto& pdu : stfifoDrain(ctx->pduFifo[0])) after.take(pdu);
        }
        EXPECT_EQ(after.pdus.size(), 2u) << c.name;
        EXPECT_FALSE(after.pdus.front().control.firstPartial) << c.name << ": no rest of a lost packet";
        ruqenc_destroy(ctx.get());
    }
}

TEST_F(glue, infoFields) {
    ASSERT_EQ(open(1, {1149, 9053}, {4, 32}), 1);
    // References into the context, so they show each change without being fetched again; they hold
    // only as long as open() is not called a second time.
    const ruqInfo_t& core = ctx->xprt[0].ruqInfo;
    const ruqInfo_t& enh = ctx->xprt[1].ruqInfo;
    EXPECT_EQ(ruqenc_setInfoField(ctx.get(), RUQENC_INFO_BLEND, 2), 1);
    EXPECT_EQ(core.blendCtrl, 2);
    EXPECT_EQ(enh.blendCtrl, 2);
    EXPECT_EQ(ruqenc_setInfoField(ctx.get(), RUQENC_INFO_POST_DELAY, 100), 1);
    // Stored in quarters of the value passed in, 100 / 4 = 25, and in both streams.
    EXPECT_EQ(core.postDecodeDly, 25);
    EXPECT_EQ(enh.postDecodeDly, 25);
    EXPECT_EQ(ruqenc_setInfoField(ctx.get(), RUQENC_INFO_PRE_DELAY, -3), 1);
    EXPECT_EQ(core.preDecodeDly, 0xFD) << "a negative level reaches the field as its low bits";
    // The pre-decode delay goes to the core stream alone.
    EXPECT_EQ(enh.preDecodeDly, 0);
    coreLogCapture capture;
    EXPECT_EQ(ruqenc_setInfoField(ctx.get(), 1, 7), 2);
    EXPECT_TRUE(capture.has("Attempted to set unsupported field id (1)  in ruqInfo structure"));
}

TEST_F(glue, headerExpansion) {
    ASSERT_EQ(open(1, {1149, 9053}, {4, 32}, {0x10, 0x20, 0x05}), 1);
    EXPECT_EQ(ctx->xprt[0].ancCapacity, 4);
    const uint8_t many[17] = {};
    // Two ways to be turned down: 17 bytes return 2 and leave the old expansion in force, whereas
    // the 8 bytes further down return 1 but clear it, giving all 7 bytes of the region back to
    // ancillary data.
    EXPECT_EQ(ruqenc_setHeaderExpansion(ctx.get(), many, 17, 0), 2);
    EXPECT_EQ(ctx->hdrExpLen[0], 3) << "unchanged";
    const uint8_t two[2] = {0x10, 0x22};
    EXPECT_EQ(ruqenc_setHeaderExpansion(ctx.get(), two, 2, 0), 1);
    EXPECT_EQ(ctx->hdrExpLen[0], 2);
    // 7 - 2 = 5.
    EXPECT_EQ(ctx->xprt[0].ancCapacity, 5) << "the ancillary region keeps its size";
    coreLogCapture capture;
    EXPECT_EQ(ruqenc_setHeaderExpansion(ctx.get(), many, 8, 0), 1);
    EXPECT_TRUE(capture.has("Requested number of header expansion bytes (8) requires encoder reset -- Ignoring."));
    EXPECT_EQ(ctx->hdrExpLen[0], 0) << "cleared";
    EXPECT_EQ(ctx->xprt[0].ancCapacity, 7);
    EXPECT_EQ(ruqenc_setHeaderExpansion(ctx.get(), two, 2, 2), 2) << "no third stream";
}

TEST_F(glue, versionTextAndChannelInfo) {
    ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1);
    char text[256];
    ASSERT_EQ(ruqenc_getVersionText(ctx.get(), text, sizeof text), 1);
    EXPECT_STREQ(text, " Codec Date --> Jan  1 2024 sbr: Jan  2 2024 :: Codec Version --> double 1.0 sbr: double 1.1");
    int32_t core = 0, enh = 0;
    uint8_t flags[RUQENC_CHANNEL_FLAGS];
    ASSERT_EQ(ruqenc_getChannelInfo(ctx.get(), &core, &enh, flags), 1);
    EXPECT_EQ(core, 2);
    EXPECT_EQ(enh, 0);
    EXPECT_EQ(std::vector<uint8_t>(flags, flags + 6), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));
    // open() replaces the context, so the flags now describe mode 1 and differ from those of mode
    // 0 at indices 0, 3 and 4.
    ASSERT_EQ(open(1, {1149, 9053}, {4, 32}, {0x10, 0x20, 0x05}), 1);
    ruqenc_getChannelInfo(ctx.get(), &core, &enh, flags);
    EXPECT_EQ(std::vector<uint8_t>(flags, flags + 6), (std::vector<uint8_t>{1, 0, 1, 1, 1, 0}));
}

// Closing clears both handles; the decoder is closed also when the encoder is gone.
TEST_F(glue, destroyClosesBothAndClearsTheHandles) {
    ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1);
    EXPECT_EQ(ruqenc_destroy(ctx.get()), 1);
    EXPECT_EQ(ctx->encoder, nullptr);
    EXPECT_EQ(ctx->monitorDecoder, nullptr);
    EXPECT_EQ(ruqenc_destroy(ctx.get()), 2) << "nothing left to close";
    ASSERT_EQ(open(0, {18011, 0}, {32, 0}), 1);
    // Puts the glue in the state a failed re-open leaves behind: no encoder, but a decoder still
    // open. The handle is cleared by hand, as destroy would otherwise close it a second time.
    codecDouble::encoderOps.close(ctx->encoder);
    ctx->encoder = nullptr;
    // Returns 2 for the missing encoder, yet must not stop there: the decoder is still closed, as
    // the live count shows.
    EXPECT_EQ(ruqenc_destroy(ctx.get()), 2);
    EXPECT_EQ(codecDouble::liveDecoders(), 0);
}

}  // namespace
