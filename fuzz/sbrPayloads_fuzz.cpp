// Arbitrary bytes as the SBR payload of a stream, collected as the engine collects it and
// parsed for a single element or a pair, with or without an earlier header, with resets
// that succeed or fail and the parametric stereo decoder as the reader of id 0: the result
// stays among the documented ones, and what was parsed decodes without fault.
#include "decoder/core/bufferBitReader.h"
#include "decoder/ps/psDecoder.h"
#include "decoder/sbr/sbrDecoder.h"
#include "decoder/sbr/sbrEnvelopeDecoder.h"
#include "decoder/sbr/sbrPayloads.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class fuzzTarget final : public SbrPayloadTarget {
public:
    SbrFrameData& frameData(int32_t channel) override { return data[channel]; }
    int32_t& headerState(int32_t channel) override { return states[channel]; }
    bool resetChannel(int32_t) override { return (resetScript >>= 1) & 1u; }
    bool channelInitialised(int32_t) override { return true; }
    PsDataReader* psReader() override { return withPs ? ps.get() : nullptr; }
    bool stereoEnhancement() override { return enhancement; }

    SbrFrameData data[CHANNELS];
    int32_t states[CHANNELS] = {};
    uint32_t resetScript = 0;
    bool withPs = false;
    bool enhancement = false;
    std::unique_ptr<PsDecoder> ps;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t mode = data[0];
    auto target = std::make_unique<fuzzTarget>();
    if (createPsDecoder(target->ps, 44100, 64, 32)) std::abort();
    target->withPs = (mode & 0x04) != 0;
    target->enhancement = (mode & 0x08) != 0;
    target->resetScript = data[1] | 0x100u;
    for (int32_t ch = 0; ch < SbrPayloadTarget::CHANNELS; ++ch) {
        SbrFrameData& d = target->data[ch];
        d.highBands = data[2] % (SBR_HIGH_BANDS_MAX + 1);
        d.lowBands = (d.highBands + 1) / 2;
        d.lowHighOffset = 2 * d.lowBands - d.highBands;
        d.noiseBands = data[3] % (SBR_NOISE_BANDS_MAX + 1);
        d.invfBands = d.noiseBands;
        target->states[ch] = (mode & 0x02) ? SBR_HEADER_VALID : SBR_HEADER_NEVER;
    }
    auto stream = std::make_unique<CBufferBitReader>();
    int32_t remaining = static_cast<int32_t>(size - 4);
    stream->feed(data + 4, remaining, &remaining);
    auto list = std::make_unique<CSbrPayloadList>();
    list->init(stream.get(), 0);
    list->startFrame();
    list->setElementType((mode & 0x01) ? SBR_ELEMENT_CPE : SBR_ELEMENT_SCE);
    try {
        list->addSbrPayload(static_cast<int32_t>(stream->readBits(4)));
    } catch (const CAacException&) {
        return 0;
    }
    const int32_t result = parseSbrPayloads(*target, *list);
    if (result != SBR_PARSE_OK && result != SBR_PARSE_RESET_FAILED && result != SBR_PARSE_NO_CHANNEL) std::abort();
    if (result == SBR_PARSE_OK && target->states[0] == SBR_HEADER_VALID) {
        // Whatever was parsed is decoded, concealed or not, as the frame flow would.
        SbrPrevData previous[2] = {};
        const bool pair = (mode & 0x01) != 0;
        decodeSbrData(&target->data[0], &previous[0], pair ? &target->data[1] : nullptr, pair ? &previous[1] : nullptr);
        target->ps->decodePsParameters();
    }
    return 0;
}
