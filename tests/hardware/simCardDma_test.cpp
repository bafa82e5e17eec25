// The card model's side of the scatter-gather protocol, driven by a host that writes the
// registers exactly as the card code's engine table does.
#include <gtest/gtest.h>

#include <map>

#include "hardware/sim/simAudioSource.h"
#include "simCardRig.h"

using namespace cardRegister;

namespace {

// The digital capture engine is driven through simCardRig, and the blocks it fills are compared
// with the position ramp that the configured source produces. A free block is queued as a host
// transfer, the card writes it, and it comes back on the host's completed queue with its tag and
// physical address. The tag proves the order of return, while the position stored in the block
// itself shows which samples it must hold. The tests cover the first programming of the table, a
// long run with the host deliberately running dry, and addresses that belong to no buffer.
constexpr uint32_t digitalCaptureEngine = 2;

simCardConfig rampConfig() {
    simCardConfig config;
    config.sources[simDigital].kind = simSourceKind::positionRamp;
    config.sources[simAnalog].kind = simSourceKind::positionRamp;
    return config;
}

// Every sample of a digital block against the ramp, from its header.
void expectDigitalBlock(const uint8_t* block, uint32_t expectedNext) {
    // The block holds 512 stereo frames in words 0 to 1023, followed by words 1024 and 1025, whose
    // low four bits must be 5 and 0xB.
    const std::vector<uint32_t> w = blockWords(block);
    ASSERT_EQ(w[2 * 512] & 0xF, 5u);
    ASSERT_EQ(w[2 * 512 + 1] & 0xF, 0xBu);
    // The upper 24 bits give the position after the block's last frame, so a value of 512 means
    // that the block holds positions 0 to 511.
    const uint32_t next = w[2 * 512] >> 8;
    ASSERT_EQ(next, expectedNext & cardAudio::counterMask);
    for (uint32_t i = 0; i < 512; ++i) {
        // Unsigned subtraction followed by the mask keeps this right where the counter wraps: with
        // next at 100, the first 412 frames come from just below the wrap.
        const uint32_t position = (next - 512 + i) & cardAudio::counterMask;
        // The cast to signed comes before the shift so that the sample in the upper 24 bits keeps
        // its sign.
        ASSERT_EQ(static_cast<int32_t>(w[2 * i]) >> 8, simAudioSource::rampLeft(position)) << i;
        ASSERT_EQ(static_cast<int32_t>(w[2 * i + 1]) >> 8, simAudioSource::rampRight(position)) << i;
    }
}

}  // namespace

TEST(simCardDma, firstProgrammingSplitsPendingTransfersBetweenTheHalves) {
    struct caseRow {
        int queued;
        uint32_t low;
        uint32_t high;
    };
    for (const caseRow row : {caseRow{14, 8, 6}}) {
        simCardRig rig(rampConfig());
        rig.startCapture(0);
        std::deque<uint32_t> blocks;
        for (int i = 0; i < row.queued; ++i) blocks.push_back(rig.newBlock());
        rig.feedCapture(digitalCaptureEngine, blocks);
        // The fourteenth let the engine out of reset; the card reported it idle.
        EXPECT_TRUE(rig.card.read32(dmaStatus) & cardBit::engineIdle(digitalCaptureEngine));
        EXPECT_TRUE(rig.card.read32(intStatus) & cardBit::dma);
        serviceDmaInterrupt(rig.card, {rig.hosts[digitalCaptureEngine].get()});
        auto valid = [&](uint32_t entry) {
            return (rig.card.read32(sgEntryOffset(digitalCaptureEngine, entry)) & sgValid) != 0;
        };
        // Each count stops at the first entry that is not valid, so a gap fails the test too. The
        // low half is entries 0 to 7 of 0 to 15, the high half 16 to 21 of 16 to 31.
        uint32_t low = 0;
        uint32_t high = 0;
        while (low < 16 && valid(low)) ++low;
        while (high < 16 && valid(16 + high)) ++high;
        EXPECT_EQ(low, row.low);
        EXPECT_EQ(high, row.high);
        EXPECT_EQ(rig.hosts[digitalCaptureEngine]->states.back(), dmaHostState::workingLow);
    }
}

TEST(simCardDma, tenThousandHalfCyclesReturnEveryBlockInOrder) {
    simCardConfig config = rampConfig();
    config.captureFifoBlocks = 2;
    simCardRig rig(config);
    scriptedDmaHost& host = *rig.hosts[digitalCaptureEngine];
    std::deque<uint32_t> free;
    for (int i = 0; i < 16; ++i) free.push_back(rig.newBlock());
    rig.startCapture(cardBit::digitalCapture);
    rig.feedCapture(digitalCaptureEngine, free);

    std::map<uint32_t, uint32_t> tagOf;  // physical -> tag of its last queueing
    uint32_t expectedTag = 1;
    uint32_t expectedNext = 512;
    uint64_t lossesSeen = 0;
    int starvedSteps = 0;
    size_t statesSeen = 0;
    std::vector<dmaHostState> firstStates;  // the first state of each service pass
    uint64_t halves = 0;
    int idleEntries = 0;
    while (halves < 10000) {
        rig.step();
        if (host.states.size() > statesSeen) firstStates.push_back(host.states[statesSeen]);
        for (size_t i = statesSeen; i < host.states.size(); ++i) {
            if (host.states[i] == dmaHostState::idle) ++idleEntries;
        }
        statesSeen = host.states.size();
        while (!host.completed.empty()) {
            const dmaHostTransfer t = host.completed.front();
            host.completed.pop_front();
            // Tags must rise by exactly one per completion, so a skipped, repeated or swapped
            // transfer fails here.
            ASSERT_EQ(t.tag, expectedTag++);
            const uint64_t losses = rig.card.counters().streams[simDigital].captureLosses;
            // Lost blocks leave a gap in the positions, never a disorder.
            expectedNext += static_cast<uint32_t>(losses - lossesSeen) * 512;
            lossesSeen = losses;
            const std::vector<uint32_t> w = blockWords(rig.memory(t.physical));
            const uint32_t next = w[2 * 512] >> 8;
            // The loss counter can already include losses later than this block, which puts the
            // expectation too far ahead. With 2048 expected and 1024 found, the unsigned
            // difference wraps but is still a multiple of 512, so the block's position is taken
            // over.
            if (next != (expectedNext & cardAudio::counterMask)) {
                // A loss counted after this block was written: take the block's word.
                ASSERT_EQ((next - expectedNext) % 512 & cardAudio::counterMask, 0u);
                expectedNext = next;
            }
            expectDigitalBlock(rig.memory(t.physical), expectedNext);
            // A failed ASSERT in the helper only returns from the helper, so the test has to stop
            // itself here.
            if (HasFatalFailure()) return;
            expectedNext += 512;
            free.push_back(t.physical);
        }
        halves = rig.card.counters().engineHalves[digitalCaptureEngine];
        // Now and then the host runs dry: the engine drains, goes idle, and starts again.
        if (halves % 2000 == 1000 && starvedSteps == 0) starvedSteps = 40;
        // Feeding stops for forty steps around halves 1000, 3000, 5000, 7000 and 9000. These five
        // stretches are why at least five idle entries are expected below.
        if (starvedSteps > 0) {
            --starvedSteps;
        } else {
            rig.feedCapture(digitalCaptureEngine, free);
        }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(host.mismatches.empty()) << host.mismatches.front();
    EXPECT_TRUE(rig.card.modelErrors().empty());
    EXPECT_GE(idleEntries, 5);
    EXPECT_GT(lossesSeen, 0u);
    // Outside the starved stretches the card alternates halves: done low, done high, ...
    int alternations = 0;
    // Only neighbouring service passes are compared. Any other state between two halves, such as
    // idle, breaks the pair without counting as an error, but the same half done twice running
    // fails.
    for (size_t i = 1; i < firstStates.size(); ++i) {
        const dmaHostState a = firstStates[i - 1];
        const dmaHostState b = firstStates[i];
        if (a == dmaHostState::doneLow && b == dmaHostState::doneHigh) ++alternations;
        if (a == dmaHostState::doneHigh && b == dmaHostState::doneLow) ++alternations;
        EXPECT_FALSE(a == dmaHostState::doneLow && b == dmaHostState::doneLow) << i;
        EXPECT_FALSE(a == dmaHostState::doneHigh && b == dmaHostState::doneHigh) << i;
    }
    EXPECT_GT(alternations, 9000);
}

TEST(simCardDma, anEntryOutsideEveryBufferIsAFatalDmaCondition) {
    simCardRig rig(rampConfig());
    rig.startCapture(cardBit::digitalCapture);
    // Fourteen transfers are queued because that number let the engine out of reset in the first
    // test.
    for (int i = 0; i < 14; ++i) {
        rig.hosts[digitalCaptureEngine]->queue({0x7F000000u + static_cast<uint32_t>(i) * 0x2000, cardAudio::blockBytes,
                                                static_cast<uint32_t>(i)});
    }
    rig.step();
    rig.step();
    EXPECT_TRUE(rig.card.read32(intStatus) & cardBit::fatalDma);
    EXPECT_FALSE(rig.card.modelErrors().empty());
    EXPECT_GT(rig.card.counters().fatalDmaErrors, 0u);
}
