// The message processor's state record: the core's 852-byte INIT image, the service
// information and the schedule block count, from which the requests are built. The image
// is a message body in host order, written and read field by field at these offsets.
#pragma once

#include <cstdint>

namespace eexImage {

constexpr uint32_t size = 852;

// The four parts.
constexpr uint32_t core = 0, smx = 48, sis = 156, mps = 824;

// coreState.
constexpr uint32_t primaryCarrierCfg = core + 0;
constexpr uint32_t audioSamplesPerXfer = core + 4;
constexpr uint32_t audioStrobeLocked = core + 8;  // byte
constexpr uint32_t audioSamplesPerStrobe = core + 12;
constexpr uint32_t coreLogLevel = core + 16;
constexpr uint32_t alfnTime = core + 20;  // year, day of the year (1 = 1 January), hour, minute, second, extra
constexpr uint32_t gpsLocked = core + 44;  // byte
constexpr uint32_t coreStateSize = 48;

// smxState.
constexpr uint32_t smxActChan = smx + 0;  // 11 bytes
constexpr uint32_t smxCfg = smx + 12;     // 11 x {mpsSize, aasSize}
constexpr uint32_t bufferDelayInAlfn = smx + 100;
constexpr uint32_t smxLogLevel = smx + 104;
constexpr uint32_t smxChannels = 11;
constexpr uint32_t smxStateSize = 108;

// sisState. Its texts are NUL-terminated ISO-8859-1, one byte a character, as the station
// information carries them on air.
constexpr uint32_t countryCode = sis + 0;  // 4 bytes
constexpr uint32_t fccId = sis + 4;
constexpr uint32_t stnNameShortAppendInfo = sis + 8;
constexpr uint32_t stnNameShortName = sis + 12;  // 8 bytes
constexpr uint32_t unvStnNameShortAppendInfo = sis + 20;  // byte
constexpr uint32_t unvStnNameShortEncode = sis + 24;
constexpr uint32_t unvStnNameShortName = sis + 28;  // 16 bytes
constexpr uint32_t stnNameLong = sis + 44;          // 96 bytes
constexpr uint32_t sloganEnableStdUnv = sis + 140;  // byte
constexpr uint32_t sloganEncode = sis + 144;
constexpr uint32_t sloganName = sis + 148;  // 100 bytes
constexpr uint32_t stationMsgPriority = sis + 248;  // byte
constexpr uint32_t stationMsgEncode = sis + 252;
constexpr uint32_t stationMsgMsg = sis + 256;  // 196 bytes
constexpr uint32_t schedule = sis + 452;       // 16 x {noOfPlids, plid[0], plid[1]}
constexpr uint32_t sisLogLevel = sis + 644;
constexpr uint32_t sisFixedBytes = sis + 648;  // 14 bytes, written by the INIT request
constexpr uint32_t easBlocks = sis + 664;
constexpr uint32_t scheduleBlocksMax = 16;
constexpr uint32_t scheduleEntrySize = 12;
constexpr uint32_t sisStateSize = 668;

// mpsState.
constexpr uint32_t stationInfoProgType = mps + 0;
constexpr uint32_t stationInfoProcessingInfo = mps + 4;
constexpr uint32_t analogSrcCfg = mps + 8;
constexpr uint32_t decodeDigital = mps + 12;  // byte
constexpr uint32_t mpsCore = mps + 16;
constexpr uint32_t mpsEnh = mps + 20;
constexpr uint32_t mpsLogLevel = mps + 24;
constexpr uint32_t mpsStateSize = 28;

}  // namespace eexImage

// The body of the set-all-service-information request.
namespace eexServiceInfo {

constexpr uint32_t size = 432;
constexpr uint32_t mpsProgType = 0;
constexpr uint32_t mpsProcessingInfo = 4;
constexpr uint32_t noOfSpsAudioInfo = 8;
constexpr uint32_t audioRecords = 12;  // 8 x {progNum, progType, processingInfo, caLevel byte + 3}
constexpr uint32_t audioRecordSize = 16;
constexpr uint32_t audioRecordCount = 8;
constexpr uint32_t noOfDataInfo = audioRecords + audioRecordCount * audioRecordSize;  // 140
constexpr uint32_t dataRecords = noOfDataInfo + 4;  // 24 x {dataType, mimeType, caLevel byte + 3}
constexpr uint32_t dataRecordSize = 12;
constexpr uint32_t dataRecordCount = 24;
static_assert(dataRecords + dataRecordCount * dataRecordSize == size, "service information layout");

}  // namespace eexServiceInfo

struct eexStateData {
    alignas(4) uint8_t image[eexImage::size] = {};
    alignas(4) uint8_t serviceInfo[eexServiceInfo::size] = {};
    int32_t scheduleBlocks = 0;  // schedule blocks sent with the schedule: 8 or 16
};
static_assert(sizeof(eexStateData) == eexImage::size + eexServiceInfo::size + 4, "one contiguous record");
