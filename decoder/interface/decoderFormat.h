// The record that describes the decoder's configuration and its latest frame; the engine
// and the syntax readers read and write it at every frame.
#pragma once

#include <cstdint>

struct DecoderFormat {
    int32_t samplingFrequencyIndex = 0;  // 0..11 into the AAC rate table
    int32_t channelConfiguration = 0;    // of a synchronisation header
    int32_t channels = 1;                // of the element that went into this frame's output
    int32_t frameLength = 1024;          // core samples per channel and frame
    int32_t reserved4 = 2;
    int32_t reserved5to11[7] = {};
    int32_t coreChannels = 0;      // element of stream 1: 1 single channel, 2 pair
    int32_t enhancedChannels = 2;  // element of stream 2: 0 none, 1 single, 2 pair
    int32_t reserved14 = 0;
    int32_t parametricStereo = 0;
    int32_t sampleRate = 0;  // core rate in Hz
    int32_t profile = 3;     // 2 selects the SSR columns of the TNS band limits
    int32_t bitRate = 0;     // estimated by the frame synchronisation
    int32_t transportKind = 0;  // 1 raw, 3 ADTS, 5 LOAS
    int32_t reserved20 = 0;
    int32_t outputRate = 0;
    int32_t samplesPerChannel = 0;
    int32_t outputChannels = 0;
};
static_assert(sizeof(DecoderFormat) == 24 * 4, "the format record is 24 words");
