// Programming, verifying and erasing the card's serial flash for the maintenance tool.
#include "qmUpgrade/fpgaImage.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "config/exporterConfigFlash.h"
#include "config/flashAreaImage.h"
#include "hardware/exporterPciInterface.h"
#include "qmUpgrade/bitFile.h"
#include "services/clock.h"

static_assert(fpgaImage::areaEnd == exporterConfigFlash::areaAddress, "the configuration area follows the image");

namespace {

constexpr const char* noCard = "ERROR: Exporter PCI Interface not provided";
// A sector erase takes about a second on the slowest parts; a flash busy far longer than
// that is stuck.
constexpr int64_t busyLimitUs = 10 * 1000 * 1000;
constexpr int64_t busyPollUs = 100;

std::unique_ptr<uint8_t[]> newBlock() {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[fpgaImage::blockBytes]);
    if (!block) std::printf("unable to allocate block buffer.\n");
    return block;
}

// Writes one block at the running offset: the flash takes it a page at a time, answers 0
// while busy and -1 once the block is done and the flash idle. 0, or -1 after a write
// error, an offset off a page boundary or a flash that stays busy.
int writeBlock(exporterPciInterface& card, uint32_t& offset, const uint8_t* data, uint32_t size) {
    uint32_t done = 0;
    int64_t busySince = -1;
    for (;;) {
        if (offset % 256 != 0 && done < size) {
            std::printf("ERROR: Offset is not 256 byte aligned (%d).\n", static_cast<int>(offset));
            return -1;
        }
        const int result = card.writeSerialFlash(offset, data + done, size - done);
        if (result > 0) {
            offset += static_cast<uint32_t>(result);
            done += static_cast<uint32_t>(result);
            busySince = -1;
        } else if (result == 0) {
            const int64_t now = monotonicUs();
            if (busySince < 0) busySince = now;
            if (now - busySince > busyLimitUs) {
                std::printf("Write error detected: flash busy for more than %d s\n",
                            static_cast<int>(busyLimitUs / 1000000));
                return -1;
            }
            activeClock().sleepUs(busyPollUs);
        } else if (result == -1) {
            return 0;
        } else {
            std::printf("Write error detected: %d\n", result);
            return -1;
        }
    }
}

// An image reaches no further than the image area, and no image at all is never a match.
bool fitsImageArea(const std::vector<uint8_t>& image) {
    if (!image.empty() && image.size() <= fpgaImage::areaEnd) return true;
    std::printf("ERROR: an image of %zu bytes: the image area takes 1 to %u.\n", image.size(), fpgaImage::areaEnd);
    return false;
}

// Reads length bytes at the address, a transfer at a time: false, after "Read error
// detected", at the first transfer that fails.
bool readFlash(exporterPciInterface& card, uint32_t address, uint8_t* buffer, uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const int n = card.readSerialFlash(address + done, buffer + done, length - done);
        if (n <= 0) {
            std::printf("Read error detected: %d\n", n);
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// Reads return whatever a busy chip answers, so a verify waits until the chip is idle: a
// write of nothing ends (-1) only then. Bounded like the writes.
void waitFlashIdle(exporterPciInterface& card) {
    const int64_t start = monotonicUs();
    while (card.writeSerialFlash(card.flashSize(), nullptr, 0) == 0 && monotonicUs() - start <= busyLimitUs) {
        activeClock().sleepUs(busyPollUs);
    }
}

// The blocks from the configuration area's start to the flash's end in the order a reset
// erases them: the blocks of the configuration area's newest record last, so that a reset
// cut short leaves the configuration the unit had or none, never an older record that the
// start-up scan would take in its place. None when the area cannot be read: without its
// records no order is safe.
std::optional<std::vector<uint32_t>> configEraseOrder(exporterPciInterface& card, uint32_t end) {
    using namespace exporterConfigFlash;
    const uint32_t areaBytes = std::min(areaLength, end - areaAddress);
    std::vector<uint32_t> order;
    for (uint32_t start = areaAddress + areaBytes; start < end; start += fpgaImage::blockBytes) order.push_back(start);
    // A flash still busy (the exporter killed amid an erase) reads as erased.
    waitFlashIdle(card);
    std::vector<uint8_t> image(areaBytes);
    if (!readFlash(card, areaAddress, image.data(), areaBytes)) return std::nullopt;
    traceLevel quiet{-1};
    const std::map<int32_t, uint32_t> records = wholeFlashRecords(image.data(), areaBytes, sectorSize, areaId, &quiet);
    for (const uint32_t block : newestLastEraseOrder(image.data(), areaBytes, records)) order.push_back(areaAddress + block);
    return order;
}

}  // namespace

int programFpgaImage(exporterPciInterface* card, const std::vector<uint8_t>& image) {
    if (!card) {
        std::printf("%s\n", noCard);
        return -1;
    }
    if (!fitsImageArea(image)) return -1;
    if (card->resetSerialFlash() != 0) {
        std::printf("ERROR: could not clear FAIL bits\n");
        return -1;
    }
    // Block by block: a block the flash cut short is followed by the next one where it
    // ended.
    uint32_t offset = 0;
    int result = 0;
    for (size_t start = 0; start < image.size(); start += fpgaImage::blockBytes) {
        const auto size = static_cast<uint32_t>(std::min<size_t>(fpgaImage::blockBytes, image.size() - start));
        if (writeBlock(*card, offset, image.data() + start, size) != 0) {
            result = -1;
            break;
        }
    }
    std::printf("Wrote %d bytes\n", static_cast<int>(offset));
    return result;
}

int verifyFpgaImage(exporterPciInterface* card, const std::vector<uint8_t>& image) {
    if (!card) {
        std::printf("%s\n", noCard);
        return 0;
    }
    if (!fitsImageArea(image)) return 0;
    const std::unique_ptr<uint8_t[]> actual = newBlock();
    if (!actual) return 0;
    std::printf("Verifying FPGA ...\n");
    waitFlashIdle(*card);
    for (size_t start = 0; start < image.size(); start += fpgaImage::blockBytes) {
        const auto size = static_cast<uint32_t>(std::min<size_t>(fpgaImage::blockBytes, image.size() - start));
        if (!readFlash(*card, static_cast<uint32_t>(start), actual.get(), size)) return 0;
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(start);
        const auto [expected, found] = std::mismatch(first, first + size, actual.get());
        if (expected != first + size) {
            std::printf(" ERROR at index %d Expected: %02x Actual: %02x\n",
                        static_cast<int>(expected - image.begin()), *expected, *found);
            return 0;
        }
    }
    std::printf("%d bytes OK\n  \n", static_cast<int>(image.size()));
    return 1;
}

int resetConfigArea(exporterPciInterface* card) {
    if (!card) {
        std::printf("%s\n", noCard);
        return -1;
    }
    const std::unique_ptr<uint8_t[]> block = newBlock();
    if (!block) return -1;
    std::fill(block.get(), block.get() + fpgaImage::blockBytes, 0xFF);
    if (card->resetSerialFlash() != 0) {
        std::printf("ERROR: could not clear FAIL bits\n");
        return -1;
    }
    const uint32_t end = card->flashSize();
    if (end <= fpgaImage::areaEnd) {
        std::printf("ERROR: unknown flash size (%u bytes)\n", end);
        return -1;
    }
    const std::optional<std::vector<uint32_t>> order = configEraseOrder(*card, end);
    if (!order) return -1;
    for (const uint32_t start : *order) {
        uint32_t offset = start;
        const uint32_t size = std::min(fpgaImage::blockBytes, end - start);
        // A failing block is not written again: the erase stops at the first failure.
        if (writeBlock(*card, offset, block.get(), size) != 0) return -1;
    }
    return 0;
}

void programFpgaIfChanged(exporterPciInterface* card, const char* file) {
    const std::optional<std::vector<uint8_t>> image = loadBitFile(file);
    if (!image) return;
    if (verifyFpgaImage(card, *image)) {
        std::printf("FPGA is up-to-date\nprogramming skipped\n");
        return;
    }
    std::printf("Programming FPGA\n\n");
    std::printf("Serial Flash ID:  %X\n", card ? card->readSerialFlashId() : 0u);
    if (card) card->setFpgaAreaProtect(0);
    if (programFpgaImage(card, *image) == 0 && card) {
        card->setFpgaAreaProtect(1);
        verifyFpgaImage(card, *image);
    }
    if (card) card->setFpgaAreaProtect(1);
}

int fpgaVersionText(exporterPciInterface* card, char* buffer, size_t size) {
    int major = -1;
    int minor = -1;
    int build = -1;
    int board = -1;
    if (!card || !buffer || size == 0 || card->getFpgaRevision(&major, &minor, &build, &board) != 0 || major < 0) {
        return 1;
    }
    std::snprintf(buffer, size, "%u.%u.%u", static_cast<unsigned>(major), static_cast<unsigned>(minor),
                  static_cast<unsigned>(build));
    return 0;
}
