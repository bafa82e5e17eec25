// The ADTS and ADIF headers.
#include "encoder/bitstream/adtsHeader.h"

#include "codecTables/aacBands.h"
#include "encoder/base/sbrStageAlloc.h"
#include "encoder/quant/quantOut.h"
#include "encoder/interface/tuningTables.h"

#include <initializer_list>

namespace {

// Writes the ADTS and ADIF headers field by field into the bit buffer. For ADTS, the init fills
// the fields that stay constant and builds the check word's table if asked; each frame's write
// then derives length and fullness, stores them in the same header record and emits the fields in
// stream order. The ADIF header needs no such record and is written in one call. A helper masks
// each value to its field width, which must be below 32, so that a negative or too large value
// cannot disturb the fields before it.
void writeField(bitBuf* buffer, int32_t value, int32_t bits) {
    bitBufWriteBits(buffer, static_cast<uint32_t>(value) & ((1u << bits) - 1u), bits);
}

}  // namespace

int32_t adtsHeaderInit(adtsHeader* header, int32_t sampleRate, const ruqcEncLayout& layout, int32_t profile,
                       int32_t adtsFlag, int32_t crcFlag, int32_t privateBit, int32_t originalCopy, int32_t home,
                       uint32_t crcParameters, std::unique_ptr<adtsCrcTable>* crcTable) {
    // Without ADTS the header record is left untouched, so its active field is not cleared here.
    if (!adtsFlag) {
        crcTable->reset();
        return 0;
    }
    const int32_t rateIndex = aacRateIndexAtOrBelow(sampleRate);
    // This return comes before the record is cleared, so an unsupported rate leaves the old header
    // and table in place.
    if (rateIndex < 0) return 1;
    *header = adtsHeader{};
    header->active = 1;
    header->syncword = 0xFFF;
    header->id = 1;
    header->layer = 0;
    header->protectionAbsent = crcFlag ? 0 : 1;
    header->profile = profile;
    header->samplingFrequencyIndex = rateIndex;
    header->privateBit = privateBit;
    header->channelConfiguration = ruqcEncModeChannels(layout.channelMode);
    header->originalCopy = originalCopy;
    header->home = home;
    if (crcFlag) {
        *crcTable = zeroedRecord<adtsCrcTable>();
        // When memory is short the header is already filled and active, so the caller has to act
        // on the result.
        if (!*crcTable) return 1;
        // The word is split in halves: 0x8005FFFF gives generator 0x8005 and initial value 0xFFFF.
        adtsCrcTableInit(static_cast<uint16_t>(crcParameters >> 16), static_cast<uint16_t>(crcParameters),
                         crcTable->get());
    }
    return 0;
}

int32_t adtsHeaderBits(const adtsHeader* header) { return header->protectionAbsent ? 56 : 72; }

void adtsHeaderWrite(adtsHeader* header, const quantOut& stream, bitBuf* buffer, int32_t channels,
                     int32_t reservoirBits, adtsCrcRegions* regions) {
    // The alignment bits have to make this total a multiple of 8, or the division drops the
    // remainder: 2900 + 0 + 4 + 56 = 2960 bits gives 370 bytes.
    const int32_t totalBits = stream.bitsInFrame + stream.fillBits + stream.alignBits + adtsHeaderBits(header);
    header->frameLength = totalBits / 8;
    // Bits left in the reservoir per channel, in units of 32 bits rounded up: with 5000 reservoir
    // bits, a total of 2960 and two channels, 1020 bits give 32. A channel count of zero or less
    // is taken as 1.
    header->bufferFullness = ((reservoirBits - totalBits) / (channels > 0 ? channels : 1) + 31) / 32;
    const bool crc = header->protectionAbsent == 0 && regions != nullptr;
    // Opened before the first field and closed after the last, so the region spans the 56 bits
    // written here. The 16 further bits that adtsHeaderBits counts are the place of the check
    // word, which adtsCrcApply stores in bytes 7 and 8.
    const int32_t region = crc ? adtsCrcRegionBegin(regions, buffer, ADTS_CRC_REGION_HEADER) : -1;
    writeField(buffer, header->syncword, 12);
    writeField(buffer, header->id, 1);
    writeField(buffer, header->layer, 2);
    writeField(buffer, header->protectionAbsent, 1);
    writeField(buffer, header->profile, 2);
    writeField(buffer, header->samplingFrequencyIndex, 4);
    writeField(buffer, header->privateBit, 1);
    writeField(buffer, header->channelConfiguration, 3);
    writeField(buffer, header->originalCopy, 1);
    writeField(buffer, header->home, 1);
    writeField(buffer, header->copyrightIdBit, 1);
    writeField(buffer, header->copyrightIdStart, 1);
    writeField(buffer, header->frameLength, 13);
    writeField(buffer, header->bufferFullness, 11);
    writeField(buffer, header->rawDataBlocks, 2);
    if (crc) adtsCrcRegionEnd(regions, buffer, region);
}

int32_t adifHeaderWrite(int32_t sampleRate, const ruqcEncLayout& layout, int32_t bitRate, int32_t elementTag,
                        int32_t objectType, int32_t originalCopy, int32_t home, bitBuf* buffer) {
    const int32_t rateIndex = aacRateIndexAtOrBelow(sampleRate);
    if (rateIndex < 0) return 1;
    int32_t frontElements = 0;
    int32_t frontIsPair = 0;
    // Modes 2 and 3 give one pair element, mode 5 two single elements. Other modes return before a
    // bit is written, so a refused call leaves the buffer as it was.
    switch (layout.channelMode) {
        case 1: frontElements = 1; break;
        case 2:
        case 3: frontElements = 1; frontIsPair = 1; break;
        case 5: frontElements = 2; break;
        default: return 1;
    }
    // Padding is measured from here, because the header need not start at bit 0 of the count.
    const int32_t start = bitBufGetBitCount(buffer);
    for (const char c : {'A', 'D', 'I', 'F'}) writeField(buffer, c, 8);
    writeField(buffer, 0, 1);  // copyright_id_present
    writeField(buffer, originalCopy ? 1 : 0, 1);
    writeField(buffer, home ? 1 : 0, 1);
    writeField(buffer, 0, 1);  // bitstream_type: constant rate
    writeField(buffer, bitRate, 23);
    writeField(buffer, 0, 4);   // num_program_config_elements: one follows
    writeField(buffer, 0, 20);  // adif_buffer_fullness

    writeField(buffer, elementTag, 4);
    writeField(buffer, objectType, 2);
    writeField(buffer, rateIndex, 4);
    writeField(buffer, frontElements, 4);
    writeField(buffer, 0, 4);  // num_side_channel_elements
    writeField(buffer, 0, 4);  // num_back_channel_elements
    writeField(buffer, 0, 2);  // num_lfe_channel_elements
    writeField(buffer, 0, 3);  // num_assoc_data_elements
    writeField(buffer, 0, 4);  // num_valid_cc_elements
    writeField(buffer, 0, 3);  // mono, stereo and matrix mixdown flags
    for (int32_t e = 0; e < frontElements; ++e) {
        writeField(buffer, frontIsPair, 1);
        writeField(buffer, layout.element[e].instanceTag, 4);
    }
    // For mode 1 the header has 83 + 34 + 5 = 122 bits so far, so 6 zero bits follow. The outer
    // remainder turns a pad of 8 into 0 when the header is already aligned.
    const int32_t used = bitBufGetBitCount(buffer) - start;
    writeField(buffer, 0, (8 - used % 8) % 8);
    writeField(buffer, 1, 8);  // comment_field_bytes
    writeField(buffer, 0, 8);
    return 0;
}

void adtsHeaderFree(std::unique_ptr<adtsCrcTable>* crcTable) { crcTable->reset(); }
