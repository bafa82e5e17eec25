// A simulated SPI NOR flash chip, the card's serial flash: 64 KiB sectors, 256-byte
// pages, a status register with busy time, write enable latch, protection and failure
// bits, an identification that fixes its size, an optional backing file, fault
// injection and operation counters.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hardware/sim/flashBackingFile.h"

struct spiNorFlashConfig {
    uint32_t id = 0x898912;  // answer of the identification command
    // Bytes, rounded up to whole 64 KiB sectors; 0 takes the size of the part the id
    // names (2 MiB for an id of no part the chip knows).
    uint32_t capacity = 0;
    uint64_t uniqueId = 0x5A4F564152415655;
    uint8_t powerUpProtection = 0;  // status bits 2-4 after power-up
    // Busy time after each operation; the write enable latch clears when it ends.
    int64_t eraseBusyUs = 100000;
    int64_t programBusyUs = 500;
    int64_t writeStatusBusyUs = 0;
    // A program killed to free the chip (the maintenance tool kills the exporter before it
    // opens the card) keeps its hold on the backing file until the kernel has ended it,
    // which under load takes a while after the kill returned. Going on without the file
    // would leave a private chip whose writes reach nobody, so a new user waits this long
    // for the release.
    int64_t releaseWaitUs = 5 * 1000 * 1000;
};

// Commands received (counted whether carried out or not) and what they did.
struct spiNorFlashCounters {
    uint64_t transfers = 0;
    uint64_t reads = 0;
    uint64_t bytesRead = 0;
    uint64_t statusReads = 0;
    uint64_t writeEnables = 0;
    uint64_t writeDisables = 0;
    uint64_t statusWrites = 0;
    uint64_t errorClears = 0;
    uint64_t erases = 0;
    uint64_t programs = 0;
    uint64_t idReads = 0;
    uint64_t uniqueIdReads = 0;
    uint64_t refused = 0;          // not carried out: busy, no latch, ignored, short, unknown
    uint64_t failures = 0;         // erases and programs that set a failure bit
    uint64_t sectorsErased = 0;    // erases that reached the array
    uint64_t pagesProgrammed = 0;  // programs that reached the array
    uint64_t bytesProgrammed = 0;
};

class spiNorFlash {
public:
    explicit spiNorFlash(const spiNorFlashConfig& config = {});
    spiNorFlash(const spiNorFlash&) = delete;
    spiNorFlash& operator=(const spiNorFlash&) = delete;

    // Keeps the contents in this file from now on (see flashBackingFile::open): 0 or
    // -errno, -EWOULDBLOCK while another chip or process holds the file.
    int useBackingFile(const std::string& path);

    // One transfer while the chip is selected: count bytes in, as many out. Commands:
    //   03 a a a: data from the address on, wrapping at the end of the chip;
    //   05: the status on every following byte;
    //   06, 04: set, clear the write enable latch;
    //   01 v: status bits 2-4 := v (latch needed);
    //   30: clears the failure bits;
    //   D8 a a a: erases the sector to FF (latch needed);
    //   02 a a a d...: ANDs the data into the page, wrapping within it; of more than 256
    //     bytes the last 256 count (latch needed);
    //   9F: the three identification bytes;
    //   4B a a a x x x: the 64-bit unique id, most significant byte first.
    // While busy, only 05 is answered. Protection bits n of 1-6 guard the top 2^(n-1)
    // sectors, 7 all of them; an erase or program there sets its failure bit (5 erase,
    // 6 program) and ends at once. Undriven answer bytes read FF.
    void transfer(const uint8_t* mosi, uint8_t* miso, int count);

    uint32_t capacity() const { return static_cast<uint32_t>(image_.size()); }
    uint8_t status() const;
    std::vector<uint8_t> peek(uint32_t address, uint32_t count) const;
    // Puts bytes into the array as a programmer would, through to the backing file;
    // throws std::out_of_range for bytes beyond the end of the chip.
    void preload(uint32_t address, const std::vector<uint8_t>& bytes);
    spiNorFlashCounters counters() const;

    // Faults. Stuck bits keep their value whatever is erased or programmed.
    void stickBits(uint32_t address, uint8_t mask, uint8_t value);
    // The next count erases (programs) fail: the failure bit is set, the array unchanged.
    void failErases(int count);
    void failPrograms(int count);
    // The chip takes no notice of this command (it is still counted).
    void ignoreCommand(uint8_t command, bool ignore = true);
    // Power is cut during the erase or program that follows the next n ones: it is done
    // in part (the first half of the sector, or of the page's bytes) and the chip answers
    // nothing (all FF) from then on.
    void cutPowerAfter(uint64_t operations);
    bool poweredOff() const;

private:
    void settle(int64_t now);
    uint8_t statusByte() const;
    bool isProtected(uint32_t address) const;
    // Counts an operation toward a cut; true when this one is cut short.
    bool cutNow();
    void startOperation(int64_t now, int64_t busyUs);
    void fail(uint8_t bit);
    void erase(int64_t now, uint32_t address);
    void program(int64_t now, uint32_t address, const uint8_t* data, int count);
    void applyStuck(uint32_t begin, uint32_t end);
    void store(uint32_t offset, uint32_t count);

    const spiNorFlashConfig config_;
    mutable std::mutex lock_;
    std::vector<uint8_t> image_;
    flashBackingFile file_;

    bool writeEnable_ = false;
    uint8_t protect_ = 0;   // status bits 2-4
    uint8_t failBits_ = 0;  // status bits 5-6
    bool busy_ = false;
    int64_t busyUntilUs_ = 0;

    struct stuck {
        uint8_t mask;
        uint8_t value;
    };
    std::map<uint32_t, stuck> stuck_;
    int failErases_ = 0;
    int failPrograms_ = 0;
    std::set<uint8_t> ignored_;
    int64_t operationsBeforeCut_ = -1;  // -1: no cut planned
    bool poweredOff_ = false;
    spiNorFlashCounters counters_;
};
