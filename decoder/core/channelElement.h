// The channel elements of both streams: a single channel or a channel pair read with its
// ICS information, then finished into spectra ready for synthesis: dequantised, the
// enhancement added line by line, stereo processing and TNS.
#pragma once

#include "decoder/core/bitField.h"
#include "decoder/core/bitSource.h"
#include "decoder/interface/decoderFormat.h"
#include "decoder/core/icsInfo.h"
#include "decoder/interface/streamStorage.h"

#include <cstdint>

class CChannelElement {
public:
    // streamIndex 0 reads the core stream, 1 the enhancement.
    CChannelElement(CBitSource& bits, CIcsInfo& info, int32_t index) : source(bits), ics(info), streamIndex(index) {}
    CChannelElement(const CChannelElement&) = delete;
    CChannelElement& operator=(const CChannelElement&) = delete;
    virtual ~CChannelElement() = default;

    // Reads the ICS information and every channel stream of the element.
    void decode(const DecoderFormat& format);
    // streams holds the core's spectra on entry to an enhancement element, and this
    // element's on return. enhancementPresent: the enhancement follows the core this frame;
    // monoCoreStereo: this is a stereo enhancement over a mono core.
    virtual void finish(bool enhancementPresent, CChannelStream* streams[2], bool monoCoreStereo) = 0;
    virtual int32_t channelCount() const = 0;

    CChannelStream& stream(int32_t channel) const { return *storageOf(channel).stream(); }

protected:
    virtual CStreamStorage& storageOf(int32_t channel) const = 0;
    bool isEnhancement() const { return streamIndex == 1; }

    CBitSource& source;
    CIcsInfo& ics;
    CBitField globalGain{8};
    int32_t streamIndex;
};

class CSingleChannelElement final : public CChannelElement {
public:
    using CChannelElement::CChannelElement;
    void finish(bool enhancementPresent, CChannelStream* streams[2], bool monoCoreStereo) override;
    int32_t channelCount() const override { return 1; }

private:
    CStreamStorage& storageOf(int32_t) const override { return streamStorage; }
    mutable CStreamStorage streamStorage;
};

class CChannelPairElement final : public CChannelElement {
public:
    using CChannelElement::CChannelElement;
    void finish(bool enhancementPresent, CChannelStream* streams[2], bool monoCoreStereo) override;
    int32_t channelCount() const override { return 2; }

private:
    CStreamStorage& storageOf(int32_t channel) const override { return streamStorage[channel]; }
    // Lines l0 + l1 and l0 - l1 in the bands whose mid/side bit is set.
    void midSide();
    // Mid from the core plus the first channel, side from the second, in the bands whose
    // mid/side bit is set; the rest keep the enhancement as decoded.
    void monoCoreStereo(const CChannelStream& core);
    mutable CStreamStorage streamStorage[2];
};
