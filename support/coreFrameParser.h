// A reader of the encoder's bare frames for tests: every field of a stream-1 or stream-2
// frame, the SBR payload bits behind each element, fill and data elements and the
// alignment bits. Written from the frame layout alone; it shares nothing with the writer
// but the codebook tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the reader must know beforehand: the channels and band layout of each element, and
// the SBR payload lengths, which the frame does not carry.
struct frameParseChannel {
    std::vector<int32_t> swbOffset;  // first line of every band in grouped order, then the end
    int32_t bandsPerGroup = 0;
};

struct frameParseElement {
    std::vector<frameParseChannel> channels;  // 1 or 2
    int32_t sbrBits = 0;                      // payload bits behind the element; 0: none
    // Stream 2 inherits these from the core element.
    int32_t coreWindowSequence = 0;
    int32_t coreGrouping = 0;
};

struct frameParseSetup {
    int32_t streamIndex = 0;
    bool configField = true;   // stream 1 starts with the 3-bit stream configuration
    bool monoToStereo = false;
    int32_t coreBandLimit = 0;  // start band of stream 2's mid/side mask
    std::vector<frameParseElement> elements;
};

struct parsedTns {
    int32_t present = 0;
    int32_t nFilt[8] = {};
    int32_t coefRes[8] = {};  // 3 or 4
    int32_t length[8] = {};
    int32_t order[8] = {};
    int32_t direction[8] = {};
    int32_t coefCompress[8] = {};
    int32_t coef[8][20] = {};  // as written, masked to their width
};

struct parsedSection {
    int32_t codebook;
    int32_t firstBand;  // absolute
    int32_t length;
};

struct parsedChannel {
    int32_t globalGain = 0;
    std::vector<parsedSection> sections;
    std::vector<int32_t> scalefactorDifferences;  // per band of the coded sections, in order
    std::vector<int32_t> quant = std::vector<int32_t>(1024, 0);
    parsedTns tns;
    int32_t sectionBits = 0;
    int32_t scalefactorBits = 0;
    int32_t spectralBits = 0;
};

struct parsedElement {
    int32_t streamConfig = -1;  // -1: no field
    int32_t windowSequence = 0;
    int32_t maxSfb = 0;
    int32_t grouping = 0;
    int32_t groupCount = 1;
    int32_t msMode = -1;  // -1: single channel
    std::vector<int32_t> msUsed = std::vector<int32_t>(128, 0);  // by group start + band
    std::vector<parsedChannel> channels;
    int32_t extensionType = -1;  // -1: no SBR extension
    std::string sbrBits;          // '0' and '1'
    int32_t sideInfoBits = 0;     // bits outside the channels' section, scalefactor and spectral data and the SBR extension
};

struct parsedFill {
    int32_t count;
    int32_t escape;  // -1 when count < 15
    int32_t bytes;
    bool zeros;
};

struct parsedFrame {
    std::vector<parsedElement> elements;
    std::vector<parsedFill> fills;
    bool hasData = false;
    std::vector<uint8_t> data;
    std::string alignment;  // '0' and '1'
    int32_t totalBits = 0;
};

// Reads bitCount bits of bytes. False, with the reason in *error, when the bits do not
// form a frame of the setup.
bool parseCoreFrame(const std::vector<uint8_t>& bytes, int32_t bitCount, const frameParseSetup& setup,
                    parsedFrame* out, std::string* error);
