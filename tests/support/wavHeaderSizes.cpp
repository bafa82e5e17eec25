// Reading a WAV file's header sizes; see the header.
#include "wavHeaderSizes.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Loads the whole file and sets the sizes its little-endian header words claim beside the bytes
// really there, walking the chunks up to the first "data".
uint32_t littleWord(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

wavHeaderSizes wavHeaderSizesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    wavHeaderSizes s;
    if (bytes.size() < 12) return s;
    s.riffSaid = littleWord(bytes, 4);
    s.riffHeld = static_cast<uint32_t>(bytes.size() - 8);
    // Each step skips a chunk's 8-byte head and its claimed size: a 16-byte chunk at 12 leads to
    // 36.
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + littleWord(bytes, at + 4)) {
        if (std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4) != "data")
            continue;
        s.dataFound = true;
        s.dataSaid = littleWord(bytes, at + 4);
        // Counts to the end of the file, whatever follows the samples.
        s.dataHeld = static_cast<uint32_t>(bytes.size() - at - 8);
        break;
    }
    return s;
}
