// The configuration of the core coder, 39 words filled by the encoder instance, with
// the checks it must pass before a core is built and the stream configuration index
// that every core-stream frame carries.
#pragma once

#include "encoder/interface/ruqcEncLayout.h"

#include <cstdint>

struct coreConfig {
    int32_t sampleRate;           // core rate, Hz
    int32_t frameBits[2];         // average bits per frame, per stream
    int32_t maxFrameBits[2];
    int32_t inputChannels;        // 1 or 2
    int32_t codedChannels;        // 1 or 2, at most inputChannels
    float bandwidth[2][2][2];     // per stream and channel: long, short (0 = automatic)
    int32_t lastStreamChannels;
    int32_t qcVariant;
    int32_t stereoModeFlag;       // the channels of a pair are coded independently
    int32_t tnsEnable;
    int32_t estimatorSwitch;
    int32_t lowRateFlag[2];
    int32_t stereoPreProcessing;
    int32_t transportMode;        // 0 ADTS, 1 ADIF, 2 LATM, 3 LOAS, other bare
    int32_t optionByte;
    int32_t latmConfigOutOfBand;
    int32_t latmConfigPeriod;
    int32_t adtsCrc;
    int32_t privateBit;
    int32_t copyBit;
    int32_t homeBit;
    int32_t sbrActive;
    int32_t unread32[2];
    int32_t optionWord;
    int32_t streamCount;          // 1 or 2
    int32_t parametricStereo[2];
    int32_t unread38;
};
static_assert(sizeof(coreConfig) == 39 * 4, "the configuration is 39 words");

// The index of a stream configuration that no core can carry.
constexpr int32_t CORE_STREAM_CONFIG_NONE = -1;

// 0 when the configuration can be opened: channel counts, stream 1's bit rate per coded
// channel within 8000..160000 bit/s, a listed sample rate and at most 5400 bits per coded
// channel in a stream-1 frame; else 1.
int32_t coreConfigCheck(const coreConfig& config);

// 0..7 from the streams' coded channels and parametric stereo, 8 for a 44100 Hz core, or
// CORE_STREAM_CONFIG_NONE for a combination no frame can announce.
int32_t coreStreamConfig(const coreConfig& config, const ruqcEncLayout* layouts);
