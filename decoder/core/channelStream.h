// One channel of one frame: section data, scalefactors, quantised spectrum, the dequantised
// spectrum and its synthesis into time samples. The long kind serves the window sequences
// with one long window, the short kind the eight short windows; both hold their lines in the
// flat layout of 1024 values, window w of eight at 128 w.
#pragma once

#include "decoder/core/aacException.h"
#include "decoder/core/bitField.h"
#include "decoder/core/bitSource.h"
#include "decoder/core/icsInfo.h"
#include "decoder/core/tnsRecord.h"

#include <cstdint>

// Pulse data: never set by this syntax, so applying it does nothing.
struct CPulseData {
    struct EInconsistent : CAacException {
        EInconsistent() : CAacException{4105, "Pulse data is inconsistent"} {}
    };

    CBitField present{1};
    CBitField count{2};  // pulses = count + 1
    CBitField startBand{6};
    CBitField offset[4] = {CBitField(5), CBitField(5), CBitField(5), CBitField(5)};
    CBitField amplitude[4] = {CBitField(4), CBitField(4), CBitField(4), CBitField(4)};

    // Moves the quantised values of a long window away from zero by the pulse amplitudes.
    void apply(const int16_t* longOffsets, int32_t* quantised) const;
};

class CChannelStream {
public:
    struct EInvalidHuffmanCodebook : CAacException {
        EInvalidHuffmanCodebook() : CAacException{4103, "Invalid Huffman Codebook"} {}
    };
    struct EInvalidSectionData : CAacException {
        EInvalidSectionData() : CAacException{4114, "Invalid Section Data"} {}
    };
    struct EInvalidSpectralData : CAacException {
        EInvalidSpectralData() : CAacException{4115, "Invalid Spectral Data"} {}
    };

    static constexpr int32_t LINES = 1024;
    static constexpr int32_t SHORT_LINES = 128;
    // A stored scale of this value (a scalefactor of 0) silences its band.
    static constexpr int32_t SILENT_SCALE = -100;

    CChannelStream(const CChannelStream&) = delete;
    CChannelStream& operator=(const CChannelStream&) = delete;
    virtual ~CChannelStream() = default;

    virtual bool isShort() const = 0;
    virtual void inverseQuantise() = 0;
    // Windows, overlap-adds into output[i * stride] for 1024 samples and keeps the second
    // half in overlap (1024 values). The spectrum is consumed.
    virtual void synthesise(float* overlap, float* output, int32_t stride) = 0;
    // Lines 128 w .. 128 w + 127 of the flat layout (the whole spectrum from w = 0 on for
    // the long kind).
    virtual float* spectrum(int32_t window) = 0;
    const float* spectrum(int32_t window) const { return const_cast<CChannelStream*>(this)->spectrum(window); }
    // Codebook and stored scale per band of a window group.
    virtual int32_t* codebooks(int32_t group) = 0;
    virtual int32_t* scalefactors(int32_t group) = 0;
    // Quantised values of a window (the whole long window for 0).
    virtual int32_t* quantised(int32_t window) = 0;

    void readSectionData(CBitSource& source);
    void readScalefactors(CBitSource& source, int32_t globalGain);
    void readSpectralData(CBitSource& source);

    // TNS with the stream's own record over its own bands.
    void applyOwnTns();
    // TNS with the record of that ICS's channel, over the bands of its core information and
    // with maxSfb as the band limit.
    void applyTnsFrom(CIcsInfo& from, int32_t channel, int32_t maxSfb);

    // Every line becomes the mean of this stream's and the other's.
    void averageWith(const CChannelStream& other);
    void copyFrom(const CChannelStream& other);
    // Adds the other's lines when both are of the same kind.
    void addLines(const CChannelStream& other);

    CIcsInfo& ics;
    CPulseData pulse;
    TnsRecord& ownTns;
    const float* longWindow;
    const float* shortWindow;
    int32_t sectLenBits;

protected:
    CChannelStream(CIcsInfo& info, int32_t channel, int32_t sectionLengthBits);
    // The scale 2^(s/4), and |q|^(4/3) with the sign of q.
    static float gainOf(int32_t scale);
    static float inverseQuantiseValue(int32_t q);
    // The line of quantised value q at the band's gain (0 for a silenced band).
    static float scaled(int32_t q, float gain);
};

class CLongChannelStream final : public CChannelStream {
public:
    CLongChannelStream(CIcsInfo& info, int32_t channel) : CChannelStream(info, channel, 5) {}
    bool isShort() const override { return false; }
    void inverseQuantise() override;
    void synthesise(float* overlap, float* output, int32_t stride) override;
    float* spectrum(int32_t window) override { return work + SHORT_LINES * window; }
    int32_t* codebooks(int32_t) override { return codebook; }
    int32_t* scalefactors(int32_t) override { return scale; }
    int32_t* quantised(int32_t) override { return values; }

private:
    int32_t codebook[ICS_MAX_BANDS] = {};
    int32_t scale[ICS_MAX_BANDS] = {};
    int32_t values[LINES] = {};
    float work[2 * LINES] = {};  // the spectrum, then the transform output
};

class CShortChannelStream final : public CChannelStream {
public:
    CShortChannelStream(CIcsInfo& info, int32_t channel) : CChannelStream(info, channel, 3) {}
    bool isShort() const override { return true; }
    void inverseQuantise() override;
    void synthesise(float* overlap, float* output, int32_t stride) override;
    float* spectrum(int32_t window) override { return work[window]; }
    int32_t* codebooks(int32_t group) override { return codebook[group]; }
    int32_t* scalefactors(int32_t group) override { return scale[group]; }
    int32_t* quantised(int32_t window) override { return values[window]; }

private:
    static constexpr int32_t BANDS = 16;
    int32_t codebook[ICS_MAX_GROUPS][BANDS] = {};
    int32_t scale[ICS_MAX_GROUPS][BANDS] = {};
    int32_t values[8][SHORT_LINES] = {};
    // Per window its 128 lines, then room for its 256 transform samples.
    float work[8][2 * SHORT_LINES] = {};
};
