// The LATM and LOAS wrapping of a core stream's frame: an AudioMuxElement with its
// StreamMuxConfig every configPeriod frames, behind the LOAS sync word and length when
// LOAS is selected.
#pragma once

#include "encoder/bitstream/bitBuf.h"
#include "encoder/base/errorDescriptor.h"

#include <cstdint>
#include <memory>

struct latmWriter {
    int32_t muxLength;        // bytes of the last AudioMuxElement, after the LOAS header
    int32_t frameCounter;     // frames since the last mux configuration, mod configPeriod
    int32_t configPeriod;
    int32_t subFrameCounter;  // always 0: one sub-frame
    int32_t numSubFrames;
    int32_t numProgram;
    int32_t numLayer;
    int32_t frameLengthType;  // 0, the only type configured
    int32_t payloadBits;      // of the last frame
    int32_t otherDataLenBits;
    bitBufOwner muxBuf;
    bitBufOwner configBuf;
    int32_t loas;
    int32_t sampleRate;
    int32_t bitRate;
    int32_t frameLength;
    int32_t frameBits;
    int32_t channels;
    int32_t audioObjectType;
    int32_t configOutOfBand;
    int32_t headerBits;
    int32_t lengthBits;
};

constexpr int32_t LATM_MUX_BUF_BITS = 65664;
constexpr int32_t LATM_CONFIG_BUF_BITS = 2048;

// mode must be 1. Null, or the generic error for another mode or exhausted memory.
const errorDescriptor* latmWriterCreate(std::unique_ptr<latmWriter>* out, int32_t unused, int32_t configOutOfBand,
                                        int32_t configPeriod, int32_t mode, int32_t loas);

// Header bits of the next AudioMuxElement (LOAS header included), a multiple of 8.
int32_t latmHeaderBits(const latmWriter* writer);
// Bits of the PayloadLengthInfo of a payload.
int32_t latmLengthBits(const latmWriter* writer, uint32_t payloadBits);

// Wraps the payload's bits (a whole number of bytes) and reads the result into output;
// *bytes receives its length. Null, or the generic error.
const errorDescriptor* latmWriteFrame(latmWriter* writer, bitBuf* payload, uint32_t reservoirFillBits,
                                      uint8_t* output, uint32_t* bytes, int32_t channels);

// The StreamMuxConfig (without useSameStreamMux), or with ascOnly the AudioSpecificConfig
// and GASpecificConfig alone, padded to bytes into output; *bits receives the bit count.
const errorDescriptor* latmGetConfig(latmWriter* writer, uint8_t* output, int32_t* bits, int32_t ascOnly);
