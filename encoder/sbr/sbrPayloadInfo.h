// What one SBR element hands to the core frame writer per frame: the payload bits of
// each stream with their counts, and the element's crossover and start frequencies.
#pragma once

#include "encoder/bitstream/bitBuf.h"

#include <cstdint>

struct sbrPayloadInfo {
    int32_t headerBits;          // header bits of this frame
    int32_t crcFlagCore;         // core-stream payload carries a check word
    int32_t dataBitsCore;        // bits written to the core-stream buffer
    bitBuf* coreBuffer;
    float crossover;             // Hz
    int32_t bandwidthAdaptation; // 0: no frame changes the crossover
    int32_t codedChannels;
    float requestedCrossover;    // Hz
    float stereoWeight;          // the stereo pre-processing's mixing weight W of this frame
    float* candidates;           // candidate crossovers in Hz; left empty
    int32_t candidateCount;
    int32_t dualRate;            // core rate above 24000 Hz at rate ratio 2
    float lowestStartHz;         // start frequency of the configuration's lowest start index
    int32_t crcFlagEnhanced;
    int32_t dataBitsEnhanced;
    bitBuf* enhancedBuffer;
    int32_t frameWord;           // cleared every frame
    float averageTonality;
};
