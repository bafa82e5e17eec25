// The FPGA bit file, taken once: opened without waiting, checked through that descriptor
// and read whole, so that the bytes programmed and verified are the bytes checked, whatever
// becomes of the name meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The file's bytes; nothing, with its failure line on standard error, when it cannot be
// opened, is not a regular file of 1 to fpgaImage::areaEnd bytes, or does not read back
// as many bytes as it holds.
std::optional<std::vector<uint8_t>> loadBitFile(const char* file);
