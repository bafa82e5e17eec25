// The simulated SPI NOR flash chip: command decoding, status register, NOR array.
#include "hardware/sim/spiNorFlash.h"

#include <algorithm>
#include <stdexcept>

#include "hardware/serialFlashCommands.h"
#include "hardware/serialFlashIds.h"
#include "services/clock.h"

using namespace serialFlash;

namespace {

constexpr uint32_t unknownPartCapacity = 2u << 20;

// Whole sectors, at least one; else the size of the part the identification names.
uint32_t capacityFor(const spiNorFlashConfig& config) {
    // A nonzero configured size wins over the id. The division rounds up: with 64 KiB sectors, a
    // capacity of 65537 becomes two sectors, 131072 bytes.
    if (config.capacity != 0) {
        return std::max<uint32_t>(1, (config.capacity + sectorBytes - 1) / sectorBytes) * sectorBytes;
    }
    const uint32_t partSize = serialFlashSizeForId(config.id);
    return partSize != 0 ? partSize : unknownPartCapacity;
}

// What the chip asks of each command before carrying it out.
struct commandRule {
    uint8_t code;
    // Points to the counter that transfer() raises through the rule, before it decides whether to
    // refuse the command.
    uint64_t spiNorFlashCounters::*received;
    // Counts the command byte too: 4 is the command and a three-byte address, and 5 for a page
    // program asks for at least one data byte.
    int minimumBytes;
    bool needsLatch;
};
constexpr commandRule commandRules[] = {
    {cmdRead, &spiNorFlashCounters::reads, 4, false},
    {cmdReadStatus, &spiNorFlashCounters::statusReads, 1, false},
    {cmdWriteEnable, &spiNorFlashCounters::writeEnables, 1, false},
    {cmdWriteDisable, &spiNorFlashCounters::writeDisables, 1, false},
    {cmdWriteStatus, &spiNorFlashCounters::statusWrites, 2, true},
    {cmdClearErrors, &spiNorFlashCounters::errorClears, 1, false},
    {cmdSectorErase, &spiNorFlashCounters::erases, 4, true},
    {cmdPageProgram, &spiNorFlashCounters::programs, 5, true},
    {cmdReadId, &spiNorFlashCounters::idReads, 1, false},
    {cmdReadUniqueId, &spiNorFlashCounters::uniqueIdReads, 1, false},
};

// Returns null for a code outside the table, which transfer() turns into a refusal.
const commandRule* ruleFor(uint8_t code) {
    for (const commandRule& rule : commandRules) {
        if (rule.code == code) return &rule;
    }
    return nullptr;
}

// Joins the three bytes after the command, high byte first: 01 02 03 gives 0x010203. Reads up to
// mosi[3], so the caller must have checked that the transfer has four bytes.
uint32_t addressOf(const uint8_t* mosi) {
    return (static_cast<uint32_t>(mosi[1]) << 16) | (static_cast<uint32_t>(mosi[2]) << 8) | mosi[3];
}

}  // namespace

// The array starts erased, and capacityFor() yields at least one sector, so the remainders taken
// by capacity() have a nonzero divisor.
spiNorFlash::spiNorFlash(const spiNorFlashConfig& config)
    : config_(config),
      image_(capacityFor(config), 0xFF),
      protect_(config.powerUpProtection & statusProtect) {}

int spiNorFlash::useBackingFile(const std::string& path) {
    // Held during the whole open, including its wait for another holder, so transfers on this chip
    // block until it returns.
    std::lock_guard<std::mutex> hold(lock_);
    return file_.open(path, image_, config_.releaseWaitUs);
}

// No timer ends an operation: the busy state and the latch are dropped by the first transfer at or
// after the deadline. Until such a transfer, status() still shows them set.
void spiNorFlash::settle(int64_t now) {
    if (busy_ && now >= busyUntilUs_) {
        busy_ = false;
        writeEnable_ = false;
    }
}

// Takes no lock because its callers already hold the non-recursive lock_. The protection and
// failure bits are stored at their register positions and need no shift.
uint8_t spiNorFlash::statusByte() const {
    return static_cast<uint8_t>((busy_ ? statusBusy : 0) | (writeEnable_ ? statusWriteEnable : 0) |
                                protect_ | failBits_);
}

uint8_t spiNorFlash::status() const {
    std::lock_guard<std::mutex> hold(lock_);
    return statusByte();
}

bool spiNorFlash::isProtected(uint32_t address) const {
    const uint32_t level = protect_ >> 2;
    if (level == 0) return false;
    const uint32_t sectors = capacity() / sectorBytes;
    // Level 3 guards 1 << 2 = 4 sectors, so a 2 MiB chip is protected from 0x1C0000 up. The
    // minimum keeps the subtraction below from wrapping on a chip with fewer sectors than the
    // level names.
    const uint32_t guarded = level == 7 ? sectors : std::min(sectors, 1u << (level - 1));
    return address >= capacity() - guarded * sectorBytes;
}

// After cutPowerAfter(2) the count goes 2, 1, 0 over two operations and the third is cut. Call it
// once per operation, after the checks that can fail it, so that failed ones don't use up the
// count.
bool spiNorFlash::cutNow() {
    if (operationsBeforeCut_ < 0) return false;
    if (operationsBeforeCut_ > 0) {
        --operationsBeforeCut_;
        return false;
    }
    operationsBeforeCut_ = -1;
    poweredOff_ = true;
    return true;
}

void spiNorFlash::startOperation(int64_t now, int64_t busyUs) {
    // With no busy time there is no deadline for settle() to act on, so the latch has to clear
    // here.
    if (busyUs <= 0) {
        writeEnable_ = false;
        return;
    }
    busy_ = true;
    busyUntilUs_ = now + busyUs;
}

// Failure bits add up until the clear-errors command. The chip does not go busy, so the latch is
// cleared here instead of in settle().
void spiNorFlash::fail(uint8_t bit) {
    failBits_ |= bit;
    writeEnable_ = false;
    ++counters_.failures;
}

void spiNorFlash::erase(int64_t now, uint32_t address) {
    // Wraps the address into the chip, then drops the offset within the sector: on a 2 MiB chip
    // 0x212345 becomes 0x012345, then 0x010000.
    const uint32_t sector = (address % capacity()) & ~(sectorBytes - 1);
    if (isProtected(sector)) return fail(statusEraseFail);
    if (failErases_ > 0) {
        --failErases_;
        return fail(statusEraseFail);
    }
    const uint32_t length = cutNow() ? sectorBytes / 2 : sectorBytes;
    std::fill_n(image_.begin() + sector, length, 0xFF);
    // Stuck bits go back in before the store, so the backing file gets the same bytes as the
    // array.
    applyStuck(sector, sector + length);
    store(sector, length);
    ++counters_.sectorsErased;
    startOperation(now, config_.eraseBusyUs);
}

void spiNorFlash::program(int64_t now, uint32_t address, const uint8_t* data, int count) {
    const uint32_t start = address % capacity();
    const uint32_t page = start & ~(pageBytes - 1);
    if (isProtected(page)) return fail(statusProgramFail);
    if (failPrograms_ > 0) {
        --failPrograms_;
        return fail(statusProgramFail);
    }
    // The page buffer keeps the last 256 bytes clocked in.
    if (count > static_cast<int>(pageBytes)) {
        data += count - pageBytes;
        count = pageBytes;
    }
    const int done = cutNow() ? count / 2 : count;
    // Programming can clear bits but not set them: F0 programmed with 3C leaves 30. The offset
    // wraps within the page, so four bytes from 0x1FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
    for (int k = 0; k < done; ++k) image_[page + ((start + k) & (pageBytes - 1))] &= data[k];
    applyStuck(page, page + pageBytes);
    // Stores the whole page, since wrapped data may lie on both sides of the start address.
    store(page, pageBytes);
    ++counters_.pagesProgrammed;
    counters_.bytesProgrammed += static_cast<uint64_t>(done);
    startOperation(now, config_.programBusyUs);
}

// Covers begin up to but not including end. A cell of FF with mask 0F and value 05 becomes F5.
void spiNorFlash::applyStuck(uint32_t begin, uint32_t end) {
    for (auto it = stuck_.lower_bound(begin); it != stuck_.end() && it->first < end; ++it) {
        uint8_t& cell = image_[it->first];
        cell = static_cast<uint8_t>((cell & ~it->second.mask) | (it->second.value & it->second.mask));
    }
}

void spiNorFlash::store(uint32_t offset, uint32_t count) { file_.store(image_, offset, count); }

void spiNorFlash::transfer(const uint8_t* mosi, uint8_t* miso, int count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (count <= 0) return;
    // Filled before mosi is read, so the two buffers must not overlap.
    std::fill_n(miso, count, 0xFF);
    ++counters_.transfers;
    if (poweredOff_) return;

    const int64_t now = monotonicUs();
    // Must come before the busy check, or a command arriving after the deadline would still be
    // refused.
    settle(now);
    const uint8_t command = mosi[0];
    const commandRule* rule = ruleFor(command);
    if (rule) ++(counters_.*(rule->received));
    // The null test comes first because the later conditions use the rule. The length test is what
    // makes the address and data reads below stay within the transfer.
    if (!rule || ignored_.count(command) || (busy_ && command != cmdReadStatus) ||
        count < rule->minimumBytes || (rule->needsLatch && !writeEnable_)) {
        ++counters_.refused;
        return;
    }

    switch (command) {
        case cmdRead: {
            const uint32_t start = addressOf(mosi);
            for (int k = 4; k < count; ++k) miso[k] = image_[(start + k - 4) % capacity()];
            counters_.bytesRead += static_cast<uint64_t>(count - 4);
            break;
        }
        case cmdReadStatus:
            // The status is sampled once, so a long read repeats one value and a poller needs a
            // new transfer to see busy end.
            std::fill_n(miso + 1, count - 1, statusByte());
            break;
        case cmdWriteEnable: writeEnable_ = true; break;
        case cmdWriteDisable: writeEnable_ = false; break;
        case cmdWriteStatus:
            protect_ = mosi[1] & statusProtect;
            startOperation(now, config_.writeStatusBusyUs);
            break;
        case cmdClearErrors: failBits_ = 0; break;
        case cmdSectorErase: erase(now, addressOf(mosi)); break;
        case cmdPageProgram: program(now, addressOf(mosi), mosi + 4, count - 4); break;
        case cmdReadId:
            for (int k = 1; k < count && k <= 3; ++k) {
                // The high byte goes first: id 0x898912 is shifted by 16, 8 and 0 to give 89, 89,
                // 12.
                miso[k] = static_cast<uint8_t>(config_.id >> (8 * (3 - k)));
            }
            break;
        case cmdReadUniqueId:
            // The id starts after the command and six further bytes, whose answers stay FF. A
            // shorter transfer gets just the leading id bytes.
            for (int k = 7; k < count && k <= 14; ++k) {
                miso[k] = static_cast<uint8_t>(config_.uniqueId >> (8 * (14 - k)));
            }
            break;
    }
}

// Reads the array directly, wrapping at the end, without touching counters or busy state, and
// still works after a power cut.
std::vector<uint8_t> spiNorFlash::peek(uint32_t address, uint32_t count) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<uint8_t> bytes(count);
    for (uint32_t k = 0; k < count; ++k) bytes[k] = image_[(address + k) % capacity()];
    return bytes;
}

void spiNorFlash::preload(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    // Testing the address first keeps the subtraction from wrapping, and comparing with the
    // remaining room avoids a sum that could overflow.
    if (address > capacity() || bytes.size() > capacity() - address) {
        throw std::out_of_range("spiNorFlash::preload beyond the end of the chip");
    }
    // Overwrites instead of ANDing, and bypasses latch, protection and busy time.
    std::copy(bytes.begin(), bytes.end(), image_.begin() + address);
    const uint32_t end = address + static_cast<uint32_t>(bytes.size());
    applyStuck(address, end);
    store(address, end - address);
}

spiNorFlashCounters spiNorFlash::counters() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counters_;
}

void spiNorFlash::stickBits(uint32_t address, uint8_t mask, uint8_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    address %= capacity();
    // Replaces an earlier entry for the same address; the masks are not combined.
    stuck_[address] = {mask, value};
    applyStuck(address, address + 1);
    store(address, 1);
}

void spiNorFlash::failErases(int count) {
    std::lock_guard<std::mutex> hold(lock_);
    // Sets the number still to fail, replacing what was left; 0 ends the fault.
    failErases_ = count;
}

void spiNorFlash::failPrograms(int count) {
    std::lock_guard<std::mutex> hold(lock_);
    failPrograms_ = count;
}

void spiNorFlash::ignoreCommand(uint8_t command, bool ignore) {
    std::lock_guard<std::mutex> hold(lock_);
    if (ignore) {
        ignored_.insert(command);
    } else {
        ignored_.erase(command);
    }
}

void spiNorFlash::cutPowerAfter(uint64_t operations) {
    std::lock_guard<std::mutex> hold(lock_);
    // With 0 the very next erase or program is cut. Setting a new count does not restore power
    // after a cut.
    operationsBeforeCut_ = static_cast<int64_t>(operations);
}

bool spiNorFlash::poweredOff() const {
    std::lock_guard<std::mutex> hold(lock_);
    return poweredOff_;
}
