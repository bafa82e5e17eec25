// One run of the exporter's audio encoder and monitor decoder over a programme, as the core's
// encoder glue drives them block by block, and the report of what came out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Frame budget in bytes and channel mode (1 mono, 2 stereo, 4 parametric stereo) of the
// core and the enhanced stream; an enhanced budget of 0 means one stream.
struct codecLayout {
    int32_t budget[2];
    int32_t channelMode[2];
};

// The bands the figures are measured in: the core's up to coreTop, the SBR band's from there.
struct codecBands {
    double coreTop = 4000.0;  // Hz; below the crossover of every layout the glue opens
};

struct streamBytes {
    int32_t frames = 0;
    int32_t smallest = 0;
    int32_t largest = 0;
    int64_t total = 0;
};

struct codecResult {
    int32_t reportedDelay = 0;  // what the encoder's open reports, in input samples
    double codecDelay = 0.0;    // input to decoded output, to the half sample the report rounds
    float bandwidth = 0.0f;     // Hz, the coded audio's with SBR
    streamBytes bytes[2];
    int32_t statusFrames = 0;     // frames the decoder did not return with status 0
    int32_t firstStatusFrame = -1;
    std::vector<int16_t> decoded;  // interleaved, as long as the input rounded up to blocks
};

// Encodes pcm (interleaved stereo at 44100 Hz; the last block padded with silence) and decodes
// every frame. False with *error set when the encoder or decoder cannot be opened.
bool runCodec(const codecLayout& layout, const std::vector<int16_t>& pcm, codecResult* result, std::string* error);

// Prints the layout, the frame sizes, the decoder's statuses, the codec's delay and the
// quality figures per channel over the whole programme.
void printCodecReport(const codecLayout& layout, const codecResult& result, const std::vector<int16_t>& pcm,
                      const codecBands& bands);
