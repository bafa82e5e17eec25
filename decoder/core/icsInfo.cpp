// Reading the ICS information of both streams and the band layout it selects.
#include "decoder/core/icsInfo.h"

#include "codecTables/aacBands.h"
#include "decoder/core/tnsDecoder.h"

namespace {

// Reads the side information that the channel streams depend on and looks up the band layout for
// the current rate and window kind. The core's read takes the window sequence first, because it
// decides the width of maxSfb, the band table and whether grouping follows; the mid/side mask and
// TNS data then rely on those results. The enhancement's read starts from a copy of the core's
// values and replaces the band limit. Band lookups pass through the row check here, which throws
// for an index outside the table or a row without long bands.
const aacRateRow& rowOf(int32_t index) {
    if (index < 0 || index >= AAC_RATE_ROWS || aacRateTable[index].numSwbLong == 0)
        throw CIcsInfo::EInvalidSamplingFrequency();
    return aacRateTable[index];
}

}  // namespace

void CIcsInfo::resetFromFormat(const DecoderFormat& format) {
    // Stays false until a read has run to its end or copyFrom takes over a valid core.
    valid = false;
    numSwb = 0;
    samplingFrequencyIndex = format.samplingFrequencyIndex;
    profile = format.profile;
}

void CIcsInfo::copyFrom(const CIcsInfo& core) {
    valid = core.valid;
    windowSequence = core.windowSequence;
    maxSfb = core.maxSfb;
    grouping = core.grouping;
    numSwb = core.numSwb;
    samplingFrequencyIndex = core.samplingFrequencyIndex;
    profile = core.profile;
    numWindowGroups = core.numWindowGroups;
    for (int32_t g = 0; g < ICS_MAX_GROUPS; ++g) windowGroupLength[g] = core.windowGroupLength[g];
}

const int16_t* CIcsInfo::bandOffsetsOf(bool longWindow) const {
    const aacRateRow& row = rowOf(samplingFrequencyIndex);
    return longWindow ? row.swbOffsetLong : row.swbOffsetShort;
}

int32_t CIcsInfo::bandCountOf(bool longWindow) const {
    const aacRateRow& row = rowOf(samplingFrequencyIndex);
    return longWindow ? row.numSwbLong : row.numSwbShort;
}

const int16_t* CIcsInfo::bandOffsets() const { return bandOffsetsOf(isLong()); }

int32_t CIcsInfo::bandLine(int32_t band) const { return bandOffsets()[band] * (isLong() ? 1 : 8); }

int32_t CIcsInfo::tnsMaxBands() const {
    const aacRateRow& row = rowOf(samplingFrequencyIndex);
    // Profile 2 has its own pair of TNS limits; other profiles share the second pair.
    if (profile == 2) return isLong() ? row.tnsMaxBandsLongSsr : row.tnsMaxBandsShortSsr;
    return isLong() ? row.tnsMaxBandsLong : row.tnsMaxBandsShort;
}

int32_t CIcsInfo::rateOfIndex(int32_t index) {
    // An index outside the table gives 0 instead of throwing, unlike the band lookups.
    return index >= 0 && index < AAC_RATE_ROWS ? aacRateTable[index].sampleRate : 0;
}

int32_t CIcsInfo::indexOfRate(int32_t rate) {
    for (int32_t i = 0; i < AAC_RATE_ROWS; ++i)
        if (aacRateTable[i].sampleRate == rate) return i;
    throw EInvalidSamplingFrequency();
}

void CIcsInfo::readExtension(CBitSource& source) {
    extensionFlag.read(source);
    if (extensionFlag.value == 0) return;
    int32_t count = static_cast<int32_t>(source.readBits(4));
    // Counts up to 14 fit in 4 bits; 15 adds a 9-bit number, so at most 526 bytes are read and
    // dropped.
    if (count == 15) count += static_cast<int32_t>(source.readBits(9));
    for (int32_t i = 0; i < count; ++i) source.readBits(8);
}

void CIcsInfo::setBandCount() { numSwb = bandCountOf(isLong()); }

void CIcsInfo::readMaxSfb(CBitSource& source) {
    // Must follow the window sequence and rate, which select the row and column that numSwb comes
    // from.
    setBandCount();
    maxSfb.read(source, isLong() ? 6 : 4);
    // A limit equal to numSwb is allowed, as the offset table has one entry more than there are
    // bands.
    if (maxSfb.value > numSwb) throw EInvalidFrame();
}

void CIcsInfo::readMsMask(CBitSource& source, int32_t startBand) {
    MsMask& ms = msMask;
    ms.msMaskPresent.read(source);
    const int32_t present = ms.msMaskPresent.value;
    // With 3 no flags are read and msUsed keeps its earlier contents.
    if (present == 3) return;
    for (int32_t g = 0; g < numWindowGroups; ++g) {
        uint8_t* row = ms.msUsed[g];
        for (int32_t b = 0; b < ICS_MAX_BANDS; ++b) {
            // Bands outside the range get 0 and consume no bits. Inside it, 1 reads a flag per
            // band, 2 sets the flags without reading and 0 clears them.
            if (b < startBand || b >= maxSfb.value)
                row[b] = 0;
            else
                row[b] = present == 1 ? static_cast<uint8_t>(source.readBits(1)) : static_cast<uint8_t>(present == 2);
        }
    }
}

void CCoreIcsInfo::read(CBitSource& source, const DecoderFormat& format) {
    readExtension(source);
    reservedBit.read(source);
    windowSequence.read(source);
    readMaxSfb(source);
    numWindowGroups = 1;
    windowGroupLength[0] = 1;
    if (!isLong()) {
        grouping.read(source);
        for (int32_t w = 1; w < 8; ++w) {
            // The top bit belongs to window 1, and a set bit joins a window to the one before.
            // Grouping 1100101 in binary gives the lengths 3, 1, 2 and 2.
            if (grouping.value & (1 << (7 - w))) {
                ++windowGroupLength[numWindowGroups - 1];
            } else {
                windowGroupLength[numWindowGroups] = 1;
                ++numWindowGroups;
            }
        }
    }
    // Clears lengths left from a frame with more groups.
    for (int32_t g = numWindowGroups; g < ICS_MAX_GROUPS; ++g) windowGroupLength[g] = 0;
    if (format.coreChannels == 2) readMsMask(source, 0);
    for (int32_t c = 0; c < format.coreChannels && c < 2; ++c) CTnsDecoder::read(tns[c], *this, source);
    valid = true;
}

void CEnhIcsInfo::read(CBitSource& source, const DecoderFormat& format) {
    // Has to come first: readMaxSfb needs the core's window sequence and rate, then overwrites the
    // copied band limit.
    copyFrom(coreRef);
    readExtension(source);
    readMaxSfb(source);
    // Over a stereo core the mask begins at the core's band limit: with limits 20 and 40, only
    // bands 20 to 39 can carry flags.
    if (format.enhancedChannels == 2) readMsMask(source, format.coreChannels == 1 ? 0 : coreRef.maxSfb.value);
    if (format.coreChannels == 1 && format.enhancedChannels == 2) {
        for (int32_t c = 0; c < 2; ++c) CTnsDecoder::read(tns[c], *this, source);
    } else {
        // Modes without TNS of their own: a record left from an earlier frame must not
        // filter this one, the core's data already does.
        for (TnsRecord& record : tns) record.tnsPresent.value = 0;
    }
    valid = true;
}
