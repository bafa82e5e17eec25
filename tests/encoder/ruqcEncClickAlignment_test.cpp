// A click reaches the core and the SBR analysis at the same input time: the core's short
// window that holds the attack and the SBR grid's transient envelope, each mapped back to
// input samples through its own path's delay, lie within one short window of each other
// in every layout the core's glue opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ruqcEncCall.h"

#include "encoder/interface/ruqcEnc.h"
#include "encoder/interface/ruqcEncoder.h"

namespace {

// Where a click at input sample `click` shows in each path, in samples of the coded stream
// (frame x 2048 + position): the core's attack window and the SBR transient envelope.
struct clickSeen {
    int32_t core = -1;  // centre of the short window with the attack
    int32_t sbr = -1;   // start of the transient envelope
};

constexpr int32_t FRAME = 2048;
constexpr int32_t SHORT_WINDOW = 256;  // 128 core samples
constexpr int32_t BORDER = 128;        // one SBR border unit

clickSeen encodeClick(ruqcEnc_t* handle, int32_t click) {
    ruqcEncoder& enc = *reinterpret_cast<ruqcEncoder*>(handle);
    encodeCall call;
    std::vector<int16_t> pcm(2 * FRAME);
    clickSeen seen;
    for (int32_t k = 0; k * FRAME < click + 4 * FRAME; ++k) {
        // A quiet programme, then eight samples near full scale on both channels.
        for (int32_t i = 0; i < FRAME; ++i) {
            const int32_t n = k * FRAME + i;
            const int16_t v = n >= click && n < click + 8 ? 20000 : static_cast<int16_t>((n * 7919) % 61 - 30);
            pcm[2 * static_cast<size_t>(i)] = pcm[2 * static_cast<size_t>(i) + 1] = v;
        }
        EXPECT_EQ(call.encode(handle, pcm.data(), FRAME), 1);
        const transientState& core = enc.core->psy->model.channel[0]->transient;
        if (seen.core < 0 && core.attack)
            seen.core = 2 * (k * CORE_FRAME_SAMPLES + 128 * core.transientWindow) + SHORT_WINDOW / 2;
        const sbrFrameInfo& grid = *enc.sbr[0]->channel[0]->frameGenerator->info;
        if (seen.sbr < 0 && grid.transientEnvelope > 0)
            seen.sbr = k * FRAME + BORDER * grid.borders[grid.transientEnvelope];
    }
    return seen;
}

TEST(ruqcEncClickAlignment, theCoreAndTheSbrGridSeeAClickTogether) {
    const glueLayout reference = {278, 0, 2, 0};
    const glueLayout layouts[] = {{47, 0, 1, 0},    {278, 0, 2, 0},    {100, 0, 4, 0},
                                  {100, 69, 1, 2},  {278, 279, 2, 2},  {134, 423, 4, 2}};
    const int32_t clicks[] = {30000, 30700, 31300, 32100, 33000};
    for (int32_t click : clicks) {
        const ruqcEncHandle first = ruqcEncHandle(openGlueLayout(reference));
        ASSERT_NE(first, nullptr);
        const clickSeen ref = encodeClick(first.get(), click);
        ASSERT_GE(ref.core, 0);
        ASSERT_GE(ref.sbr, 0);
        for (const glueLayout& l : layouts) {
            SCOPED_TRACE(std::to_string(l.core) + "/" + std::to_string(l.enhanced) + " modes " +
                         std::to_string(l.coreMode) + "," + std::to_string(l.enhancedMode) + ", click at " +
                         std::to_string(click));
            const ruqcEncHandle handle = ruqcEncHandle(openGlueLayout(l));
            ASSERT_NE(handle, nullptr);
            const clickSeen seen = encodeClick(handle.get(), click);
            ASSERT_GE(seen.core, 0) << "the core saw no attack";
            ASSERT_GE(seen.sbr, 0) << "the SBR grid has no transient envelope";
            // The core's input runs through the padded input ring and the 2:1 converter, or
            // the parametric-stereo downmix, and lies as far behind the input in every layout.
            EXPECT_LE(std::abs(seen.core - INPUT_ALIGNMENT - click), SHORT_WINDOW / 2) << "core at " << seen.core;
            // The SBR data of a frame describes the time the core's frame codes: the grid
            // lags the core by the same amount in every layout, whatever each path's delay.
            EXPECT_LE(std::abs((seen.sbr - seen.core) - (ref.sbr - ref.core)), SHORT_WINDOW)
                << "core at " << seen.core << ", SBR at " << seen.sbr;
        }
    }
}

}  // namespace
