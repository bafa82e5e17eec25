// A WAV file's header read apart from any WAV library: the sizes it claims for the file and
// its "data" chunk beside the bytes the file does hold.
#pragma once

#include <cstdint>
#include <string>

struct wavHeaderSizes {
    uint32_t riffSaid = 0, riffHeld = 0;  // after the RIFF chunk's own 8 bytes
    uint32_t dataSaid = 0, dataHeld = 0;  // the "data" chunk's, after its own 8 bytes
    bool dataFound = false;
};

wavHeaderSizes wavHeaderSizesOf(const std::string& path);
