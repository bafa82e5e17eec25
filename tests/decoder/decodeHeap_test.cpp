// Decoding a frame takes nothing from the heap: reading both streams' elements, finishing
// them, concealment and synthesis run in storage the objects already hold.
#include "codedModeFrames.h"
#include "coreDecoderRig.h"
#include "encodedFrame.h"
#include "heapCounting.h"

#include "decoder/concealment.h"
#include "encoder/noiseless/sectionData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

struct framePair {
    std::vector<uint8_t> core;
    std::vector<uint8_t> enhancement;
};

// Encoding, the work areas and the decoder objects all allocate, so they are finished before the
// first mark; between the marks only decoding runs.
TEST(DecodeHeap, AFrameAllocatesNothing) {
    sectionWorkOwner work{sectionWorkCreate()};
    padPatternOwner pattern{padPatternCreate()};
    std::mt19937 rng(41);
    std::vector<framePair> frames;
    for (int32_t i = 0; i < 24; ++i) {
        codedElement core;
        codedElement enhancement;
        // Alternates stereo core (mode 7) and mono core (mode 5) under a stereo enhancement, so
        // both core elements and the change between them are covered.
        buildModeElements(i % 2 == 0 ? 7 : 5, work.get(), rng, &core, &enhancement);
        for (int32_t c = 0; c < 2; ++c) {
            core.psyChannels[c].tnsResult = tnsResult{};
            enhancement.psyChannels[c].tnsResult = tnsResult{};
        }
        frames.push_back({writeEncodedFrame(core.stream, pattern.get()).bytes, writeEncodedFrame(enhancement.stream, pattern.get()).bytes});
    }

    auto rig = std::make_unique<coreDecoderRig>();
    auto concealment = std::make_unique<CConcealment>(1, 1, 0);
    auto output = std::make_unique<CStreamStorage>();
    std::vector<float> overlap(1024, 0.0f);
    std::vector<float> pcm(1024);
    int32_t decoded = 0;
    const heapMark before = heapNow();
    for (size_t i = 0; i < frames.size(); ++i) {
        rig->feed(0, frames[i].core);
        rig->feed(1, frames[i].enhancement);
        // The core stream opens with the 3-bit mode; it must be read before decodeFrame, which
        // picks the elements by it.
        rig->setMode(static_cast<int32_t>(rig->streams[0].readBits(3)));
        CChannelStream* streams[2] = {};
        rig->decodeFrame(true, streams);
        // Every third frame counts as lost.
        if (i % 3 == 2) {
            // Both paths share one overlap buffer, so a concealed frame overlaps with its decoded
            // neighbours.
            concealment->processBadFrame(rig->enhancedIcs, *output).synthesise(overlap.data(), pcm.data(), 1);
            continue;
        }
        // The concealment puts its own output into the storage it is given, so it works on a copy
        // of the first channel.
        output->construct(rig->enhancedIcs, 0).copyFrom(*streams[0]);
        concealment->processGoodFrame(*output, rig->enhancedIcs);
        output->stream()->synthesise(overlap.data(), pcm.data(), 1);
        ++decoded;
    }
    const heapMark after = heapNow();
    // Of 24 frames, the 8 with i % 3 == 2 are treated as lost, leaving 16.
    EXPECT_EQ(decoded, 16);
    if (heapUnderSanitizer()) {
        EXPECT_EQ(after.held, before.held);
    } else {
        EXPECT_EQ(after.allocations, before.allocations);
    }
}

}  // namespace
