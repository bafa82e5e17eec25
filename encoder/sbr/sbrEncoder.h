// The SBR encoder of one channel element: its creation from the element's configuration,
// the per-frame entry with header repetition, the fixed order of one frame's analysis,
// the stop-frequency adjustment, and the small look-ups the encoder set-up uses.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/ps/psEncoder.h"
#include "encoder/filterbank/qmfBank.h"
#include "encoder/sbr/sbrBandTables.h"
#include "encoder/sbr/sbrChannel.h"
#include "encoder/sbr/sbrHeader.h"
#include "encoder/sbr/sbrPayloadInfo.h"
#include "encoder/sbr/sbrWriter.h"
#include "encoder/interface/tuningTables.h"

#include <cstdint>
#include <memory>

// SBR stereo modes.
inline constexpr int32_t SBR_MONO = 0;
inline constexpr int32_t SBR_INDEPENDENT = 1;  // left and right coded separately
inline constexpr int32_t SBR_COUPLED = 2;      // a level and a balance channel
inline constexpr int32_t SBR_SWITCHED = 3;     // independent or coupled, chosen per frame
inline constexpr int32_t SBR_PARAMETRIC = 4;   // two inputs, one SBR channel and stereo parameters

struct sbrSettings {
    int32_t variant;
    int32_t channels;             // of the element, 1 or 2
    sbrBandTables bands;
    int32_t qmfRate;              // rate the QMF analysis sees
    int32_t qmfFrameLength;       // input samples per frame and channel for the analysis
    int32_t sampleRate;           // SBR output rate
    int32_t frameLength;          // SBR frame length
    float crossoverHz;            // kx x sampleRate / 128
    int32_t analysisSpan;         // input samples the coded frame lies behind the newest input
    int32_t analysisLead;
    int32_t stereoMode;
    int32_t harmonicCompensation;
    int32_t splitStreams;         // the second channel of a coupled pair goes to the enhanced stream
    int32_t psWithSplit;          // parametric stereo analysis also runs in coupled mode
};

struct sbrBitstreamState {
    int32_t sendHeader;  // this frame carries the SBR header
    int32_t crcFlag;
};

struct sbrHeaderTimer {
    int32_t period;        // core samples between headers
    int32_t frameSamples;  // core samples per frame
    int32_t countdown;
    int32_t due;           // the next frame carries a header
};

struct sbrEncoder {
    std::unique_ptr<sbrSettings> settings;
    std::unique_ptr<sbrHeaderData> header;
    std::unique_ptr<sbrBitstreamState> bitstreamState;
    std::unique_ptr<sbrChannel> channel[2];  // one per analysed input
    std::unique_ptr<sbrHeaderTimer> headerTimer;
    int32_t inputStride;     // interleaved channels of the input samples
    int32_t analysedInputs;  // inputs with a QMF analysis, 1 or 2
    int32_t codedChannels;   // SBR channels coded, 1 or 2
    int32_t couplingNow;     // this frame's pair is coded coupled
    int32_t couplingPrev;
    int32_t frameStereoMode; // the stereo mode this frame is coded in (switched pairs whose grids differ: independent)
    // Parametric stereo, all null unless it is configured: the analysis, and the synthesis
    // bank that turns the downmix's lower 32 bands into the core's mono input.
    psEncoderOwner psEncoder;
    std::unique_ptr<qmfBank> psSynthesis;
    std::unique_ptr<float[]> psSynthesisOut;  // the bank's overlap tail, then one frame
    float* downmixTarget;    // where the frame driver wants this frame's downmix; may be null
    int32_t psPayloadBits;   // parameter bits coded for this frame
};

// *out is null on failure, and nothing stays allocated.
const errorDescriptor* sbrEncCreate(std::unique_ptr<sbrEncoder>* out, const sbrConfig* cfg, sbrPayloadInfo* payload);
// One frame of qmfFrameLength samples per analysed input, interleaved with inputStride.
// Always 0, also for a null encoder.
int32_t sbrEncEncodeFrame(sbrEncoder* encoder, sbrPayloadInfo* payload, const float* input);
void sbrEncAnalyseElement(const float* input, sbrEncoder* encoder, int32_t stereoMode, sbrPayloadInfo* payload);
// Moves the stop band to the one nearest *bandwidth (Hz; 0 keeps it) within the range the
// start band allows, rebuilding the channels when it changes; *bandwidth receives the stop
// frequency in force.
const errorDescriptor* sbrEncAdjustStopFreq(sbrEncoder* encoder, float* bandwidth, const sbrConfig* cfg);

int32_t sbrEncGetAnalysisSpan(const sbrEncoder* encoder);
int32_t sbrEncGetAnalysisLead(const sbrEncoder* encoder);
float sbrEncGetStopFreqHz(const sbrEncoder* encoder);
// A frequency moved down to the nearest low-resolution band border, in Hz.
float sbrSnapToLowResBorder(const sbrEncoder* encoder, float frequency);

int32_t sbrConfigGetCoreFlag(const sbrConfig* cfg);
void sbrConfigSetIndependentStereo(sbrConfig* cfg);
