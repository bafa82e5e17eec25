// The element layout of one output stream: its channel mode, channels and the channel
// elements that carry them, as the stage build makes it and the core reads it.
#pragma once

#include <cstdint>

constexpr int32_t LAYOUT_MAX_ELEMENTS = 2;

// Element kinds.
constexpr int32_t ELEMENT_SINGLE = 0;
constexpr int32_t ELEMENT_PAIR = 1;
constexpr int32_t ELEMENT_LOW_FREQUENCY = 3;  // no SBR payload

struct ruqcEncElement {
    int32_t channels;       // 1 single channel element, 2 channel pair
    int32_t firstChannel;   // index within the stream's channels
    int32_t secondChannel;
    float share;            // of the stream's bit rate
    int32_t bitRate;        // share x the stream's bit rate, truncated
    int32_t bits;           // the element's bits, set by the core every frame
    int32_t kind;
    int32_t instanceTag;
};

struct ruqcEncLayout {
    int32_t channelMode;    // 1 mono, 2 and 3 stereo, 4 parametric stereo, 5 dual
    int32_t inputChannels;
    int32_t codedChannels;  // 1 or 2
    int32_t elementCount;   // 1 or 2
    ruqcEncElement element[LAYOUT_MAX_ELEMENTS];
    int32_t frameBits;      // written by the core
    int32_t totalChannels;  // 1 per single channel element, 2 per pair
};
