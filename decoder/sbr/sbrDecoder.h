// The SBR stage of the decoder engine: created once for a 22050 Hz core and 1024-sample
// frames, it turns each decoded core frame into 2048 samples per channel at 44100 Hz, mono,
// stereo or parametric stereo, from the payloads the engine collected one frame before.
#pragma once

#include "decoder/core/aacException.h"
#include "decoder/ps/psDecoder.h"
#include "decoder/sbr/sbrChannelProcessor.h"
#include "decoder/sbr/sbrConfig.h"
#include "decoder/sbr/sbrEnvelopeDecoder.h"
#include "decoder/sbr/sbrFrameData.h"
#include "decoder/sbr/sbrFrequencyTables.h"
#include "decoder/sbr/sbrPayloadList.h"
#include "decoder/sbr/sbrPayloads.h"

#include <cstdint>
#include <memory>
#include <memory>

inline constexpr int32_t SBR_CORE_RATE = 22050;
inline constexpr int32_t SBR_CORE_FRAME = 1024;
inline constexpr int32_t SBR_OUTPUT_FRAME = 2048;

// Result of applySbr besides 0 and the parser's 11, 12 and 13.
inline constexpr int32_t SBR_APPLY_TOO_MANY_PAYLOADS = 3;

struct SbrChannel {
    int32_t coreRate = 0;
    int32_t coreFrameLength = 0;
    int32_t headerState = SBR_HEADER_NEVER;
    SbrFrameData frame;
    int32_t codedBandLimit = 0;  // lowest QMF band the HF generation and adjustment may change
    SbrPrevData previous{};
    std::unique_ptr<SbrChannelProcessor> processor;
};

class CSbrDecoder final : public SbrPayloadTarget {
public:
    struct EInvalidFrame : CAacException {
        EInvalidFrame() : CAacException{4108, "Invalid frame found"} {}
    };

    SbrFrameData& frameData(int32_t channel) override { return channels[channel].frame; }
    int32_t& headerState(int32_t channel) override { return channels[channel].headerState; }
    bool resetChannel(int32_t channel) override;
    bool channelInitialised(int32_t channel) override { return channels[channel].processor != nullptr; }
    PsDataReader* psReader() override { return config.psPermission ? ps.get() : nullptr; }
    bool stereoEnhancement() override { return config.stereoEnhancement != 0; }

    SbrConfig config;
    SbrChannel channels[CHANNELS];
    std::unique_ptr<PsDecoder> ps;
};

// The lowest QMF band that the HF generation and adjustment of a channel may change: k_x
// without an enhancement; else the highest low-resolution border not above the
// enhancement's bandwidth (spectral lines of the core frame, as QMF bands), never below k_x.
int32_t sbrCodedBandLimit(const SbrFrequencyTables& tables, int32_t enhancedBandwidth, int32_t coreFrameLength);

// Null when the core rate lies outside 8000..24000 Hz in mode 0 or a part cannot be built.
std::unique_ptr<CSbrDecoder> createSbrDecoder(int32_t coreRate, int32_t frameLength, const SbrConfig& config);
// 1.0 or 2.0 by channel 0's upsampling code, -1.0 for any other code or mode.
float sbrRateFactor(const CSbrDecoder* decoder);
void setStereoEnhancement(CSbrDecoder* decoder, bool flag);
// 1 in mono, 2 in stereo or parametric stereo, else channels.
int32_t sbrOutputChannels(const CSbrDecoder* decoder, int32_t channels);
// pcm holds 1024 samples per channel interleaved and receives 2048 per output channel
// interleaved (room for 4096). enhancedBandwidth: spectral lines of the core frame that the
// enhancement covered, 0 when none was used. 0, or 3, 11, 12, 13 on failure.
int32_t applySbr(CSbrDecoder* decoder, const CSbrPayloadList& list1, const CSbrPayloadList& list2, float* pcm,
                 int32_t channels, int32_t enhancedBandwidth, bool enhancementUsedBefore, bool psPermitted);
