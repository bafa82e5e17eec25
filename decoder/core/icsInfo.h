// The side information of one channel element: window sequence, band limit, grouping, the
// mid/side mask and the TNS data of its channels. The core stream's element reads all of it;
// the enhancement's inherits the window sequence and grouping from the core.
#pragma once

#include "decoder/core/aacException.h"
#include "decoder/core/bitField.h"
#include "decoder/core/bitSource.h"
#include "decoder/interface/decoderFormat.h"
#include "decoder/core/tnsRecord.h"

#include <cstdint>

constexpr int32_t ICS_MAX_GROUPS = 8;
constexpr int32_t ICS_MAX_BANDS = 64;

struct MsMask {
    CBitField msMaskPresent{2};
    uint8_t msUsed[ICS_MAX_GROUPS][ICS_MAX_BANDS] = {};
};

class CIcsInfo {
public:
    struct EInvalidSamplingFrequency : CAacException {
        EInvalidSamplingFrequency() : CAacException{4107, "Invalid Sampling Frequency Indicated"} {}
    };
    struct EInvalidFrame : CAacException {
        EInvalidFrame() : CAacException{4108, "Invalid Frame Data Encountered"} {}
    };

    // Window sequences.
    static constexpr int32_t ONLY_LONG = 0;
    static constexpr int32_t LONG_START = 1;
    static constexpr int32_t EIGHT_SHORT = 2;
    static constexpr int32_t LONG_STOP = 3;

    CIcsInfo() = default;
    CIcsInfo(const CIcsInfo&) = delete;
    CIcsInfo& operator=(const CIcsInfo&) = delete;
    virtual ~CIcsInfo() = default;

    virtual void read(CBitSource& source, const DecoderFormat& format) = 0;
    // The ICS that holds the core's window sequence, bands and TNS data.
    virtual const CIcsInfo& coreInfo() const = 0;
    virtual TnsRecord& tnsData(int32_t channel) = 0;
    virtual MsMask& msData() = 0;

    void resetFromFormat(const DecoderFormat& format);
    // Takes the core's window sequence, band limit, grouping and rate; not its mid/side or TNS data.
    void copyFrom(const CIcsInfo& core);

    bool isLong() const { return windowSequence.value != EIGHT_SHORT; }
    int32_t windowCount() const { return isLong() ? 1 : 8; }
    // Offsets of the current window kind, numSwb + 1 entries.
    const int16_t* bandOffsets() const;
    // First spectral line of the band; short offsets times 8 for eight short windows.
    int32_t bandLine(int32_t band) const;
    int32_t tnsMaxBands() const;
    // Band offsets and count of either window kind at the current rate.
    const int16_t* bandOffsetsOf(bool longWindow) const;
    int32_t bandCountOf(bool longWindow) const;

    static int32_t rateOfIndex(int32_t index);
    // Throws EInvalidSamplingFrequency for a rate that is not in the table.
    static int32_t indexOfRate(int32_t rate);

    bool valid = false;
    CBitField extensionFlag{1};
    CBitField reservedBit{1};
    CBitField windowSequence{2};
    CBitField maxSfb{6};
    CBitField grouping{7};
    MsMask msMask;
    TnsRecord tns[2];
    int32_t numSwb = 0;
    int32_t samplingFrequencyIndex = 7;
    int32_t profile = 3;
    int32_t numWindowGroups = 1;
    int32_t windowGroupLength[ICS_MAX_GROUPS] = {1};

protected:
    // Extension flag and the bytes it announces.
    void readExtension(CBitSource& source);
    // maxSfb in 6 bits, or 4 for eight short windows, checked against the bands.
    void readMaxSfb(CBitSource& source);
    // numSwb of the current window kind; throws for a rate row without bands.
    void setBandCount();
    void readMsMask(CBitSource& source, int32_t startBand);
};

class CCoreIcsInfo final : public CIcsInfo {
public:
    void read(CBitSource& source, const DecoderFormat& format) override;
    const CIcsInfo& coreInfo() const override { return *this; }
    TnsRecord& tnsData(int32_t channel) override { return tns[channel]; }
    MsMask& msData() override { return msMask; }
};

// Slots 1 to 3 answer with the core's records; the enhancement's own tns and msMask are
// used by its channel streams and elements directly.
class CEnhIcsInfo final : public CIcsInfo {
public:
    explicit CEnhIcsInfo(CCoreIcsInfo& core) : coreRef(core) {}
    // Takes the core's values first, then reads the enhancement's own fields.
    void read(CBitSource& source, const DecoderFormat& format) override;
    const CIcsInfo& coreInfo() const override { return coreRef; }
    TnsRecord& tnsData(int32_t channel) override { return coreRef.tns[channel]; }
    MsMask& msData() override { return coreRef.msMask; }

private:
    CCoreIcsInfo& coreRef;
};
