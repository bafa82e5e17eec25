// The transport headers in front of a core stream: the ADTS header of every frame (with
// the set-up of its check word) and the ADIF header with its program configuration element
// at the start of a stream.
#pragma once

#include "encoder/bitstream/adtsCrc.h"
#include "encoder/bitstream/bitBuf.h"
#include "encoder/interface/ruqcEncLayout.h"

#include <cstdint>
#include <memory>

struct quantOut;

struct adtsHeader {
    int32_t active;  // 1 when the stream uses ADTS
    int32_t syncword;
    int32_t id;
    int32_t layer;
    int32_t protectionAbsent;  // 0 with the check word
    int32_t profile;
    int32_t samplingFrequencyIndex;
    int32_t privateBit;
    int32_t channelConfiguration;
    int32_t originalCopy;
    int32_t home;
    int32_t copyrightIdBit;
    int32_t copyrightIdStart;
    int32_t frameLength;     // bytes of the whole frame, header included
    int32_t bufferFullness;
    int32_t rawDataBlocks;
};

// The CRC parameters as one word: generator in the upper 16 bits, initial value below.
constexpr uint32_t ADTS_CRC_PARAMETERS = 0x8005FFFFu;

// With adtsFlag fills the header for the rate and the layout's channel mode (1 when the
// rate has no index) and, with crcFlag, builds the check word's table into *crcTable;
// without adtsFlag only releases *crcTable. 0 otherwise.
int32_t adtsHeaderInit(adtsHeader* header, int32_t sampleRate, const ruqcEncLayout& layout, int32_t profile,
                       int32_t adtsFlag, int32_t crcFlag, int32_t privateBit, int32_t originalCopy, int32_t home,
                       uint32_t crcParameters, std::unique_ptr<adtsCrcTable>* crcTable);

// 56 without the check word, 72 with it.
int32_t adtsHeaderBits(const adtsHeader* header);

// Writes the header of the current frame, its length and fullness taken from the stream's
// frame bits, fill and alignment; with the check word the header is a region of regions.
void adtsHeaderWrite(adtsHeader* header, const quantOut& stream, bitBuf* buffer, int32_t channels,
                     int32_t reservoirBits, adtsCrcRegions* regions);

// Writes the ADIF header once: 0, or 1 for a rate without index or a channel mode that
// has no program configuration.
int32_t adifHeaderWrite(int32_t sampleRate, const ruqcEncLayout& layout, int32_t bitRate, int32_t elementTag,
                        int32_t objectType, int32_t originalCopy, int32_t home, bitBuf* buffer);

void adtsHeaderFree(std::unique_ptr<adtsCrcTable>* crcTable);
