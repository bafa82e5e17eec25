// The simulated SPI NOR flash chip driven by raw command bytes: NOR array, status
// register and busy time, protection, identification, backing file, faults, counters.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakeClock.h"
#include "forkedPeer.h"
#include "hardware/sim/spiNorFlash.h"
#include "tempDir.h"

namespace {

using bytes = std::vector<uint8_t>;

// One transfer of out (padded with zeros to count bytes); returns what the chip sent.
bytes spi(spiNorFlash& chip, bytes out, size_t count = 0) {
    // Each byte sent brings one back, so a reply needs padding to be clocked out. A count below
    // the length of out shortens nothing.
    if (out.size() < count) out.resize(count, 0);
    bytes in(out.size());
    chip.transfer(out.data(), in.data(), static_cast<int>(out.size()));
    return in;
}

bytes withAddress(uint8_t command, uint32_t address, const bytes& data = {}) {
    // The 24-bit address follows the command, high byte first: 0x1ABCD is sent as 01 AB CD.
    bytes out(4 + data.size());
    out[0] = command;
    out[1] = uint8_t(address >> 16);
    out[2] = uint8_t(address >> 8);
    out[3] = uint8_t(address);
    std::copy(data.begin(), data.end(), out.begin() + 4);
    return out;
}

// The first byte comes back while the command is still going out, so the status is at index 1. The
// chip answers this command even while it is busy.
uint8_t statusOf(spiNorFlash& chip) { return spi(chip, {0x05, 0, 0, 0})[1]; }

void eraseSector(spiNorFlash& chip, uint32_t address) {
    // The write enable latch must be set in a transfer of its own before each erase or program,
    // because the chip clears it when the operation ends.
    spi(chip, {0x06});
    spi(chip, withAddress(0xD8, address));
}

void programPage(spiNorFlash& chip, uint32_t address, const bytes& data) {
    spi(chip, {0x06});
    spi(chip, withAddress(0x02, address, data));
}

spiNorFlashConfig instant() {
    // With no busy time an erase or program is complete when its transfer returns, so tests can
    // look at the array without moving the clock.
    spiNorFlashConfig config;
    config.eraseBusyUs = 0;
    config.programBusyUs = 0;
    return config;
}

TEST(spiNorFlash, norArrayErasesToOnesAndProgramsOnlyClearBits) {
    fakeClock clock;
    spiNorFlash chip(instant());
    chip.preload(0x10000, bytes(16, 0x00));
    // This zero is for the end of the test, where a read past the last byte must arrive at address
    // 0.
    chip.preload(0, {0x00});

    // The erase covers 0x10000 to 0x1FFFF; the first and last four bytes stand for the whole
    // sector.
    eraseSector(chip, 0x1ABCD);  // any address inside the sector
    EXPECT_EQ(chip.peek(0x10000, 4), bytes(4, 0xFF));
    EXPECT_EQ(chip.peek(0x1FFFC, 4), bytes(4, 0xFF));

    programPage(chip, 0x10000, {0xF0});
    programPage(chip, 0x10000, {0x3C});
    EXPECT_EQ(chip.peek(0x10000, 1), bytes{0x30}) << "a second program ANDs into the cell";

    // The command is sent directly because programPage would set the latch first.
    spi(chip, withAddress(0x02, 0x10001, {0x00}));
    EXPECT_EQ(chip.peek(0x10001, 1), bytes{0xFF}) << "no program without the write enable latch";

    bytes wrapped(32);
    for (size_t k = 0; k < wrapped.size(); ++k) wrapped[k] = uint8_t(k);
    // Sixteen bytes fit up to 0x101FF, and the other sixteen go to 0x10100, the start of the same
    // page.
    programPage(chip, 0x101F0, wrapped);
    EXPECT_EQ(chip.peek(0x101F0, 16), bytes(wrapped.begin(), wrapped.begin() + 16));
    EXPECT_EQ(chip.peek(0x10100, 16), bytes(wrapped.begin() + 16, wrapped.end()))
        << "the page address wraps within its 256 bytes";
    EXPECT_EQ(chip.peek(0x10200, 1), bytes{0xFF});

    bytes long_(300);
    for (size_t k = 0; k < long_.size(); ++k) long_[k] = uint8_t(0x80 | (k & 0x7F));
    // The first 44 bytes are dropped and index 44 lands at 0x10300. Overwriting in place would
    // have put index 256 there instead.
    programPage(chip, 0x10300, long_);
    EXPECT_EQ(chip.peek(0x10300, 256), bytes(long_.begin() + 44, long_.end()))
        << "of more than a page the last 256 bytes are programmed";

    const bytes read = spi(chip, withAddress(0x03, 0x101FE), 8);
    EXPECT_EQ(bytes(read.begin() + 4, read.end()), (bytes{14, 15, 0xFF, 0xFF}))
        << "reading runs on into the next page";
    const bytes wrap = spi(chip, withAddress(0x03, 0x3FFFFF), 6);
    EXPECT_EQ(bytes(wrap.begin() + 4, wrap.end()), (bytes{0xFF, 0x00}))
        << "reading runs on from the last byte to the first";
}

TEST(spiNorFlash, statusShowsBusyAndLatchUntilTheOperationEnds) {
    fakeClock clock;
    spiNorFlashConfig config;
    // Three different times let each operation's end be hit to the microsecond.
    config.eraseBusyUs = 1000;
    config.programBusyUs = 10;
    config.writeStatusBusyUs = 5;
    spiNorFlash chip(config);

    EXPECT_EQ(statusOf(chip), 0x00);
    spi(chip, {0x06});
    // Bit 1 is the latch and bit 0 is busy, so a running erase or program shows 0x03.
    EXPECT_EQ(statusOf(chip), 0x02);
    spi(chip, {0x04});
    EXPECT_EQ(statusOf(chip), 0x00);

    eraseSector(chip, 0x20000);
    EXPECT_EQ(statusOf(chip), 0x03);
    const auto before = chip.counters();
    // The write disable, the program and the read are all refused, which makes the count of three.
    // The latch is still set afterwards, so the write disable had no effect.
    spi(chip, {0x04});
    spi(chip, withAddress(0x02, 0x20000, {0x00}));
    EXPECT_EQ(spi(chip, withAddress(0x03, 0x20000), 5)[4], 0xFF);
    EXPECT_EQ(chip.counters().refused, before.refused + 3) << "only status reads while busy";
    clock.advanceUs(999);
    EXPECT_EQ(statusOf(chip), 0x03);
    clock.advanceUs(1);
    EXPECT_EQ(statusOf(chip), 0x00) << "the latch clears when the erase ends";

    programPage(chip, 0x20000, {0x12});
    EXPECT_EQ(statusOf(chip), 0x03);
    clock.advanceUs(10);
    EXPECT_EQ(statusOf(chip), 0x00);

    spi(chip, {0x06});
    spi(chip, {0x01, 0x1C});
    // The new protection bits 0x1C already show beside busy and latch while the status write is
    // still running.
    EXPECT_EQ(statusOf(chip), 0x1F);
    clock.advanceUs(5);
    EXPECT_EQ(statusOf(chip), 0x1C);
}

TEST(spiNorFlash, protectionGuardsTheTopSectorsAndSetsTheFailureBits) {
    fakeClock clock;
    spiNorFlashConfig config = instant();
    config.powerUpProtection = 0x1C;  // everything
    spiNorFlash chip(config);
    EXPECT_EQ(statusOf(chip), 0x1C);

    programPage(chip, 0, {0x00});
    EXPECT_EQ(statusOf(chip), 0x1C | 0x40) << "program failure, latch cleared";
    EXPECT_EQ(chip.peek(0, 1), bytes{0xFF});
    eraseSector(chip, 0);
    // Failure bits add up: 0x40 from the program stays and the erase adds 0x20, until command 0x30
    // clears both.
    EXPECT_EQ(statusOf(chip), 0x1C | 0x60);
    spi(chip, {0x30});
    EXPECT_EQ(statusOf(chip), 0x1C);

    spi(chip, {0x01, 0x00});
    EXPECT_EQ(statusOf(chip), 0x1C) << "no status write without the latch";
    spi(chip, {0x06});
    // Of the 0x0F sent, only 0x0C sticks; the level is read from bit 2 upwards, and 0x0C >> 2 is
    // 3.
    spi(chip, {0x01, 0x0C | 0x03});  // level 3: the top four sectors; bits 0-1 not writable
    EXPECT_EQ(statusOf(chip), 0x0C);

    // The two programs meet at the boundary: the page just below must succeed and the first
    // guarded page must fail.
    const uint32_t firstGuarded = chip.capacity() - 4 * 0x10000;
    programPage(chip, firstGuarded - 256, {0x00});
    EXPECT_EQ(statusOf(chip), 0x0C);
    EXPECT_EQ(chip.peek(firstGuarded - 256, 1), bytes{0x00});
    programPage(chip, firstGuarded, {0x00});
    EXPECT_EQ(statusOf(chip), 0x0C | 0x40);
    // The two failures under full protection and the last program make three; the status write
    // without the latch is not among them.
    EXPECT_EQ(chip.counters().failures, 3u);
}

TEST(spiNorFlash, identificationFixesTheSize) {
    fakeClock clock;
    struct row {
        uint32_t id;
        uint32_t capacity;
    };
    // The last identifier is not a known one and falls back to 0x200000 bytes, unless the
    // configuration gives a capacity, as it does after the loop.
    const row rows[] = {{0x202015, 0x200000}, {0x898911, 0x200000}, {0x898912, 0x400000},
                        {0x898913, 0x800000}, {0x123456, 0x200000}};
    for (const row& r : rows) {
        spiNorFlashConfig config;
        config.id = r.id;
        config.uniqueId = 0x0123456789ABCDEF;
        spiNorFlash chip(config);
        EXPECT_EQ(chip.capacity(), r.capacity) << std::hex << r.id;
        const bytes id = spi(chip, {0x9F}, 4);
        EXPECT_EQ(bytes(id.begin() + 1, id.end()),
                  (bytes{uint8_t(r.id >> 16), uint8_t(r.id >> 8), uint8_t(r.id)}));
        // The identifier is expected at index 7 to 14, most significant byte first.
        const bytes unique = spi(chip, {0x4B, 0x00, 0x01, 0x00}, 16);
        EXPECT_EQ(bytes(unique.begin() + 7, unique.begin() + 15),
                  (bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    }
    spiNorFlashConfig sized;
    sized.id = 0x123456;
    sized.capacity = 0x100000;
    EXPECT_EQ(spiNorFlash(sized).capacity(), 0x100000u);
    sized.capacity = 1000;
    spiNorFlash small(sized);
    EXPECT_EQ(small.capacity(), 0x10000u) << "whole sectors only";
    // The second byte would lie beyond the single sector. A preload throws there, whereas a read
    // command wraps round to address 0.
    EXPECT_THROW(small.preload(0xFFFF, {1, 2}), std::out_of_range);
}

bytes fileBytes(const std::string& path) {
    // The file is read through a stream of its own, so the checks see what has really reached the
    // file and not the chip's own copy.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(spiNorFlash, backingFileKeepsTheContentsAndAdmitsOneUser) {
    fakeClock clock;
    tempDir dir;
    const std::string path = dir.file("flash.img");
    {
        spiNorFlash chip(instant());
        ASSERT_EQ(chip.useBackingFile(path), 0);
        const bytes image = fileBytes(path);
        ASSERT_EQ(image.size(), chip.capacity());
        EXPECT_EQ(image, bytes(chip.capacity(), 0xFF)) << "a new file holds an erased chip";

        eraseSector(chip, 0xC0000);
        programPage(chip, 0xC0000, {0xDE, 0xAD});
        chip.preload(0x100, {0x42});

        // A second user waits as long as its setting says for the hold to go, then is
        // refused.
        for (const int64_t waitUs : {spiNorFlashConfig{}.releaseWaitUs, int64_t{0}, int64_t{250000}}) {
            spiNorFlashConfig config = instant();
            config.releaseWaitUs = waitUs;
            spiNorFlash second(config);
            // The wait is measured on the fake clock, so the test checks its exact length without
            // sleeping.
            const int64_t before = clock.nowUs();
            EXPECT_EQ(second.useBackingFile(path), -EWOULDBLOCK) << waitUs;
            EXPECT_EQ(clock.nowUs() - before, waitUs) << "the wait for the release";
        }

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves with _exit, which skips the destructors of objects copied by the
            // fork, such as the temporary directory the parent still needs.
            spiNorFlash other(instant());
            _exit(other.useBackingFile(path) == -EWOULDBLOCK ? 0 : 1);
        }
        const int status = awaitChildEnd(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "another process is refused as well";
    }
    const bytes image = fileBytes(path);
    EXPECT_EQ(image[0xC0000], 0xDE);
    EXPECT_EQ(image[0x100], 0x42);

    spiNorFlash reopened(instant());
    ASSERT_EQ(reopened.useBackingFile(path), 0) << "the lock goes with the first chip";
    EXPECT_EQ(reopened.peek(0xC0000, 3), (bytes{0xDE, 0xAD, 0xFF}));
    EXPECT_EQ(reopened.peek(0x100, 1), bytes{0x42});
}

// The maintenance tool kills the exporter and opens the card at once: the killed
// program's lock lasts until the kernel has ended it, and the new user must then get the
// file, not a private chip whose writes reach nobody.
TEST(spiNorFlash, aUserKilledJustBeforeHandsTheFileOn) {
    // No fake clock is installed here, because the wait for the release must last in real time
    // while the kernel ends the killed process.
    tempDir dir;
    const std::string path = dir.file("flash.img");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        spiNorFlash chip(instant());
        if (chip.useBackingFile(path) != 0) _exit(1);
        // The byte is written to the pipe only after this preload, so the parent kills a process
        // that already holds the file and has changed it.
        chip.preload(0x100, {0x42});
        (void)!write(ready[1], "x", 1);
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a holder that exits early makes the read
    // return 0, and the test fails instead of hanging.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(kill(holder, SIGKILL), 0);

    // The holder is deliberately not waited for before this, as its lock may still be in place; it
    // is collected only at the end.
    spiNorFlash next(instant());
    EXPECT_EQ(next.useBackingFile(path), 0);
    next.preload(0x101, {0x43});
    EXPECT_EQ(fileBytes(path)[0x100], 0x42);
    EXPECT_EQ(fileBytes(path)[0x101], 0x43) << "the new user's writes reach the file";
    awaitChildEnd(holder);
}

TEST(spiNorFlash, injectedFaults) {
    fakeClock clock;
    spiNorFlash chip(instant());

    // The second argument selects the bits and the third gives their fixed value. Bit 0 stuck at 0
    // shows after an erase as 0xFE, and bit 7 stuck at 1 shows after programming zeros as 0x80.
    chip.stickBits(0x20010, 0x01, 0x00);
    chip.stickBits(0x20011, 0x80, 0x80);
    eraseSector(chip, 0x20000);
    EXPECT_EQ(chip.peek(0x20010, 2), (bytes{0xFE, 0xFF}));
    // Eighteen bytes are just enough to reach both faulty cells, at offsets 0x10 and 0x11.
    programPage(chip, 0x20000, bytes(18, 0x00));
    EXPECT_EQ(chip.peek(0x20010, 2), (bytes{0x00, 0x80}));

    chip.failErases(1);
    eraseSector(chip, 0x20000);
    EXPECT_EQ(statusOf(chip), 0x20);
    EXPECT_EQ(chip.peek(0x20000, 1), bytes{0x00}) << "a failed erase leaves the array";
    chip.failPrograms(1);
    programPage(chip, 0x30000, {0x00});
    // The erase failure was not cleared, so its 0x20 is still there beside the program's 0x40.
    EXPECT_EQ(statusOf(chip), 0x60);
    EXPECT_EQ(chip.peek(0x30000, 1), bytes{0xFF});
    spi(chip, {0x30});
    programPage(chip, 0x30000, {0x00});
    EXPECT_EQ(chip.peek(0x30000, 1), bytes{0x00}) << "only the next program failed";

    chip.ignoreCommand(0x06);
    spi(chip, {0x06});
    EXPECT_EQ(statusOf(chip), 0x00);
    chip.ignoreCommand(0x06, false);
    spi(chip, {0x06});
    EXPECT_EQ(statusOf(chip), 0x02);
    spi(chip, {0x04});

    // Failed operations count as erases and programs but not as sectors or pages done, and 18 + 1
    // bytes were programmed. The seven write enables are five from the helpers and two direct
    // ones, so the ignored one is included and is also the one refused.
    const auto counts = chip.counters();
    EXPECT_EQ(counts.erases, 2u);
    EXPECT_EQ(counts.sectorsErased, 1u);
    EXPECT_EQ(counts.programs, 3u);
    EXPECT_EQ(counts.pagesProgrammed, 2u);
    EXPECT_EQ(counts.bytesProgrammed, 19u);
    EXPECT_EQ(counts.failures, 2u);
    EXPECT_EQ(counts.writeEnables, 7u);
    EXPECT_EQ(counts.errorClears, 1u);
    EXPECT_EQ(counts.refused, 1u);
}

TEST(spiNorFlash, powerCutTearsTheOperationAndSilencesTheChip) {
    fakeClock clock;
    tempDir dir;
    auto chip = std::make_unique<spiNorFlash>(instant());
    ASSERT_EQ(chip->useBackingFile(dir.file("flash.img")), 0);
    chip->preload(0x40000, bytes(0x10000, 0x00));

    // One operation may still complete, so the erase is whole and the program after it is torn,
    // with four of its eight bytes written.
    chip->cutPowerAfter(1);
    eraseSector(*chip, 0x40000);
    EXPECT_FALSE(chip->poweredOff());
    programPage(*chip, 0x40000, bytes(8, 0x55));
    EXPECT_TRUE(chip->poweredOff());
    const bytes torn{0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(chip->peek(0x40000, 8), torn);

    EXPECT_EQ(statusOf(*chip), 0xFF) << "nothing drives the line";
    eraseSector(*chip, 0x40000);
    EXPECT_EQ(chip->peek(0x40000, 1), bytes{0x55});
    EXPECT_EQ(spi(*chip, {0x9F}, 4), bytes(4, 0xFF));

    // The old chip must be destroyed first, because it holds the file's lock.
    chip.reset();  // power comes back: a new chip on the same file
    spiNorFlash restarted(instant());
    ASSERT_EQ(restarted.useBackingFile(dir.file("flash.img")), 0);
    EXPECT_EQ(restarted.peek(0x40000, 8), torn);

    restarted.preload(0x40000, bytes(0x10000, 0x00));
    // With zero operations allowed, the very next one is torn. Half of the 0x10000-byte sector is
    // erased, so 0x48000 is the first byte left as it was.
    restarted.cutPowerAfter(0);
    eraseSector(restarted, 0x40000);
    EXPECT_EQ(restarted.peek(0x40000, 1), bytes{0xFF});
    EXPECT_EQ(restarted.peek(0x48000, 1), bytes{0x00}) << "a torn erase reaches half the sector";
}

}  // namespace
