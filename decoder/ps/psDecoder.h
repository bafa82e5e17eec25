// The parametric stereo decoder of a mono stream: reads the ICC and IID parameters behind
// SBR extension id 0, turns their indices into values, and builds the second channel in the
// QMF domain from the first by a decorrelated copy and a level balance.
#pragma once

#include "decoder/ps/psDecoderTables.h"
#include "decoder/sbr/sbrErrorRecord.h"
#include "decoder/sbr/sbrParser.h"

#include <complex>
#include <cstdint>
#include <memory>

// Parsed data of one frame: a single envelope over the whole frame.
struct PsFrameData {
    int32_t mode = 0;  // ICC present x 2 + IID present
    int32_t iccInTime = 0;
    int32_t iidInTime = 0;
    int32_t iccDelta[PS_ICC_BANDS] = {};
    int32_t iidDelta[PS_IID_BANDS] = {};
};

// Rows of complex samples in one zeroed block, row r at r x columns; the block goes with
// its owner.
struct PsRows {
    std::unique_ptr<std::complex<float>[]> samples;
    int32_t columns = 0;

    std::complex<float>* row(int32_t r) const { return samples.get() + r * columns; }
};

class PsDecoder;

// Makes a decoder with its lines, ring and detectors zeroed. Null on success; the error
// record when an allocation fails or the layout is not the 64 bands x 32 slots that the
// parameter bands and the interpolation are laid out for. out is empty on failure.
const SbrErrorRecord* createPsDecoder(std::unique_ptr<PsDecoder>& out, int32_t outputRate, int32_t qmfBands,
                                      int32_t slots);
// Frees the decoder with its lines and ring; an empty one is ignored.
void freePsDecoder(std::unique_ptr<PsDecoder>& decoder);

class PsDecoder final : public PsDataReader {
public:
    static constexpr int32_t QMF_BANDS = 64;
    static constexpr int32_t SLOTS = 32;

    void readPsData(CSbrBitReader& reader, int32_t bits) override;
    // Turns the frame's differences into indices and values; once per frame after the SBR data.
    void decodePsParameters();
    // Rows 0..31 of both channels, 64 bands each: channel 1 is built from channel 0, then
    // both are balanced.
    void applyPs(float* const* re0, float* const* im0, float* const* re1, float* const* im1);
    // The two steps of applyPs: the decorrelated copy mixed by the ICC values, then the level
    // balance by the IID values.
    void psDecorrelate(float* const* re0, float* const* im0, float* const* re1, float* const* im1);
    void psPan(float* const* re0, float* const* im0, float* const* re1, float* const* im1);

    const PsFrameData& frameData() const { return data; }
    const int32_t* iccIndex() const { return prevIcc; }
    const int32_t* iidIndex() const { return prevIid; }
    const float* iccValue() const { return iccCur; }
    const float* iidValue() const { return iidCur; }

private:
    using cplx = std::complex<float>;
    static constexpr int32_t LINKS = 3;

    friend const SbrErrorRecord* createPsDecoder(std::unique_ptr<PsDecoder>&, int32_t, int32_t, int32_t);
    explicit PsDecoder(int32_t outputRate);

    PsFrameData data;
    int32_t prevIcc[PS_ICC_BANDS] = {};
    int32_t prevIid[PS_IID_BANDS] = {};
    float iccCur[PS_ICC_BANDS] = {};
    float iidCur[PS_IID_BANDS] = {};
    float iccPrev[PS_ICC_BANDS] = {};
    float iidPrev[PS_IID_BANDS] = {};

    PsRows fractionalLine;  // 1 x bands: the previous slot of each band
    PsRows linkLine[LINKS];  // d_m slots x bands
    int32_t linkIndex[LINKS] = {};
    PsRows ring;  // ringSlots x bands
    int32_t ringSlots = 1;
    int32_t ringPosition = 0;
    float peak[QMF_BANDS] = {};
    float smoothPower[QMF_BANDS] = {};
    float smoothPeakDiff[QMF_BANDS] = {};
    float peakDecay = 0.0f;
};
