// The FPGA image in the card's serial flash and the configuration area above it:
// programming, verifying and erasing, with the maintenance tool's texts on standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class exporterPciInterface;

namespace fpgaImage {
constexpr uint32_t blockBytes = 65536;   // file and erase blocks
constexpr uint32_t areaEnd = 0xC0000;    // the image ends here, the configuration area starts
}  // namespace fpgaImage

// Writes the image (a bit file's bytes, see loadBitFile) into the flash from address 0: 0,
// or -1 (no card, an image empty or larger than the image area, the flash fails or stays
// busy).
int programFpgaImage(exporterPciInterface* card, const std::vector<uint8_t>& image);
// 1 when the flash holds the image from address 0; 0 when it differs (the first
// difference named by its offset in the image), or for no card or no image.
int verifyFpgaImage(exporterPciInterface* card, const std::vector<uint8_t>& image);
// Erases the flash from the configuration area to its end, the blocks of the area's
// newest record last: 0, or -1 (nothing erased when the area cannot be read).
int resetConfigArea(exporterPciInterface* card);
// One round of programming from the bit file: verify, and program only when the flash
// differs.
void programFpgaIfChanged(exporterPciInterface* card, const char* file);
// The FPGA revision as "major.minor.build": 0, or 1 when it cannot be read.
int fpgaVersionText(exporterPciInterface* card, char* buffer, size_t size);
