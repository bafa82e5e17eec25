// Random coded channel elements for the frame writer's tests and benchmark: the
// psychoacoustic records, the quantised output with its section data, an SBR payload and
// the matching reader setup, built the way the encoder's stages leave them.
#pragma once

#include "coreFrameParser.h"

#include "encoder/bitBuf.h"
#include "encoder/coreFrameWriter.h"
#include "encoder/psyResult.h"
#include "encoder/quantOut.h"
#include "encoder/sectionData.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>

struct codedElementShape {
    int32_t channels = 1;        // 1 or 2
    int32_t windowSequence = 0;  // 0..3
    int32_t grouping = 0;        // EIGHT_SHORT: 7 bits, 1 = same group as the window before
    int32_t maxSfb = 0;
    int32_t largestValue = 15;   // values up to this (escapes above 15)
    int32_t msMode = 0;
    int32_t sbrBits = 0;
    int32_t fullMerge = 0;
};

// One stream of one element with everything the writer reads; the channels' section data
// is counted by the noiseless coding when the element is built.
struct codedElement {
    std::unique_ptr<quantOut> quant = std::make_unique<quantOut>();
    std::unique_ptr<psyChannelResult[]> psyChannels = std::make_unique<psyChannelResult[]>(2);
    psyElementResult psyElement{};
    bitBufOwner sbrBuffer{bitBufCreate(4096)};
    frameSbrPayload sbr{};
    std::string sbrExpected;  // the payload bits as '0' and '1'
    coreFrameStream stream{};
    frameParseSetup setup;
    int32_t sideInfoBits = 0;     // the element's, from elementSideInfoBits
    int32_t channelBits[2] = {};  // section + scalefactor + spectral bits per channel

    // Refills the SBR payload buffer (the writer drains it).
    void refillSbr(uint32_t seed);
};

// Bands of the 22050 Hz layout: long, and short per window.
int32_t codedLongBands();
int32_t codedShortBands();

// Builds an element of the shape into out for streamIndex, with random values, scalefactors,
// TNS filters and mid/side mask drawn from rng.
void buildCodedElement(const codedElementShape& shape, int32_t streamIndex, int32_t streamConfig,
                       int32_t monoToStereo, int32_t coreBandLimit, sectionWork* work, std::mt19937& rng,
                       codedElement* out);

// A random shape: any window sequence, a grouping of one to four groups, any maxSfb, one
// or two channels.
codedElementShape randomShape(std::mt19937& rng);
