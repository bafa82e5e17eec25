// The DMA engines: the state table, the queue limits and the release of the reset, the
// split of a first programming, completions in order with their tags, read-backs that do
// not match, engines never initialised, and long capture and playback runs on the
// simulated card in manual time.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "fakeCardKit.h"
#include "fakeClock.h"
#include "hardware/dmaHandler.h"
#include "hardware/ee_pci_lib.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"
#include "heapUse.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/faultEpisode.h"

using namespace pciKit;

namespace {

// Runs the action and returns what it wrote to standard error. Google Test allows one such capture
// at a time, so the action must not start another.
template <typename F>
std::string stderrOf(F&& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Opens the card with its messages on standard output swallowed. The caller owns the result and
// has to give it to DeviceClose.
EE_DEVICE* openQuietly(driver& kit) {
    testing::internal::CaptureStdout();
    EE_DEVICE* dev = eeOpenCard(kit, 0x10EE, 0x1008);
    testing::internal::GetCapturedStdout();
    return dev;
}

// The layer over a simulated card in manual time, with host buffers of one audio block.
struct simEngines {
    // The kit points to the model and the device comes from the kit, so this relies on the members
    // being declared in that order below.
    simEngines() : kit({&model}), dev(openQuietly(kit)) {}
    ~simEngines() {
        // Buffers are unlocked through the device, so this has to come before it is closed, and
        // the library is closed last.
        for (dmaBuffer* buffer : buffers) dev->hDev->dmaBufUnlock(buffer);
        DeviceClose(dev);
        eePciLibClose(kit);
    }
    uint32_t newBlock() {
        void* user = nullptr;
        dmaBuffer* buffer = nullptr;
        dev->hDev->dmaContigBufLock(dmaBothDirections, cardAudio::blockBytes, user, buffer);
        buffers.push_back(buffer);
        // The buffer is contiguous, so the physical address of its first page stands for the whole
        // block. Engines and tests know blocks by this address, and the buffer itself is kept for
        // the destructor.
        return buffer->pages[0].physical;
    }
    // Translates a physical address handed back by an engine into the host's view of that block.
    // An address that is not one of these blocks gives null.
    const uint32_t* words(uint32_t physical) const {
        for (dmaBuffer* buffer : buffers) {
            if (buffer->pages[0].physical == physical) return static_cast<const uint32_t*>(buffer->userAddress);
        }
        return nullptr;
    }
    DmaEngine* engine(int n) const { return dev->engines[n]; }
    // Reads one 32-bit word of a scatter-gather entry from the card's side. Word 0 holds the valid
    // bit and the byte count, word 1 the physical address.
    uint32_t sgWord(int engine, int entry, int word) {
        return model.read32(cardRegister::sgEntryOffset(static_cast<uint32_t>(engine), static_cast<uint32_t>(entry)) +
                            4 * static_cast<uint32_t>(word));
    }

    fakeClock clock;
    simCard model;
    simPciKit kit;
    EE_DEVICE* dev;
    std::vector<dmaBuffer*> buffers;
};

TEST(dmaEngine, stateTableFollowsTheCardsBitsInOrder) {
    DmaEngine engine;
    engine.number = 3;
    // For engine 3 the reset bit in the control register and the idle bit in the status register
    // are both bit 3, and flags A and B are bits 3 + 8 and 3 + 16.
    const uint32_t reset = 1u << 3, idle = 1u << 3, a = 1u << 11, b = 1u << 19;
    struct stateCase {
        int pending;
        uint32_t status;
        uint32_t control;
        dmaEngineState state;
        const char* name;
    };
    // The order of the checks shows in the cases with several bits set: reset wins over idle, and
    // idle wins over both flags. After that the flags decide, and the pending count splits a
    // finished half into data and no data. The last case sets the bits of the other engines, which
    // must have no influence.
    const stateCase cases[] = {
        {0, idle | a, reset, dmaEngineState::S1_RESET, "S1_RESET"},
        {2, idle, reset, dmaEngineState::S2_RESET_DATA, "S2_RESET_DATA"},
        {2, idle | a | b, 0, dmaEngineState::S3_IDLE, "S3_IDLE"},
        {5, 0, 0, dmaEngineState::S4_WORKING_LOW, "S4_WORKING_LOW"},
        {0, a | b, 0, dmaEngineState::S5_WORKING_HIGH, "S5_WORKING_HIGH"},
        {0, b, 0, dmaEngineState::S6_DONE_HIGH_NODATA, "S6_DONE_HIGH_NODATA"},
        {1, b, 0, dmaEngineState::S7_DONE_HIGH, "S7_DONE_HIGH"},
        {0, a, 0, dmaEngineState::S8_DONE_LOW_NODATA, "S8_DONE_LOW_NODATA"},
        {14, a, 0, dmaEngineState::S9_DONE_LOW, "S9_DONE_LOW"},
        {0, ~(idle | a | b), ~reset, dmaEngineState::S4_WORKING_LOW, "S4_WORKING_LOW"},
    };
    for (const stateCase& c : cases) {
        EXPECT_EQ(dmaState(&engine, c.pending, c.status, c.control), c.state) << c.name;
        EXPECT_STREQ(dmaStateName(c.state), c.name);
    }
    EXPECT_STREQ(dmaStateName(dmaEngineState::S10_INVALID), "S10_INVALID");
}

TEST(dmaEngine, fourteenPendingReleaseTheResetAndTheFirstProgrammingSplitsThem) {
    simEngines card;
    DmaEngine* engine = card.engine(2);
    uint32_t address = 0, count = 0;
    void* tag = nullptr;
    std::vector<uint32_t> blocks;
    // Thirteen transfers are accepted while the engine is still held in reset. The fourteenth
    // below is the one that lets it go.
    for (int i = 0; i < 13; ++i) {
        blocks.push_back(card.newBlock());
        EXPECT_EQ(dma_xfer(engine, blocks.back(), cardAudio::blockBytes, &blocks.back(), &address, &count, &tag), 1);
        EXPECT_NE(card.model.read32(cardRegister::dmaControl) & cardBit::engineReset(2), 0u) << i;
    }
    blocks.reserve(20);
    blocks.push_back(card.newBlock());
    EXPECT_EQ(dma_xfer(engine, blocks.back(), cardAudio::blockBytes, nullptr, &address, &count, &tag), 1);
    EXPECT_EQ(card.model.read32(cardRegister::dmaControl) & cardBit::engineReset(2), 0u) << "reset released";
    EXPECT_NE(card.model.read32(cardRegister::dmaStatus) & cardBit::engineIdle(2), 0u) << "the card reports idle";
    // Refused means an answer of 0 and an unchanged queue: the count stays at 14, and the caller
    // keeps the block.
    EXPECT_EQ(dma_xfer(engine, card.newBlock(), cardAudio::blockBytes, nullptr, &address, &count, &tag), 0)
        << "a fifteenth is refused";
    EXPECT_EQ(dmaPendingCount(engine), 14);

    // The interrupt routine does the programming: it finds the engine idle with data waiting and
    // moves the queue into the card's table.
    EXPECT_EQ(dma_isr(engine, 1), 0);
    int low = 0, high = 0;
    // Entries 0 to 15 are the low half and 16 to 31 the high half. Giving both halves work lets
    // the card go on with one while the other is served.
    for (int entry = 0; entry < 32; ++entry) {
        const bool valid = (card.sgWord(2, entry, 0) & cardRegister::sgValid) != 0;
        (entry < 16 ? low : high) += valid;
        if (valid) {
            // The split is eight and six, in the order queued: entry 0 holds block 0, entry 7
            // block 7, and entry 16 goes on with block 16 - 8 = 8.
            EXPECT_EQ(card.sgWord(2, entry, 1), blocks[static_cast<size_t>(entry < 16 ? entry : entry - 8)]);
        }
    }
    EXPECT_EQ(low, 8);
    EXPECT_EQ(high, 6);
    EXPECT_EQ(dmaPendingCount(engine), 0);

    // A single transfer cannot be split, so it goes into the low half and the high half stays
    // empty.
    simEngines single;
    EXPECT_EQ(dma_xfer(single.engine(0), single.newBlock(), cardAudio::blockBytes, nullptr, &address, &count, &tag), 1);
    EXPECT_EQ(dma_isr(single.engine(0), 1), 0);
    EXPECT_NE(single.sgWord(0, 0, 0) & cardRegister::sgValid, 0u);
    EXPECT_EQ(single.sgWord(0, 1, 0), 0u);
    EXPECT_EQ(single.sgWord(0, 16, 0), 0u) << "none in the high half";
}

TEST(dmaEngine, addressZeroOnlyCollectsAndAnEngineNeverInitialisedIsRefused) {
    simEngines card;
    // Filled with values other than zero, so that the zeros expected below must have been written
    // by the call.
    uint32_t address = 7, count = 7;
    void* tag = &card;
    EXPECT_EQ(dma_xfer(card.engine(1), 0, 100, nullptr, &address, &count, &tag), 0);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(dmaPendingCount(card.engine(1)), 0);

    // An engine object that was never attached to a card is refused with -1 by both entry points,
    // before any register is touched.
    DmaEngine never;
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(dma_xfer(&never, 0x1000, 4, nullptr, &address, &count, &tag), -1); }),
              "ERROR in dmaHandler::dma_xfer(): DMA not active\n");
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(dma_isr(&never, 0), -1); }), "ERROR in dmaHandler::dma_isr(): DMA not active\n");

    exporterPciInterface noCard(static_cast<serialEngine*>(nullptr));
    // At the level of the card object the same situation answers 0 and not -1, and the message
    // names the engine's number.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(noCard.dmaTransfer(3, 0x1000, 4, nullptr, &address, &count, &tag), 0); }),
              "ERROR in exporterPciInterface::dmaTransfer(): DMA3 is not currently configured\n");
}

TEST(dmaEngine, aReadBackThatDoesNotMatchIsReportedAndStillMoved) {
    fakeCardKit kit;
    EE_DEVICE* dev = openQuietly(kit);
    fakeCardDevice& regs = *kit.opened();
    DmaEngine* engine = dev->engines[1];
    uint32_t address = 0, count = 0;
    void* tag = nullptr;
    // The tag is compared by address and its content does not matter. The engine hands back the
    // pointer it was given.
    int mine = 0;
    ASSERT_EQ(dma_xfer(engine, 0x4000, 4104, &mine, &address, &count, &tag), 1);
    ASSERT_EQ(dma_isr(engine, 1), 0);  // programmed into the low half, the card at work on it
    EXPECT_EQ(regs.reg(cardRegister::sgEntryOffset(1, 0) + 4), 0x4000u);

    // Both words of the entry are spoilt, so that the address and the size are each reported.
    regs.setReg(cardRegister::sgEntryOffset(1, 0), 0x00000100);  // lost its valid bit and count
    regs.setReg(cardRegister::sgEntryOffset(1, 0) + 4, 0x5000);
    regs.setReg(cardRegister::dmaStatus, cardBit::engineFlagA(1));  // low half done
    EXPECT_EQ(stderrOf([&] { dma_isr(engine, 1); }),
              "ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected address 0x00005000 exp: 0x00004000 invalid\n"
              "ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected size 0x00000100 exp: 0x00001008\n");
    EXPECT_EQ(regs.reg(cardRegister::sgEntryOffset(1, 0) + 4), 0u) << "the entry is zeroed";
    EXPECT_EQ(dma_xfer(engine, 0, 0, nullptr, &address, &count, &tag), 0);
    // What comes back is what was programmed, 0x4000 and 4104, and not the 0x5000 read from the
    // card. The caller therefore gets its own buffer and tag back even after a mismatch.
    EXPECT_EQ(address, 0x4000u);
    EXPECT_EQ(count, 4104u);
    EXPECT_EQ(tag, &mine);
    DeviceClose(dev);
}

// An interrupt served late finds an engine past the entry expected, in every recovery for
// as long as the machine starves the exporter: one episode, its first recovery said in
// full, the others counted, its end said with the count once recoveries have found the
// addresses expected for the quiet period; the next is a new episode.
TEST(dmaEngine, recoveriesAtAnUnexpectedAddressAreOneEpisodeCountedAtItsEnd) {
    fakeClock clock;
    recordingSyslog syslog;
    // The log writes into the recorder and the scope installs the log, so they are declared in
    // this order and undone in reverse.
    ErrTrcLog log{&syslog};
    processLogScope installed{log};
    fakeCardKit kit;
    EE_DEVICE* dev = openQuietly(kit);
    fakeCardDevice& regs = *kit.opened();
    DmaEngine* engine = dev->engines[1];
    const uint32_t entryAddress = cardRegister::sgEntryOffset(1, 0) + 4;
    uint32_t address = 0x4000, count = 0;
    void* tag = nullptr;
    ASSERT_EQ(dma_xfer(engine, address, 4104, nullptr, &address, &count, &tag), 1);
    ASSERT_EQ(dma_isr(engine, 1), 0);  // programmed into the low half, the card at work on it
    uint32_t next = 0x5000;
    // The card finishes the low half, its entry read back as programmed or moved past, and
    // the next transfer is programmed there; what the log got meanwhile.
    const auto recovery = [&](bool late) {
        // The recorder keeps its reports for the whole test, so the number so far is noted and
        // just the newer ones are returned.
        const size_t before = syslog.reports().size();
        // Moves the address the card reports by 0x100000, so that 0x4000 is read back as 0x104000,
        // as the first message below expects.
        if (late) regs.setReg(entryAddress, regs.reg(entryAddress) + 0x100000);
        regs.setReg(cardRegister::dmaStatus, cardBit::engineFlagA(1));
        dma_isr(engine, 1);
        dma_xfer(engine, next, 4104, nullptr, &address, &count, &tag);
        EXPECT_NE(address, 0u) << "the recovered transfer handed back";
        // The first interrupt recovered the finished transfer. The flag is set again so that this
        // one finds the low half free and programs the transfer queued in between.
        regs.setReg(cardRegister::dmaStatus, cardBit::engineFlagA(1));
        dma_isr(engine, 1);
        EXPECT_EQ(regs.reg(entryAddress), next) << "programmed next";
        // A different address each time, so that the check of the programmed entry cannot be met
        // by the previous one.
        next += 0x1000;
        const std::vector<std::string> all = syslog.reports();
        return std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    };
    const std::string first = "ERROR in dmaHandler::recoverSgEntries(): dma 1: unexpected address 0x00104000 exp: "
                               "0x00004000 ";
    const std::vector<std::string> begun = recovery(true);
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0].rfind(first, 0), 0u) << begun[0];
    // Of these nine recoveries, numbers 1, 4 and 7 find the right address and the other six do
    // not. With the first one above, that makes the 7 occurrences reported at the end. Single good
    // recoveries in between do not end the episode.
    for (int second = 0; second < 9; ++second) {
        clock.advanceUs(1000000);
        EXPECT_EQ(recovery(second % 3 != 1), std::vector<std::string>{}) << "second " << second;
    }
    // The last bad recovery was at this same moment, so the quiet period is measured from here.
    // One microsecond short of it must still be silent.
    clock.advanceUs(faultEpisode::quietPeriodSeconds * int64_t{1000000} - 1);
    EXPECT_EQ(recovery(false), std::vector<std::string>{}) << "not quiet for long enough";
    clock.advanceUs(1);
    // The end is noticed by a recovery and not by a timer, so it takes a good one after the period
    // to have it reported.
    EXPECT_EQ(recovery(false),
              std::vector<std::string>{"DMA recoveries at an unexpected address: quiet again after 7 occurrences"});
    const std::vector<std::string> again = recovery(true);
    ASSERT_EQ(again.size(), 1u) << "a new episode";
    EXPECT_NE(again[0].find("dma 1: unexpected address"), std::string::npos) << again[0];
    DeviceClose(dev);
}

TEST(dmaEngine, polledHelpersServeCallersWithTheirOwnLists) {
    fakeCardKit kit;
    EE_DEVICE* dev = openQuietly(kit);
    fakeCardDevice& regs = *kit.opened();
    // The caller's own lists of sixteen entries, one half of an engine's table. Unused entries
    // stay zero.
    uint32_t addresses[16] = {0x9000, 0xA000};
    uint32_t counts[16] = {4104, 4104};
    uint32_t doneAddresses[16] = {};
    uint32_t doneCounts[16] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ee_ServiceDMA(dev, 8, addresses, counts, doneAddresses, doneCounts), -1);
    EXPECT_EQ(ee_ServiceDMA(dev, 1, nullptr, counts, doneAddresses, doneCounts), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "EE_PCI lib: Invalid DMA number (8)\nEE_PCI lib: Must provide scater gather list pointers\n");

    eeStartDmaEngine(dev, 1);
    // One bit for each engine: engine 1 is bit 1, so the value is 2.
    EXPECT_EQ(dev->activeEngines, 2u);
    EXPECT_NE(regs.reg(cardRegister::dmaControl) & cardBit::engineReset(1), 0u);
    EXPECT_EQ(ee_ServiceDMA(dev, 1, addresses, counts, doneAddresses, doneCounts), 0) << "still working";
    // Puts a finished transfer into the first entry by hand, with an address that is not in the
    // caller's lists, so that the result can only come from the card's table.
    regs.setReg(cardRegister::sgEntryOffset(1, 0), cardRegister::sgValid | 4104);
    regs.setReg(cardRegister::sgEntryOffset(1, 0) + 4, 0x7000);
    regs.setReg(cardRegister::dmaStatus, cardBit::engineFlagA(1));  // low half done
    EXPECT_EQ(ee_ServiceDMA(dev, 1, addresses, counts, doneAddresses, doneCounts), 1);
    EXPECT_EQ(doneAddresses[0], 0x7000u);
    // Entry 1 belongs to the half that was done, and it now holds the second address of the
    // caller's list.
    EXPECT_EQ(regs.reg(cardRegister::sgEntryOffset(1, 1) + 4), 0xA000u) << "the half refilled";
    EXPECT_NE(regs.reg(cardRegister::dmaStatus) & cardBit::engineFlagB(1), 0u) << "acknowledged";

    regs.setReg(cardRegister::dmaStatus, cardBit::engineIdle(1));
    EXPECT_EQ(eeWaitDmaIdle(dev, 1, 1000), 0);
    regs.setReg(cardRegister::dmaStatus, 0);
    EXPECT_EQ(eeWaitDmaIdle(dev, 1, 1000), -1) << "after a millisecond of the wall clock";
    eeStopDmaEngine(dev, 1);
    EXPECT_EQ(dev->activeEngines, 0u);
    DeviceClose(dev);
}

// Runs the engines of the card for a while the way the audio control does: capture on
// engines 0 and 2 into free blocks, every captured block played back on engine 1 or 3,
// the interrupt serviced after every block period. Checks every completion: its tag and
// the stream position in its header.
void runAudioEngines(simEngines& card, int blocks) {
    constexpr int captureEngines[2] = {0, 2};
    constexpr int playEngines[2] = {1, 3};
    std::vector<uint32_t> freeBlocks[2];
    std::vector<uint32_t> toPlay[2];
    uint32_t nextPosition[2] = {0, 0};
    int captured[2] = {0, 0};
    // 96 blocks per stream are more than the capture and playback queues take at once, so capture
    // does not run dry while blocks are being played.
    for (auto& list : freeBlocks) {
        for (int i = 0; i < 96; ++i) list.push_back(card.newBlock());
    }
    for (int n = 0; n < 4; ++n) card.dev->activeEngines |= 1u << n;
    // Both come before the periods begin. The engines are also marked active by hand, as no
    // transfer has gone through the card object that would do it.
    eeWriteAudioStatusRegister(card.dev, 0xFFFF0000);
    eeWriteAudioControl(card.dev, cardBit::analogCapture | cardBit::digitalCapture);
    // The tag is the block's own physical address, so a completion can be checked by itself: tag
    // and address must agree.
    auto tagOf = [](uint32_t block) { return reinterpret_cast<void*>(static_cast<uintptr_t>(block)); };
    for (int period = 0; period < blocks; ++period) {
        for (int s = 0; s < 2; ++s) {
            // An assertion that fails in here leaves the lambda only. The run goes on, and the
            // test is marked as failed.
            auto takeCaptured = [&](uint32_t address, void* tag) {
                ASSERT_EQ(tag, tagOf(address));
                const uint32_t* words = card.words(address);
                const uint32_t header = s == 0 ? cardAudio::analogHeaderIndex : cardAudio::digitalHeaderIndex;
                // The position sits above the low 8 bits of the header word. The digital stream's
                // header is one block ahead of the analog one's, so its first block is expected at
                // samplesPerBlock and not at 0. The mask lets the comparison go on when the
                // counter wraps.
                const uint32_t expected = (nextPosition[s] + (s == 0 ? 0 : cardAudio::samplesPerBlock)) & cardAudio::counterMask;
                ASSERT_EQ(words[2 * header] >> 8, expected) << "stream " << s << " block " << captured[s];
                nextPosition[s] = (nextPosition[s] + cardAudio::samplesPerBlock) & cardAudio::counterMask;
                ++captured[s];
                toPlay[s].push_back(address);
            };
            DmaEngine* capture = card.engine(captureEngines[s]);
            uint32_t address = 0, count = 0;
            void* tag = nullptr;
            // The engine is filled until it refuses a block. A block leaves the free list only
            // once it was accepted, and an accepted call may bring back a finished one at the same
            // time.
            while (!freeBlocks[s].empty() && dma_xfer(capture, freeBlocks[s].back(), cardAudio::blockBytes,
                                                      tagOf(freeBlocks[s].back()), &address, &count, &tag) == 1) {
                freeBlocks[s].pop_back();
                if (address) takeCaptured(address, tag);
            }
            // A full queue or an empty free list ends the loop above while completions may still
            // be waiting. Transfers with address 0 collect them until none is left.
            for (dma_xfer(capture, 0, 0, nullptr, &address, &count, &tag); address;
                 dma_xfer(capture, 0, 0, nullptr, &address, &count, &tag)) {
                takeCaptured(address, tag);
            }
            DmaEngine* play = card.engine(playEngines[s]);
            // Captured blocks are played oldest first, which keeps the stream in order, whereas
            // free blocks may be taken in any order.
            while (!toPlay[s].empty() && dma_xfer(play, toPlay[s].front(), cardAudio::blockBytes,
                                                  tagOf(toPlay[s].front()), &address, &count, &tag) == 1) {
                toPlay[s].erase(toPlay[s].begin());
                if (address) freeBlocks[s].push_back(address);
            }
            for (dma_xfer(play, 0, 0, nullptr, &address, &count, &tag); address;
                 dma_xfer(play, 0, 0, nullptr, &address, &count, &tag)) {
                // A played block becomes free for capture again. This closes the circle, so the
                // run needs no new memory however long it lasts.
                freeBlocks[s].push_back(address);
            }
        }
        // Time moves by exactly one block, after which the engines are served, so the interrupt
        // comes once per block period.
        card.model.advanceSamples(cardAudio::samplesPerBlock);
        for (int n = 3; n >= 0; --n) dma_isr(card.engine(n), 1);
        // Acknowledged after the four engines were served.
        eeWriteIntStatus(card.dev, cardBit::dma);
    }
    const simCardCounters counters = card.model.counters();
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(counters.streams[static_cast<size_t>(s)].captureLosses, 0u) << s;
        // The last blocks are still with the engines when the run ends, so up to 64 may be missing
        // from the count.
        EXPECT_GE(captured[s], blocks - 64) << s;
    }
    EXPECT_EQ(counters.fatalDmaErrors, 0u);
    EXPECT_TRUE(card.model.modelErrors().empty());
}

TEST(dmaEngine, fourEnginesRunASimulatedHourWithoutLossOrStrayAddresses) {
    simEngines card;
    // The sanitizer build, many times slower, runs the first ten minutes of it.
    const int minutes = heapUnderSanitizer() ? 10 : 60;
    // An hour is 60 * 60 * 44100 / 512 = 310078 blocks. It covers 158760000 samples, enough for a
    // 24-bit position to wrap nine times, so the wrap is tested as well.
    std::string errors = stderrOf([&] { runAudioEngines(card, minutes * 60 * 44100 / 512); });
    EXPECT_EQ(errors, "") << "no unexpected address or size";
}

}  // namespace
