// A core coder opened as the encoder instance opens it (22050 Hz, SBR on, bare frames),
// fed with interleaved frames; every frame it hands out is read back with the test-side
// parser and can be reconstructed. The SBR payloads are fixtures of known bits.
#pragma once

#include "coreFrameParser.h"
#include "coreSynthesis.h"

#include "encoder/bitstream/bitBuf.h"
#include "encoder/coreCoder/coreEncoder.h"

#include <cstdint>
#include <string>
#include <vector>

struct coreEncRigSetup {
    int32_t streams = 1;
    int32_t channels[2] = {1, 0};       // coded channels per stream
    int32_t parametric[2] = {0, 0};
    int32_t frameBytes[2] = {186, 0};
    int32_t transportMode = 4;
    int32_t stereoPreProcessing = 1;
    int32_t sbrDataBits[2] = {60, 0};   // core-stream and enhanced-stream payload bits
    int32_t sampleRate = 22050;
};

// What came out of one stream in one frame.
struct coreEncRigStream {
    int32_t bytes = 0;
    std::vector<uint8_t> data;
    bool parsed = false;
    std::string parseError;
    parsedFrame frame;
    int32_t countedBits = 0;          // the stages' bits: frame (without granted bytes), fill, alignment
    int32_t expectedGainField[2] = {};
    std::string sbrBits[2];           // the payload bits written behind each element
};

struct coreEncRig {
    coreConfig config{};
    ruqcEncLayout layouts[2]{};
    std::unique_ptr<coreEncoder> encoder;
    int32_t openResult = -1;
    bitBufOwner sbrBuffers[2];
    sbrPayloadInfo payload{};
    int32_t frameCount = 0;
    std::vector<uint8_t> output[2];
    uint32_t capacity[2] = {};
    uint32_t fillRequest[2] = {};
    int32_t fillEnable[2] = {};
    int32_t fillGranted[2] = {};
    int32_t reservoirFree[2] = {};
    int32_t reservoirState[2] = {};
    coreSynthesis synthesis[2][2];    // per stream and channel

    explicit coreEncRig(const coreEncRigSetup& setup);
    coreEncRig(const coreEncRig&) = delete;
    coreEncRig& operator=(const coreEncRig&) = delete;

    // Codes one frame (left and right are taken as the coded channels need them; empty
    // vectors flush) and reads back what came out. The result of coreEncFrame.
    int32_t frame(const std::vector<float>& left, const std::vector<float>& right, coreEncRigStream* out);

    // Appends the frame just coded of stream s, reconstructed, to out[c].
    void reconstruct(int32_t s, std::vector<float>* out);
};

// One or two streams of the given coded channels and frame bytes; an enhanced stream
// above a mono core gets a payload of its own.
coreEncRigSetup coreEncRigStreams(int32_t streams, int32_t channels1, int32_t bytes1, int32_t channels2 = 0,
                                  int32_t bytes2 = 0);

// The layout of a stream as the encoder instance builds it.
ruqcEncLayout coreEncRigLayout(int32_t channels, int32_t parametric, int32_t bitRate);
