// The FPGA image in the card's serial flash and the configuration area above it:
// programming, verifying and erasing, with the maintenance tool's texts on standard output.
#pragma once

#include <cstddef>
#include <cstdint>

class exporterPciInterface;

namespace fpgaImage {
constexpr uint32_t blockBytes = 65536;   // file and erase blocks
constexpr uint32_t areaEnd = 0xC0000;    // the image ends here, the configuration area starts
}  // namespace fpgaImage

// Writes the file into the flash from address 0: 0, or -1 (no card, the file cannot be
// opened or is empty or larger than the image area, the flash fails or stays busy).
int programFpgaImage(exporterPciInterface* card, const char* file);
// 1 when the flash holds the file's bytes from address 0, else 0.
int verifyFpgaImage(exporterPciInterface* card, const char* file);
// Erases the flash from the configuration area to its end: 0, or -1.
int resetConfigArea(exporterPciInterface* card);
// One round of programming: verify, and program only when the flash differs.
void programFpgaIfChanged(exporterPciInterface* card, const char* file);
// The FPGA revision as "major.minor.build": 0, or 1 when it cannot be read.
int fpgaVersionText(exporterPciInterface* card, char* buffer, size_t size);
// The image file's size, or -1 (with its failure line on standard error) when it cannot
// be programmed or verified: missing, not a regular file, empty or larger than the image
// area.
long checkedImageSize(const char* file);
