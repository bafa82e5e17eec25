// The card object's serial flash operations over the simulated flash chip: results,
// error texts, the write protocol of the callers, and the contents that come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hardware/sim/simSerialEngine.h"
#include "simFlashCard.h"
#include "tempDir.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each expected report is this prefix followed by the whole remaining text, so the tests that
// compare it fail on any change of wording, spacing or hex format in the card code.
const std::string writeError = "ERROR in exporterPciInterface::writeSerialFlash(): ";
const std::string clearError = "ERROR in exporterPciInterface::clearSerialFlashErrors(): ";

// A read goes out as one transfer of at most 1023 bytes. The read command and its three address
// bytes take 4 of them, which leaves 1019 bytes of data. A caller that wants more has to go on
// from the returned count.
TEST(serialFlash, readIsCutAt1019BytesAndALengthOf0SendsNothing) {
    fakeClock clock;
    simFlashCard sim;
    const bytes stored = randomBytes(2000, 1);
    sim.flash.preload(0xC0000, stored);

    // The filler 0xEE shows how far the read wrote: the byte after the returned count must still
    // hold it.
    bytes out(2000, 0xEE);
    EXPECT_EQ(sim.card.readSerialFlash(0xC0000, out.data(), 2000), 1019);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 1019), bytes(stored.begin(), stored.begin() + 1019));
    EXPECT_EQ(out[1019], 0xEE);

    // The result 0 alone would not show that the chip was left in peace, so the transfer counter
    // is compared as well.
    const uint64_t transfers = sim.flash.counters().transfers;
    EXPECT_EQ(sim.card.readSerialFlash(0xC0000, out.data(), 0), 0);
    EXPECT_EQ(sim.flash.counters().transfers, transfers);
}

// Walks through the protocol a caller has to follow: 0 means not yet, so repeat the same call
// later; a positive result is the number of bytes taken; a call with size 0 ends the write and
// answers -1 once it is finished.
TEST(serialFlash, writeErasesTheSectorWaitsWhileBusyThenProgramsPages) {
    fakeClock clock;
    simFlashCard sim;  // erase busy 100 ms, program busy 500 us
    const bytes data = randomBytes(300, 2);

    EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 300), 0);
    EXPECT_EQ(sim.flash.counters().sectorsErased, 1u);
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 300), 0);
    // The erase lasts 100000 us. At 99999 us the chip still counts as busy and the call answers 0;
    // one more microsecond and the same call programs.
    clock.advanceUs(99999);
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 300), 0);
    clock.advanceUs(1);
    // Of the 300 bytes offered one page of 256 is taken. The caller moves on by that count:
    // address 0xC0100, data offset 256, 44 bytes left.
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 300), 256);
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0100, data.data() + 256, 44), 0) << "page program busy";
    clock.advanceUs(500);
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0100, data.data() + 256, 44), 44);
    clock.advanceUs(500);
    // 0xC012C is the start plus 300. It is not on a page boundary, but with size 0 the call is the
    // end of the write and not a page program, so the alignment rule does not refuse it.
    EXPECT_EQ(sim.card.writeSerialFlash(0xC012C, data.data() + 300, 0), -1);
    EXPECT_EQ(sim.flash.status(), 0x00) << "write enable cleared at the end";

    // Three calls named the sector's start before its first page was programmed, yet just one
    // erase was made: the card object remembers that the sector's erase has been started.
    const auto counts = sim.flash.counters();
    EXPECT_EQ(counts.sectorsErased, 1u);
    EXPECT_EQ(counts.pagesProgrammed, 2u);
    EXPECT_EQ(readFlashRegion(sim.card, 0xC0000, 300), data);
}

// Each row makes a single call on a card of its own. The refused calls must give their code and
// exact text without touching the chip; the accepted ones mark the edges of the rules.
TEST(serialFlash, refusals) {
    struct row {
        uint32_t address;
        uint32_t size;
        int protect;
        int result;
        std::string text;
    };
    // With protection on, addresses below 0xC0000 are refused: 0xBFF00 is the last page under that
    // limit. A result of 0 comes from an address that starts a 64 KiB sector, where an erase comes
    // first; 0x3FFF00 lies inside a sector, so its page is programmed at once and 256 comes back.
    const row rows[] = {
        {0x10000, 16, 1, -7, writeError + "Attempting to program PROTECTED fpga bit file area\n"},
        {0xBFF00, 256, 1, -7, writeError + "Attempting to program PROTECTED fpga bit file area\n"},
        {0x10000, 16, 0, 0, ""},  // the upgrade tool's FPGA image: erase started
        {0xC0080, 16, 1, -5, writeError + "Page programs must be 256 byte aligned\n"},
        {0x3FFF00, 256, 1, 256, ""},  // ends exactly at the flash size
        {0x3FFF01, 256, 1, -4,
         writeError + "Program at address 0x003fff01 with 256 bytes exceeds FLASH size of 4194304 bytes\n"},
        // Would wrap to 0x100 in 32 bits and program the last page of the flash.
        {0xFFFFFF00, 512, 1, -4,
         writeError + "Program at address 0xffffff00 with 512 bytes exceeds FLASH size of 4194304 bytes\n"},
    };
    fakeClock clock;
    const bytes data(512, 0x5A);
    for (const row& r : rows) {
        // A fresh card for each row keeps an erase started by one row from changing the result of
        // the next.
        simFlashCard sim;
        sim.card.setFpgaAreaProtect(r.protect);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.writeSerialFlash(r.address, data.data(), r.size), r.result)
            << std::hex << r.address;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text);
        // A refusal has to come before any change to the chip, so neither an erase nor a program
        // may have been counted.
        if (r.result < 0) {
            EXPECT_EQ(sim.flash.counters().erases + sim.flash.counters().programs, 0u);
        }
    }
}

// The chip keeps its failure bits, 0x40 for a program and 0x20 for an erase, until they are
// cleared. Every write that finds one gives -3 and prints the failure bits in hex;
// resetSerialFlash() clears them. The three blocks cover a failed program, a failed erase, and
// both bits at once with a reset that has no effect.
TEST(serialFlash, failureBitsRefuseWritesUntilTheReset) {
    fakeClock clock;
    const bytes data = randomBytes(512, 3);
    {
        simFlashCard sim;
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 512), 0);
        clock.advanceUs(100000);
        sim.flash.failPrograms(1);
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 512), 256)
            << "the status after a page program is not examined";
        testing::internal::CaptureStderr();
        // The failure of the first page shows up only here, in the call for the second page. A
        // caller that gets -3 therefore can't take the page it is just writing for the bad one.
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0100, data.data() + 256, 256), -3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  writeError + "FLASH program failed (Program FAIL - 40)\n");
        EXPECT_EQ(sim.card.resetSerialFlash(), 0);
        // 0xC0100 lies inside the sector, so after the reset the page is programmed without a new
        // erase.
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0100, data.data() + 256, 256), 256);
    }
    {
        simFlashCard sim;
        sim.flash.failErases(1);
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 512), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 512), -3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  writeError + "FLASH program failed ( Erase FAIL - 20)\n");
        EXPECT_EQ(sim.card.resetSerialFlash(), 0);
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 512), 0)
            << "the reset forgot the failed erase: the sector is erased again";
        // The failed erase is not counted as an erased sector; the 1 comes from the erase started
        // after the reset.
        EXPECT_EQ(sim.flash.counters().sectorsErased, 1u);
    }
    {
        simFlashCard sim;
        // The commands go straight to the chip because the card object stops at the first failure
        // bit and could not raise both. The erase is for address 0x0C0000, the program for
        // 0x0D0000 with one data byte, and each needs a write enable of its own before it.
        const uint8_t enable = 0x06;
        const uint8_t erase[] = {0xD8, 0x0C, 0x00, 0x00};
        const uint8_t program[] = {0x02, 0x0D, 0x00, 0x00, 0x00};
        uint8_t ignored[5];
        sim.flash.failErases(1);
        sim.flash.failPrograms(1);
        sim.flash.transfer(&enable, ignored, 1);
        sim.flash.transfer(erase, ignored, 4);
        sim.flash.transfer(&enable, ignored, 1);
        sim.flash.transfer(program, ignored, 5);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 16), -3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  writeError + "FLASH program failed (Program FAILErase FAIL - 60)\n");

        // With the clear command 0x30 ignored the bits stay, and the reset must report that
        // instead of claiming success. The printed 62 is the two failure bits, 0x60, plus the
        // write enable latch, 0x02.
        sim.flash.ignoreCommand(0x30);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.resetSerialFlash(), -3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  clearError + "Unable to clear error bits bits (62)\n");
    }
}

// Passes transfers on, but lets only the first few write enables through.
class fewWriteEnables final : public serialEngine {
public:
    // The inner engine is held by reference and must outlive this object.
    fewWriteEnables(serialEngine& inner, int allowed) : inner_(inner), allowed_(allowed) {}
    int transfer(int device, const uint8_t* out, uint8_t* in, int count) override {
        // The order of the tests matters: the count is checked before the first byte is read, and
        // the allowance goes down only for a write enable. With 1 allowed the first passes and the
        // second is swallowed. A swallowed command answers 0 and leaves the input buffer alone, so
        // the card code can notice it only from the status register.
        if (count > 0 && out[0] == 0x06 && allowed_-- <= 0) return 0;
        return inner_.transfer(device, out, in, count);
    }

private:
    serialEngine& inner_;
    int allowed_;
};

// The result -6 has several causes, told apart by the text: the latch will not set before the
// write (bit 1), after the protection's release (bit 2) or in the reset (bit 3), or the protection
// bits themselves stay.
TEST(serialFlash, writeEnableAndProtectionThatWillNotChangeGiveMinus6) {
    fakeClock clock;
    const bytes data(16, 0);
    const uint8_t disable = 0x04;
    uint8_t ignored = 0;
    {
        simFlashCard sim;  // its start left the latch set
        // The latch must be cleared first, or the write would find it already set and never send
        // the command that is being ignored.
        sim.flash.transfer(&disable, &ignored, 1);
        sim.flash.ignoreCommand(0x06);
        const uint64_t before = sim.flash.counters().writeEnables;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 16), -6);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  writeError + "Unable to set write enable bit 1 retry 35 (00) giving up\n");
        // An ignored command is still counted by the chip, so the counter gives the number of
        // attempts: 35 for a write.
        EXPECT_EQ(sim.flash.counters().writeEnables - before, 35u);

        sim.card.traceLevel = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.resetSerialFlash(), -6);
        const std::string traced = testing::internal::GetCapturedStderr();
        // At trace level 1 every failed attempt prints a line: retries 0 to 49 make 50 lines, and
        // the final one that gives up makes 51.
        EXPECT_EQ(std::count(traced.begin(), traced.end(), '\n'), 51);
        // Searching backwards from position 0 can match only at the start, so this checks what the
        // text begins with.
        EXPECT_EQ(traced.rfind(clearError + "Unable to set write enable bit 3 retry 0 (00)\n", 0), 0u);
        EXPECT_NE(traced.find(clearError + "Unable to set write enable bit 3 retry 49 (00)\n" +
                              clearError + "Unable to set write enable bit 3 retry 50 (00) giving up\n"),
                  std::string::npos);
        EXPECT_EQ(sim.flash.counters().writeEnables - before, 35u + 50u);
    }
    {
        spiNorFlashConfig config;
        config.powerUpProtection = 0x1C;
        spiNorFlash flash(config);
        simSerialEngine engine(flash);
        // The one enable let through is used up by the initialization, whose latch is still set
        // when the write begins. The write therefore gets past its first check and fails only
        // after the status write has cleared the latch.
        fewWriteEnables oneEnable(engine, 1);
        exporterPciInterface card(&oneEnable);
        EXPECT_EQ(card.initializeSerialFlash(), 0);  // takes the one write enable
        testing::internal::CaptureStderr();
        EXPECT_EQ(card.writeSerialFlash(0xC0000, data.data(), 16), -6)
            << "the status write clears the latch, which will not set again";
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  writeError + "Unable to set write enable bit 2 retry 35 (00) giving up\n");
        EXPECT_EQ(flash.status(), 0x00) << "the protection was released";
    }
    {
        spiNorFlashConfig config;
        config.powerUpProtection = 0x1C;
        simFlashCard sim(config);
        // Without the status write command 0x01 the protection stays. The printed 1e is the
        // protection bits, 0x1C, plus the set latch, 0x02.
        sim.flash.ignoreCommand(0x01);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, data.data(), 16), -6);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  writeError + "Unable to release sector unlock bits 2 (1e)\n");
    }
}

TEST(serialFlash, aWriteDisableThatDoesNotTakeIsReported) {
    fakeClock clock;
    simFlashCard sim;
    const uint8_t enable = 0x06;
    uint8_t ignored = 0;
    sim.flash.transfer(&enable, &ignored, 1);
    sim.flash.ignoreCommand(0x04);
    testing::internal::CaptureStderr();
    // A size of 0 ends a write and needs no data, hence the null pointer. The result is -1 as for
    // an end that worked, so the printed text alone tells a caller that the latch is still set.
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, nullptr, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              writeError + "Unable to clear write enable bit (02)\n");
}

TEST(serialFlash, protectionSetAtPowerUpIsReleased) {
    fakeClock clock;
    const bytes data = randomBytes(1000, 4);
    // The status write that releases the protection is tried both as instant and as taking 2000
    // us, during which the chip is busy.
    for (const int64_t statusWriteUs : {0, 2000}) {
        spiNorFlashConfig config;
        config.powerUpProtection = 0x1C;
        config.writeStatusBusyUs = statusWriteUs;
        simFlashCard sim(config);
        sim.flash.preload(0xC0000, bytes(1000, 0x00));  // old contents, to be erased

        EXPECT_EQ(writeFlashRegion(sim.card, clock, 0xC0000, data), -1) << statusWriteUs;
        EXPECT_EQ(sim.flash.status() & 0x1C, 0);
        // The data fills four pages, yet the protection is released once and not again for each
        // page.
        EXPECT_EQ(sim.flash.counters().statusWrites, 1u);
        // While the status write still runs the erase would be ignored, and programming
        // over the old contents would leave zeros.
        EXPECT_EQ(readFlashRegion(sim.card, 0xC0000, data.size()), data) << statusWriteUs;
    }
}

// An unknown identification leaves the flash size at 0, so any write of data runs past the end and
// gives -4. Reads are not checked against the size and still work.
TEST(serialFlash, unknownIdentificationRefusesWritesAndStillReads) {
    fakeClock clock;
    spiNorFlashConfig config;
    config.id = 0x123456;
    simFlashCard sim(config);
    EXPECT_EQ(sim.card.flashSize(), 0u);
    const bytes stored = randomBytes(64, 5);
    sim.flash.preload(0xC0000, stored);

    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.card.writeSerialFlash(0xC0000, stored.data(), 16), -4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              writeError + "Program at address 0x000c0000 with 16 bytes exceeds FLASH size of 0 bytes\n");
    EXPECT_EQ(readFlashRegion(sim.card, 0xC0000, 64), stored);
}

TEST(serialFlash, identificationSetsTheFlashSize) {
    struct row {
        uint32_t id;
        uint32_t size;
    };
    // The last two rows are identifications the card code does not know, one of them right next to
    // the known ones: both must give size 0, not a guess.
    const row rows[] = {{0x202015, 0x200000}, {0x898911, 0x200000}, {0x898912, 0x400000},
                        {0x898913, 0x800000}, {0x898914, 0}, {0x000000, 0}};
    fakeClock clock;
    for (const row& r : rows) {
        spiNorFlashConfig config;
        config.id = r.id;
        // All eight bytes differ, so a wrong byte order or a lost byte would show.
        config.uniqueId = 0xFEDCBA9876543210;
        simFlashCard sim(config);
        EXPECT_EQ(sim.card.readSerialFlashId(), r.id);
        EXPECT_EQ(sim.card.flashSize(), r.size) << std::hex << r.id;
        if (r.size != 0) {
            EXPECT_EQ(sim.card.flashSize(), sim.flash.capacity());
        }
        EXPECT_EQ(sim.card.readSerialFlashUniqueId(), 0xFEDCBA9876543210u);
    }
}

TEST(serialFlash, s33TransferTakesAt1023Bytes) {
    fakeClock clock;
    simFlashCard sim;
    const bytes stored = randomBytes(1019, 6);
    sim.flash.preload(0x1000, stored);
    bytes command(1024, 0);
    // Command 0x03 reads, and the three bytes after it are the address, highest first: 00 10 00 is
    // 0x001000. The first 4 response bytes arrive while these go out, so data starts at offset 4.
    command[0] = 0x03;
    command[2] = 0x10;
    bytes response(1024, 0);

    EXPECT_EQ(sim.card.s33Transfer(1023, command.data(), response.data()), 0);
    EXPECT_EQ(bytes(response.begin() + 4, response.begin() + 1023), stored);

    const uint64_t transfers = sim.flash.counters().transfers;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.card.s33Transfer(1024, command.data(), response.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR in exporterPciInterface::s33Transfer(): S33 Transfer length excceded (1024>1023)\n");
    EXPECT_EQ(sim.flash.counters().transfers, transfers);
}

TEST(serialFlash, roundTripOverTheWholeConfigurationArea) {
    fakeClock clock;
    spiNorFlashConfig config;
    config.id = 0x202015;
    simFlashCard sim(config);
    const uint32_t start = 0xC0000;
    const size_t length = sim.card.flashSize() - start;
    // 0x200000 less 0xC0000 is 0x140000, which is 20 sectors of 64 KiB, the number of erases
    // expected in each round.
    ASSERT_EQ(length, 0x140000u);

    // The second pattern ANDed into the first would not read back: it proves the erase.
    for (const unsigned seed : {7u, 8u}) {
        const bytes data = randomBytes(length, seed);
        const uint64_t erasedBefore = sim.flash.counters().sectorsErased;
        ASSERT_EQ(writeFlashRegion(sim.card, clock, start, data), -1);
        EXPECT_EQ(sim.flash.counters().sectorsErased - erasedBefore, 20u);
        EXPECT_TRUE(readFlashRegion(sim.card, start, length) == data) << "seed " << seed;
    }
    EXPECT_EQ(sim.flash.peek(start - 1, 1), bytes{0xFF}) << "nothing below the area";
}

TEST(serialFlash, contentsSurviveClosingAndReopeningTheBackingFile) {
    fakeClock clock;
    tempDir dir;
    const std::string path = dir.file("serialFlash.img");
    const bytes data = randomBytes(70000, 9);  // across a sector boundary
    {
        // The first card lives only in this block, so the second one can get the contents from
        // nowhere but the file.
        simFlashCard sim;
        ASSERT_EQ(sim.flash.useBackingFile(path), 0);
        ASSERT_EQ(writeFlashRegion(sim.card, clock, 0xD0000, data), -1);
    }
    simFlashCard sim;
    ASSERT_EQ(sim.flash.useBackingFile(path), 0);
    EXPECT_TRUE(readFlashRegion(sim.card, 0xD0000, data.size()) == data);
}

// A read the card's serial engine never ends reads nothing: the flash's content is not
// made up of the zeroed answer.
TEST(serialFlash, aReadTheEngineDoesNotEndGivesMinus1) {
    fakeClock clock;
    simFlashCard sim;
    sim.flash.preload(0xC0000, randomBytes(16, 3));
    sim.model.setFlashReadsStuck(true);
    bytes out(16, 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.card.readSerialFlash(0xC0000, out.data(), 16), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "the card code's own report";
    // After a failed read the caller's buffer must be untouched, so that nobody takes leftover
    // zeros for flash contents.
    EXPECT_EQ(out, bytes(16, 0xEE));
    sim.model.setFlashReadsStuck(false);
    EXPECT_EQ(sim.card.readSerialFlash(0xC0000, out.data(), 16), 16);
    // The same size and seed give the same bytes again, so this compares with what was preloaded.
    EXPECT_EQ(out, randomBytes(16, 3));
}

// A null engine stands for a missing card. The write enable can't be confirmed, which gives -6;
// the size stays 0, so a write is refused with -4 while a read gives -1.
TEST(serialFlash, withoutACardEveryTransferFails) {
    fakeClock clock;
    exporterPciInterface card(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(card.initializeSerialFlash(), -6);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(card.flashSize(), 0u);
    EXPECT_EQ(card.readSerialFlashId(), 0u);
    bytes out(8, 0xEE);
    EXPECT_EQ(card.readSerialFlash(0xC0000, out.data(), 8), -1);
    EXPECT_EQ(out, bytes(8, 0xEE)) << "nothing read";
    testing::internal::CaptureStderr();
    EXPECT_EQ(card.writeSerialFlash(0xC0000, out.data(), 8), -4);
    testing::internal::GetCapturedStderr();
}

TEST(serialFlash, aStuckSerialEngineEndsEachTransferAtItsBound) {
    fakeClock clock;
    simFlashCard sim;
    sim.model.setSerialStuckBusy(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sim.card.readSerialFlashId(), 0u);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The 4 bytes are the command and the three identification bytes. The wait is bounded by a
    // number of polls, so a hung engine costs one report and an identification of 0 instead of
    // blocking the caller.
    EXPECT_EQ(printed, "EE_PCI lib: Serial engine still busy after 20000 polls (device 5, 4 bytes)\n");
    sim.model.setSerialStuckBusy(false);
    EXPECT_EQ(sim.card.readSerialFlashId(), 0x898912u) << "the next transfer works again";
}

}  // namespace
