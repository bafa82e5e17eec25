// What the encoder interface hands out, read back: every frame of every layout the core's
// glue opens parses as a frame of its stream with the SBR payload it carries, a refused
// frame reports no bytes, and encoding after open takes nothing from the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "coreFrameParser.h"
#include "heapCounting.h"
#include "ruqcEncCall.h"
#include "ruqcEncParseSetup.h"

#include "encoder/interface/ruqcEnc.h"
#include "encoder/interface/ruqcEncoder.h"

namespace {

using handleOwner = ruqcEncHandle;

// Two tones and a little noise, deterministic, a new stretch on every call.
struct stereoProgramme {
    // Both fields carry over from call to call, so successive blocks join without a phase jump; a
    // fresh object starts the same signal again from its first sample.
    uint32_t noise = 777;
    int64_t at = 0;
    // Returns interleaved left/right samples, two per frame: next(2048) gives 4096 values and
    // moves the position on by 2048.
    std::vector<int16_t> next(int32_t frames) {
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
        for (size_t i = 0; i < static_cast<size_t>(frames); ++i, ++at) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The upper 16
            // bits give n from -0.5 to just under 0.5.
            noise = noise * 1664525u + 1013904223u;
            const double n = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
            // The noise enters the two channels with opposite signs, so they differ in more than
            // their tones. The peak is 9000 + 450 = 9450, well inside int16_t, so the cast cannot
            // overflow.
            pcm[2 * i] = static_cast<int16_t>(9000.0 * std::sin(static_cast<double>(at) * 0.021) + 900.0 * n);
            pcm[2 * i + 1] = static_cast<int16_t>(6000.0 * std::sin(static_cast<double>(at) * 0.113) - 900.0 * n);
        }
        return pcm;
    }
};

TEST(ruqcEncFrames, everyFrameOfEveryGlueLayoutReadsBack) {
    const glueLayout layouts[] = {
        {47, 0, 1, 0},    {371, 0, 1, 0},    {93, 0, 2, 0},     {278, 0, 2, 0},  {562, 0, 2, 0}, {50, 0, 4, 0},
        {100, 0, 4, 0},   {383, 0, 4, 0},    {100, 69, 1, 2},   {100, 425, 1, 2}, {278, 279, 2, 2},
        {134, 423, 4, 2},
    };
    for (const glueLayout& l : layouts) {
        SCOPED_TRACE(std::to_string(l.core) + "/" + std::to_string(l.enhanced) + " modes " +
                     std::to_string(l.coreMode) + "," + std::to_string(l.enhancedMode));
        // The owner closes the encoder at the end of each pass, also when an ASSERT leaves the
        // test early.
        handleOwner handle(openGlueLayout(l));
        ASSERT_NE(handle, nullptr);
        // The public handle points at the instance itself; the parse setup is derived from that
        // instance below.
        const ruqcEncoder& enc = *reinterpret_cast<const ruqcEncoder*>(handle.get());
        stereoProgramme programme;
        encodeCall call;
        int32_t framesRead[2] = {};
        int32_t sbrFrames = 0;
        for (int32_t k = 0; k < 24; ++k) {
            // The input is stereo for every layout, including those whose streams are coded in
            // mono.
            std::vector<int16_t> pcm = programme.next(2048);
            ASSERT_EQ(call.encode(handle.get(), pcm.data(), 2048), 1) << "call " << k;
            for (int32_t s = 0; s < 2; ++s) {
                // A size of 0 means the layout has no such stream. Its byte count must then be 0
                // after every call, not left unset.
                const int32_t expected = s == 0 ? l.core : l.enhanced;
                if (expected == 0) {
                    EXPECT_EQ(call.bytes[s], 0);
                    continue;
                }
                ASSERT_GT(call.bytes[s], 0) << "call " << k << " stream " << s;
                // The parser gets just the reported bytes, so a count that is too short shows up
                // as a parse error instead of being hidden by the rest of the buffer.
                const std::vector<uint8_t> bytes(call.frames[s].begin(), call.frames[s].begin() + call.bytes[s]);
                const frameParseSetup setup = ruqcEncParseSetup(enc, s);
                parsedFrame frame;
                std::string error;
                ASSERT_TRUE(parseCoreFrame(bytes, 8 * call.bytes[s], setup, &frame, &error))
                    << "call " << k << " stream " << s << ": " << error;
                // Has to stop the test on a mismatch, because the loop below indexes both lists
                // with the same e.
                ASSERT_EQ(frame.elements.size(), setup.elements.size());
                for (size_t e = 0; e < setup.elements.size(); ++e) {
                    EXPECT_EQ(static_cast<int32_t>(frame.elements[e].sbrBits.size()), setup.elements[e].sbrBits);
                    if (!frame.elements[e].sbrBits.empty()) ++sbrFrames;
                }
                ++framesRead[s];
            }
        }
        EXPECT_EQ(framesRead[0], 24);
        EXPECT_EQ(framesRead[1], l.enhanced ? 24 : 0);
        // The size comparison above would also hold if setup and frame both had 0 SBR bits
        // everywhere; this makes sure some payload was really seen.
        EXPECT_GT(sbrFrames, 0) << "the SBR data rides in the frames";
    }
}

TEST(ruqcEncFrames, aRefusedFrameReportsNoBytes) {
    handleOwner handle(openGlueLayout({278, 279, 2, 2}));
    ASSERT_NE(handle, nullptr);
    ruqcEncoder* enc = reinterpret_cast<ruqcEncoder*>(handle.get());
    stereoProgramme programme;
    encodeCall call;
    std::vector<int16_t> pcm = programme.next(2048);
    // A good call first leaves a non-zero count in bytes[1], so the 0 expected after the refusal
    // must have been written by the refused call.
    ASSERT_EQ(call.encode(handle.get(), pcm.data(), 2048), 1);
    ASSERT_GT(call.bytes[1], 0);

    // Stream 2's buffer cannot hold its frame: the core refuses it.
    call.capacity[1] = 4;
    pcm = programme.next(2048);
    EXPECT_EQ(call.encode(handle.get(), pcm.data(), 2048), 0);
    EXPECT_EQ(call.bytes[1], 0);

    uint32_t consumed = 0;
    pcm = programme.next(2048);
    // The same refusal seen one level down: the capacity is still 4, and the driver answers -1
    // where encode answers 0. It counts single samples, hence 4096 for 2048 stereo frames.
    EXPECT_EQ(ruqcEncProcess(enc, pcm.data(), 4096, &consumed, call.buffers, call.capacity, call.bytes, call.zeros,
                             call.zeros, call.out[0], call.out[1], 0, call.out[2]),
              -1);
    EXPECT_EQ(call.bytes[1], 0);
}

TEST(ruqcEncFrames, encodingAfterOpenTakesNothingFromTheHeap) {
    const glueLayout layouts[] = {{47, 0, 1, 0}, {555, 0, 2, 0}, {100, 0, 4, 0}, {100, 69, 1, 2}, {278, 279, 2, 2},
                                  {134, 423, 4, 2}};
    for (const glueLayout& l : layouts) {
        handleOwner handle(openGlueLayout(l));
        ASSERT_NE(handle, nullptr);
        stereoProgramme programme;
        std::vector<std::vector<int16_t>> blocks;
        // The input is made before the first heap mark because next() allocates a vector on each
        // call.
        for (int32_t k = 0; k < 12; ++k) blocks.push_back(programme.next(2048));
        encodeCall call;
        const heapMark before = heapNow();
        for (std::vector<int16_t>& block : blocks) EXPECT_EQ(call.encode(handle.get(), block.data(), 2048), 1);
        const heapMark after = heapNow();
        // Both counters are needed: a call that allocates and frees again leaves held unchanged
        // but raises allocations.
        EXPECT_EQ(before.allocations, after.allocations) << l.core << "/" << l.enhanced;
        EXPECT_EQ(before.held, after.held) << l.core << "/" << l.enhanced;
    }
}

}  // namespace
