// The core coder of one encoder: opened from its configuration and the stream layouts,
// it turns each frame of core-rate audio into one frame per output stream that fits the
// stream's bit budget, keeps each stream's bit reservoir and flushes its delay at the end.
#pragma once

#include "encoder/bitstream/adtsCrc.h"
#include "encoder/bitstream/bitBuf.h"
#include "encoder/bitstream/bitBufCrc.h"
#include "encoder/quant/coreBitBudget.h"
#include "encoder/coreCoder/coreConfig.h"
#include "encoder/bitstream/coreSbrFrame.h"
#include "encoder/bitstream/latmWriter.h"
#include "encoder/bitstream/padPattern.h"
#include "encoder/psy/psyModel.h"
#include "encoder/quant/quantLoop.h"
#include "encoder/quant/rateControl.h"
#include "encoder/interface/ruqcEncLayout.h"
#include "encoder/sbr/sbrPayloadInfo.h"
#include "encoder/psy/stereoPre.h"
#include "osAbstraction/traceLevel.h"

#include <cstdint>
#include <memory>

constexpr int32_t CORE_MAX_STREAMS = 2;
// Core samples of delay: the flush takes two frames to push them out.
constexpr int32_t CORE_DELAY_SAMPLES = 1600;
constexpr int32_t CORE_FRAME_SAMPLES = 1024;

// coreEncFrame results besides 0 and a LATM writer's error code.
constexpr int32_t CORE_FRAME_STAGE_FAILED = 1;
constexpr int32_t CORE_FRAME_OVER_CAPACITY = -1;

// The values of a stream's ADIF header.
struct coreAdifSettings {
    int32_t channels;
    int32_t frameBits;
    int32_t sampleRate;
    int32_t one[2];
    int32_t zero;
    int32_t homeBit;
    int32_t copyBit;
};

// The model's output for one stream.
struct psyStreamOut {
    psyElementResult element[LAYOUT_MAX_ELEMENTS];
    psyChannelResult channel[QUANT_MAX_CHANNELS];
};

// The model's state with the records it points at, in one block.
struct corePsyStorage {
    psyModel model;
    psyChannelWork channel[QUANT_MAX_CHANNELS];
    tnsWork tns[QUANT_MAX_CHANNELS];
    tnsWork tnsMid;
    float scratch[1024];
    coreBandwidthControl bandwidthControl;
};

// Every stage below is owned here; the stages an open never reached stay null.
struct coreEncoder {
    std::unique_ptr<latmWriter> latm;
    coreConfig config;
    std::unique_ptr<rateState> rate[CORE_MAX_STREAMS];
    std::unique_ptr<quantOut> quant[CORE_MAX_STREAMS];
    std::unique_ptr<psyStreamOut> psyOut[CORE_MAX_STREAMS];
    std::unique_ptr<corePsyStorage> psy;
    std::unique_ptr<stereoPre> pre;
    std::unique_ptr<bitBudget> budget[CORE_MAX_STREAMS];
    coreAdifSettings adifSettings[CORE_MAX_STREAMS];
    std::unique_ptr<padPattern> pattern;
    bitBufOwner streamBuf[CORE_MAX_STREAMS];
    std::unique_ptr<sbrFrame> sbr[CORE_MAX_STREAMS][LAYOUT_MAX_ELEMENTS];
    std::unique_ptr<bitBufCrc> sbrCrc[CORE_MAX_STREAMS][LAYOUT_MAX_ELEMENTS];
    int32_t downmix;
    int32_t inputChannelCount;
    int32_t reservoirBits;
    int32_t delaySamples;
    int32_t stereoModeCopy;
    int32_t flushSamples;
    int32_t adifDone;
    int32_t streamConfig;
    // What the stages above need besides.
    adtsCrcRegions crcRegions[CORE_MAX_STREAMS];
    std::unique_ptr<adtsCrcTable> crcTable[CORE_MAX_STREAMS];
    std::unique_ptr<residualWork> residual;  // two streams only
    std::unique_ptr<uint8_t[]> latmFrame;    // a wrapped frame before its length is checked
    uint32_t latmFrameBytes;
    const traceLevel* trace;                 // the owner's level; null: silent
};

// 0 and the instance in *out; 1 with *out null when a check fails, memory is short, a
// stage cannot be set up or the streams have no configuration index; or the error code of
// a failed LATM writer. dynamicBandwidth may be null. layouts[s].frameBits is written.
int32_t coreEncOpen(std::unique_ptr<coreEncoder>* out, const psyDynamicBandwidth* dynamicBandwidth,
                    coreConfig config, ruqcEncLayout* layouts);
// Releases the instance and every stage it owns; an empty one is left as it is.
void coreEncClose(std::unique_ptr<coreEncoder>* encoder);

// Codes one frame: samples holds codedChannels interleaved channels of 1024 core samples;
// sampleCount 0 flushes. payloads holds one SBR payload record per element of the last
// stream (null entries: none). The arrays hold one entry per stream. 0; 1 when a stage
// failed; -1 when a stream's frame is longer than its capacity (its bytesWritten is then
// 0 and its reservoir unchanged); or the LATM writer's error code.
int32_t coreEncFrame(coreEncoder* encoder, sbrPayloadInfo* const* payloads, const float* samples,
                     int32_t sampleCount, uint8_t* const* output, const uint32_t* capacity, int32_t* bytesWritten,
                     const uint32_t* fillRequest, const int32_t* fillEnable, int32_t* fillGranted,
                     int32_t* reservoirFree, ruqcEncLayout* layouts, int32_t extraBits, int32_t* reservoirState);
