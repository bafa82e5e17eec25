// The exporter card object's own capture and playout path over a simulated card in
// manual time: blocks of the memory manager's DMA memory captured on both streams with
// their headers in place, copied and played back; tone blocks; the sine test mode; and a
// start that cannot get its memory or its engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "fakeClock.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
#include "hardware/sim/simPciKit.h"
#include "services/audioUtils.h"
#include "services/memMgrQM.h"

namespace {

// Drives the exporter card object over a simulated card in manual time, where card time and the
// interrupt move only when a test moves them. Captured blocks come out of ioGetAnalog and
// ioGetDigital as descriptors, are checked by the header pair that follows their samples, and go
// back through the send calls to be played. The tone and sine tests compare generated blocks with
// samples computed separately. The last test takes away the DMA memory or the engine and expects
// the start to fail as a whole.
constexpr int blockPairs = static_cast<int>(cardAudio::samplesPerBlock);

// The exporter's card object over a card (or none), with the process's memory manager
// handing out the card's DMA memory, and blocks of the card's own size.
struct captureRig {
    // The cast gives both arms of the conditional one common base type; simPciKit and noCardPciKit
    // could not be mixed without it. The result of stage one is not looked at, because a rig
    // without a card is expected to count errors there.
    explicit captureRig(bool withCard = true) : eexIO(withCard ? static_cast<pciKit::driver&>(kit) : noCard) {
        manager.memMgrSetPci(&eexIO);
        captureOutput([&] { eexIO.initPciStage1(&manager, &level, nullptr); });
        eexIO.analogBlockBytes = blockPairs;
        eexIO.digitalBlockBytes = blockPairs;
    }
    // One block period of the card, then its interrupt.
    void step() {
        // Time has to advance before the handler runs, so that the handler finds a finished block
        // period. Nothing else in the rig calls the handler.
        model.advanceSamples(blockPairs);
        eexIO.interruptHandler();
    }
    // Counts the descriptors known to the manager from its printed listing, one for each "id:"
    // found. A change to that text changes the count, and so the reuse check of the playback test.
    size_t descriptorsMade() const {
        std::ostringstream out;
        manager.memMgrPrint(out);
        size_t count = 0;
        for (size_t at = out.str().find("id:"); at != std::string::npos; at = out.str().find("id:", at + 1)) ++count;
        return count;
    }

    // The order of these members matters: eexIO is built last over a reference to kit or noCard,
    // and is destroyed first, while the card, its driver and the memory manager still exist.
    fakeClock clock;
    simCard model;
    simPciKit kit{{&model}};
    noCardPciKit noCard;
    memMgrQM manager;
    traceLevel level{0};
    exporterAbstractLib eexIO;
};

// The samples and the header lie in the second segment, so a block passed here must have at least
// two.
const uint32_t* wordsOf(const memDescriptor* block) {
    return reinterpret_cast<const uint32_t*>(block->segments[1]->memSegAddr());
}

// The stream position a block's header pair carries; -1 without a header at that index.
int64_t headerPosition(const memDescriptor* block, uint32_t index) {
    const uint32_t* words = wordsOf(block);
    if ((words[2 * index] & 0xF) != cardAudio::headerLeftNibble ||
        (words[2 * index + 1] & 0xF) != cardAudio::headerRightNibble) {
        return -1;
    }
    return words[2 * index] >> 8;
}

TEST(exporterAbstractCapture, blocksAreCapturedIntoDmaMemoryAndPlayedBack) {
    captureRig rig;
    exporterAbstractLib& eexIO = rig.eexIO;
    ASSERT_EQ(eexIO.startCapture(1, 1), 0);
    // Ten buffers wait on each stream before configureCapture is called, so the first periods
    // already have somewhere to go.
    EXPECT_EQ(eexIO.analogQueued(), 10);
    EXPECT_EQ(eexIO.digitalQueued(), 10);
    eexIO.configureCapture(1, 4, 1, 4);

    struct streamRun {
        uint32_t headerIndex;
        int64_t lastPosition = -1;
        int blocks = 0;
        int misplaced = 0;  // blocks whose header is missing or out of step
        descriptorQueue toPlay;
    };
    streamRun analog{cardAudio::analogHeaderIndex, -1, 0, 0, {}};
    streamRun digital{cardAudio::digitalHeaderIndex, -1, 0, 0, {}};
    auto take = [](streamRun& run, memDescriptor* block) {
        const int64_t position = headerPosition(block, run.headerIndex);
        // Positions are 24 bits wide, so the expected next one is masked: after 0xFFFFFF the count
        // goes on from 0. A block without a header leaves lastPosition at -1, and the block after
        // it is then checked only for having a header, so one lost header counts once.
        if (position < 0 || (run.lastPosition >= 0 && position != ((run.lastPosition + blockPairs) & 0xFFFFFF))) {
            ++run.misplaced;
        }
        run.lastPosition = position;
        ++run.blocks;
        run.toPlay.push_back(block);
    };
    constexpr int steps = 200;
    // Both streams are drained completely after each period and every block is handed straight on
    // to the outputs. A return of 1 means that another call may follow; any other value ends the
    // loop and leaves the rest in toPlay for the next period.
    const capturedOutput printed = captureOutput([&] {
        for (int i = 0; i < steps; ++i) {
            rig.step();
            while (memDescriptor* block = eexIO.ioGetAnalog(nullptr, nullptr)) take(analog, block);
            while (memDescriptor* block = eexIO.ioGetDigital(nullptr, nullptr)) take(digital, block);
            while (eexIO.ioSendAnalog(analog.toPlay) == 1) {
            }
            while (eexIO.ioSendMonitor(digital.toPlay) == 1) {
            }
        }
    });
    const simCardCounters counters = rig.model.counters();
    for (const streamRun* run : {&analog, &digital}) {
        SCOPED_TRACE(run == &analog ? "analog" : "digital");
        // The margin of 20 periods allows for the start, and the 40 below also covers blocks still
        // on their way to the output at the end.
        EXPECT_GE(run->blocks, steps - 20);
        EXPECT_EQ(run->misplaced, 0);
        EXPECT_LE(run->toPlay.size(), 10u) << "the outputs keep up";
    }
    EXPECT_EQ(static_cast<int>(eexIO.analogPacketsRx), analog.blocks);
    EXPECT_EQ(static_cast<int>(eexIO.digitalPacketsRx), digital.blocks);
    for (int s : {simAnalog, simDigital}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(counters.streams[static_cast<size_t>(s)].captureLosses, 0u) << printed.err;
        EXPECT_GE(counters.streams[static_cast<size_t>(s)].blocksPlayed, static_cast<uint64_t>(steps - 40));
        EXPECT_EQ(counters.streams[static_cast<size_t>(s)].playHeaderErrors, 0u);
    }
    EXPECT_EQ(counters.fatalDmaErrors, 0u);
    EXPECT_TRUE(rig.model.modelErrors().empty());
    // About 400 blocks pass through in 200 steps on two streams, so a count below 70 is possible
    // only if descriptors are reused.
    EXPECT_LT(rig.descriptorsMade(), 70u) << "played blocks go back to the manager and are used again";
}

TEST(exporterAbstractCapture, aCapturedBlockIsCopiedToEachQueueGiven) {
    captureRig rig;
    ASSERT_EQ(rig.eexIO.startCapture(1, 0), 0);
    rig.eexIO.configureCapture(1, 4, 0, 4);
    memDescriptor* block = nullptr;
    descriptorQueue first;
    descriptorQueue second;
    captureOutput([&] {
        // The first block does not have to be ready after one period, so up to ten are tried. The
        // loop stops at the first block, which keeps each queue at exactly one copy.
        for (int i = 0; i < 10 && !block; ++i) {
            rig.step();
            block = rig.eexIO.ioGetAnalog(&first, &second);
        }
    });
    ASSERT_NE(block, nullptr);
    const size_t bytes = cardAudio::blockBytes;
    for (descriptorQueue* queue : {&first, &second}) {
        ASSERT_EQ(queue->size(), 1u);
        const memDescriptor* copy = queue->front();
        // Each queue must get a descriptor of its own, since the original and the copies may be
        // played and given back separately. The comparison covers the full blockBytes, header
        // included.
        EXPECT_NE(copy, block);
        EXPECT_NE(copy->physAddr, 0u) << "a copy can be played";
        EXPECT_EQ(std::memcmp(wordsOf(copy), wordsOf(block), bytes), 0);
    }
    EXPECT_GE(headerPosition(first.front(), cardAudio::analogHeaderIndex), 0);
}

TEST(exporterAbstractCapture, toneBlocksFillTheQueueToEightAndPlay) {
    captureRig rig;
    sineBuffer tone;
    sineBuffer expected;
    // Two sine buffers with the same settings: ioBuildTone draws from the first, and the second
    // supplies the expected samples independently.
    sineBufferSet(&tone, 1000.0f, 16, 16, 3000, 44100, false);
    sineBufferSet(&expected, 1000.0f, 16, 16, 3000, 44100, false);
    descriptorQueue queue;
    int built = 0;
    while (rig.eexIO.ioBuildTone(queue, tone) == 1) ++built;
    EXPECT_EQ(built, 8);
    std::vector<sinePair> samples(cardAudio::pairsPerBlock * 8);
    ringCopyOut(&expected, samples.data(), static_cast<int>(samples.size()));
    // The fourth block must start exactly 3 * pairsPerBlock pairs into the tone, which shows that
    // the phase runs on from block to block without a gap or a repeat.
    EXPECT_EQ(std::memcmp(wordsOf(queue[3]), samples.data() + 3 * cardAudio::pairsPerBlock, cardAudio::blockBytes), 0);

    rig.eexIO.configureCapture(1, 4, 1, 4);  // the card's interrupts come with its captures
    captureOutput([&] {
        for (int i = 0; i < 40; ++i) {
            rig.eexIO.ioSendAnalog(queue);
            rig.step();
        }
    });
    EXPECT_TRUE(queue.empty());
    EXPECT_GE(rig.model.counters().streams[simAnalog].blocksPlayed, 8u);
}

TEST(exporterAbstractCapture, theSineTestModeGivesOneBlockEachPeriodUntilItsSamplesRunOut) {
    captureRig rig;
    exporterAbstractLib& eexIO = rig.eexIO;
    // Two blocks' worth of samples are asked for, so the mode must end with the second block.
    captureOutput([&] { eexIO.setDigitalMode(2, 1000.0f, 0.5f, 2 * blockPairs); });
    EXPECT_EQ(eexIO.ioGetDigital(nullptr, nullptr), nullptr) << "before the first period";
    // The division rounds down, so one microsecond is added to land just past the period. Only the
    // clock is advanced here, since the test mode is paced by time and not by card interrupts.
    const int64_t periodUs = 1000000LL * blockPairs / 44100 + 1;
    rig.clock.advanceUs(periodUs);
    memDescriptor* block = eexIO.ioGetDigital(nullptr, nullptr);
    ASSERT_NE(block, nullptr);
    const auto* words = reinterpret_cast<const int32_t*>(wordsOf(block));
    EXPECT_EQ(words[0], 0);
    // The second sample of a 1000 Hz sine at 44100 Hz, about 0.142, is scaled by 0.5 and by the
    // 24-bit maximum 8388607, cut to an integer and moved up eight bits by the factor 256. The cut
    // comes before the factor, so the low byte is zero.
    const int32_t second = static_cast<int32_t>(std::sin(6.283185307179586 * 1000.0 / 44100.0) * 0.5 * 8388607.0) * 256;
    EXPECT_EQ(words[2], second);
    EXPECT_EQ(words[3], second);
    EXPECT_EQ(words[2 * blockPairs], 0) << "the header's place stays empty";
    EXPECT_EQ(eexIO.digMode, 2);
    EXPECT_EQ(eexIO.ioGetDigital(nullptr, nullptr), nullptr) << "one block per period";
    rig.clock.advanceUs(periodUs);
    sineBuffer tone;
    sineBuffer expected;
    sineBufferSet(&tone, 440.0f, 16, 16, 3000, 44100, false);
    sineBufferSet(&expected, 440.0f, 16, 16, 3000, 44100, false);
    block = eexIO.ioGetDigital(nullptr, &tone);
    ASSERT_NE(block, nullptr);
    std::vector<sinePair> samples(cardAudio::samplesPerBlock);
    ringCopyOut(&expected, samples.data(), static_cast<int>(samples.size()));
    // Only samplesPerBlock pairs are compared, because the pair after them is the header's place
    // and is checked on its own.
    EXPECT_EQ(std::memcmp(wordsOf(block), samples.data(), samples.size() * sizeof(sinePair)), 0)
        << "the tone replaces the samples";
    EXPECT_EQ(wordsOf(block)[2 * blockPairs], 0u) << "and leaves the header's place";
    EXPECT_EQ(eexIO.digMode, 0) << "the test samples have run out";
    EXPECT_EQ(eexIO.digitalPacketsRx, 2u);
}

TEST(exporterAbstractCapture, aStartWithoutMemoryOrEngineStopsBothCaptures) {
    struct startCase {
        const char* name;
        bool card;
        bool engineFull;
        int analog;
        int digital;
        const char* report;
    };
    const startCase cases[] = {
        {"no DMA memory, analog", false, false, 1, 1,
         "ERR #16008 in exporterAbstractLib::makeMdRxAnlg() - line 491: Could not get memory for ANALOG in mem "
         "descriptor"},
        {"no DMA memory, digital", false, false, 0, 1,
         "ERR #16008 in exporterAbstractLib::makeMdRxDgtl() - line 491: Could not get memory for digital in mem "
         "descriptor"},
        {"the digital engine is full", true, true, 0, 1, ""},
    };
    for (const startCase& c : cases) {
        SCOPED_TRACE(c.name);
        captureRig rig(c.card);
        if (c.engineFull) {
            uint32_t physical = 0, handle = 0, doneAddress = 0, doneCount = 0;
            void* user = nullptr;
            void* doneTag = nullptr;
            // One block of DMA memory is enough to fill the engine, as the same physical address
            // is sent again and again until a transfer is refused.
            ASSERT_EQ(rig.eexIO.dmaMalloc(cardAudio::blockBytes, &physical, &user, &handle), 0);
            // The first 14 start the engine and go into its tables; the next 14 wait
            // behind them, as the card captures nothing.
            for (int round = 0; round < 2; ++round) {
                while (rig.eexIO.dmaTransfer(2, physical, cardAudio::blockBytes, nullptr, &doneAddress, &doneCount,
                                             &doneTag) == 1) {
                }
                rig.eexIO.interruptHandler();
            }
        }
        const int64_t startUs = rig.clock.nowUs();
        int result = 0;
        // startCapture has to give up by itself here. Its wait is measured on the fake clock, so
        // the half second is simulated time.
        const capturedOutput printed = captureOutput([&] { result = rig.eexIO.startCapture(c.analog, c.digital); });
        EXPECT_EQ(result, -1);
        // Both streams are checked even when only digital was asked for, because a failed start
        // must leave neither running.
        EXPECT_FALSE(rig.eexIO.isCaptureRunning(0));
        EXPECT_FALSE(rig.eexIO.isCaptureRunning(1));
        EXPECT_NE(printed.out.find(c.report), std::string::npos) << printed.out;
        if (c.engineFull) {
            EXPECT_GE(rig.clock.nowUs() - startUs, 500000) << "it waited half a second for the engine";
        }
    }
    captureRig noCard(false);
    descriptorQueue queue;
    sineBuffer tone;
    sineBufferSet(&tone, 1000.0f, 16, 16, 3000, 44100, false);
    // Without memory the tone builder returns -1, not the 1 of a block built, so a loop that
    // repeats on 1 ends. Nothing may be left in the queue.
    const capturedOutput printed = captureOutput([&] { EXPECT_EQ(noCard.eexIO.ioBuildTone(queue, tone), -1); });
    EXPECT_EQ(printed.out,
              "ERR #16007 in exporterAbstractLib::ioBuildTone() - line 432: Could not get memory for ANALOG in mem "
              "descriptor");
    EXPECT_TRUE(queue.empty());
}

}  // namespace
