// Programming, verifying and erasing the card's serial flash for the maintenance tool.
#include "qmUpgrade/fpgaImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config/exporterConfigFlash.h"
#include "config/flashAreaImage.h"
#include "hardware/exporterPciInterface.h"
#include "qmUpgrade/failureLine.h"
#include "services/clock.h"

static_assert(fpgaImage::areaEnd == exporterConfigFlash::areaAddress, "the configuration area follows the image");

namespace {

constexpr const char* noCard = "ERROR: Exporter PCI Interface not provided";
// A sector erase takes about a second on the slowest parts; a flash busy far longer than
// that is stuck.
constexpr int64_t busyLimitUs = 10 * 1000 * 1000;
constexpr int64_t busyPollUs = 100;

// Closes the file it holds.
struct fileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using filePtr = std::unique_ptr<FILE, fileCloser>;

std::unique_ptr<uint8_t[]> newBlock(const char* failure) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[fpgaImage::blockBytes]);
    if (!block) std::printf("%s\n", failure);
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

void readFlash(exporterPciInterface& card, uint32_t address, uint8_t* buffer, uint32_t length) {
    for (uint32_t done = 0; done < length;) done += card.readSerialFlash(address + done, buffer + done, length - done);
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
// erases them: the block of the configuration area's newest record last, so that a reset
// cut short leaves the configuration the unit had or none, never an older record that the
// start-up scan would take in its place.
std::vector<uint32_t> configEraseOrder(exporterPciInterface& card, uint32_t end) {
    using namespace exporterConfigFlash;
    const uint32_t areaBytes = std::min(areaLength, end - areaAddress);
    std::vector<uint32_t> order;
    for (uint32_t start = areaAddress + areaBytes; start < end; start += fpgaImage::blockBytes) order.push_back(start);
    // A flash still busy (the exporter killed amid an erase) reads as erased.
    waitFlashIdle(card);
    std::vector<uint8_t> image(areaBytes);
    readFlash(card, areaAddress, image.data(), areaBytes);
    traceLevel quiet{-1};
    for (const uint32_t block :
         newestLastEraseOrder(wholeFlashRecords(image.data(), areaBytes, sectorSize, areaId, &quiet), areaBytes)) {
        order.push_back(areaAddress + block);
    }
    return order;
}

}  // namespace

long checkedImageSize(const char* file) {
    struct stat st {};
    if (stat(file, &st) != 0) {
        printFailure("ERROR: unable to open bit file (%s: %s).", file, std::strerror(errno));
        return -1;
    }
    // A device or a folder reads as nothing at all (or without end), which would verify
    // as an image of 0 bytes.
    if (!S_ISREG(st.st_mode)) {
        printFailure("ERROR: bit file (%s) is not a regular file.", file);
        return -1;
    }
    if (st.st_size == 0 || st.st_size > static_cast<off_t>(fpgaImage::areaEnd)) {
        printFailure("ERROR: bit file (%s) must hold 1 to %u bytes, not %lld.", file, fpgaImage::areaEnd,
                     static_cast<long long>(st.st_size));
        return -1;
    }
    return static_cast<long>(st.st_size);
}

int programFpgaImage(exporterPciInterface* card, const char* file) {
    if (!card) {
        std::printf("%s\n", noCard);
        return -1;
    }
    const std::unique_ptr<uint8_t[]> block = newBlock("unable to allocate block buffer.");
    if (!block) return -1;
    if (checkedImageSize(file) < 0) return -1;
    const filePtr in(std::fopen(file, "rb"));
    if (!in) {
        std::printf("ERROR: unable to open bit file (%s).\n", file);
        return -1;
    }
    if (card->resetSerialFlash() != 0) {
        std::printf("ERROR: could not clear FAIL bits\n");
        return -1;
    }
    uint32_t offset = 0;
    int result = 0;
    for (;;) {
        const size_t n = std::fread(block.get(), 1, fpgaImage::blockBytes, in.get());
        if (n == 0) break;
        // The file may have grown since it was measured: the configuration area stays
        // out of reach whatever happens.
        if (offset + n > fpgaImage::areaEnd) {
            std::printf("ERROR: bit file (%s) grew beyond %u bytes.\n", file, fpgaImage::areaEnd);
            result = -1;
            break;
        }
        if (writeBlock(*card, offset, block.get(), static_cast<uint32_t>(n)) != 0) {
            result = -1;
            break;
        }
    }
    std::printf("Wrote %d bytes\n", static_cast<int>(offset));
    return result;
}

int verifyFpgaImage(exporterPciInterface* card, const char* file) {
    if (!card) {
        std::printf("%s\n", noCard);
        return 0;
    }
    const std::unique_ptr<uint8_t[]> expected = newBlock("unable to allocate block buffer.");
    if (!expected) return 0;
    const std::unique_ptr<uint8_t[]> actual = newBlock("unable to allocate block2 buffer.");
    if (!actual) return 0;
    const filePtr in(std::fopen(file, "rb"));
    if (!in) {
        std::printf("ERROR: unable to open bit file (%s).\n", file);
        return 0;
    }
    std::printf("Verifying FPGA ...\n");
    waitFlashIdle(*card);
    uint32_t offset = 0;
    bool differs = false;
    while (!differs) {
        const size_t n = std::fread(expected.get(), 1, fpgaImage::blockBytes, in.get());
        if (n == 0) break;
        readFlash(*card, offset, actual.get(), static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            if (expected[i] != actual[i]) {
                std::printf(" ERROR at index %d Expected: %02x Actual: %02x\n", static_cast<int>(i), expected[i],
                            actual[i]);
                differs = true;
                break;
            }
        }
        offset += static_cast<uint32_t>(n);
    }
    if (differs) return 0;
    std::printf("%d bytes OK\n  \n", static_cast<int>(offset));
    return 1;
}

int resetConfigArea(exporterPciInterface* card) {
    if (!card) {
        std::printf("%s\n", noCard);
        return -1;
    }
    const std::unique_ptr<uint8_t[]> block = newBlock("unable to allocate block buffer.");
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
    for (const uint32_t start : configEraseOrder(*card, end)) {
        uint32_t offset = start;
        const uint32_t size = std::min(fpgaImage::blockBytes, end - start);
        // A failing block is not written again: the erase stops at the first failure.
        if (writeBlock(*card, offset, block.get(), size) != 0) return -1;
    }
    return 0;
}

void programFpgaIfChanged(exporterPciInterface* card, const char* file) {
    if (verifyFpgaImage(card, file)) {
        std::printf("FPGA is up-to-date\nprogramming skipped\n");
        return;
    }
    std::printf("Programming FPGA\n\n");
    std::printf("Serial Flash ID:  %X\n", card ? card->readSerialFlashId() : 0u);
    if (card) card->setFpgaAreaProtect(0);
    if (programFpgaImage(card, file) == 0 && card) {
        card->setFpgaAreaProtect(1);
        verifyFpgaImage(card, file);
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
