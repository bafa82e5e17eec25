// Which configuration items fill which field of the message processor's state, and which
// requests carry them. Rows of numbered items repeat every idStep ids and fieldStep bytes.
#pragma once

#include <cstdint>

#include "radioCore/mpstx.h"
#include "radioCore/sistcm.h"
#include "radioCore/sistx.h"
#include "coreLink/eexStateData.h"

enum class stateDest : uint8_t {
    imageWord,     // a 32-bit word of the INIT image
    imageByte,     // the low byte of the value, into the image
    imageText,     // the item's text, NUL-terminated, bounded by the field
    serviceWord,   // a 32-bit word of the service information
    serviceByte,
    volume,        // the audio settings
    blend,
    bypass,        // handed to the interface board
    countryCode,   // the image's text field, traced
    callSign,      // the image's text field without blanks
    textEncoding,  // a station text's encoding: the image's word is 0 (8 bits) whatever the item holds
    schedule,      // a schedule item: validated first, its block normalised after
    basicSchedule,   // triggers: load the preset, then clear the item
    defaultSchedule,
};

struct stateItemRow {
    int32_t id;
    int32_t count;     // items in the row
    int32_t idStep;
    stateDest dest;
    uint32_t field;    // offset in the image or the service information
    uint32_t fieldStep;
    uint32_t size;     // text fields: bytes of the field
    uint32_t dirty[2]; // requests that carry the item, 0 for none
};

namespace stateItems {

using namespace eexImage;
namespace svc = eexServiceInfo;
constexpr uint32_t STATION_INFO = EEXPX_SIS_MSG_SET_STATION_INFO;
constexpr uint32_t ALL_SERVICE_INFO = EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO;
constexpr uint32_t MPS_SET_INFO = EEXPX_MPS_MSG_SET_INFO_ID;
constexpr uint32_t CHANMODE = EEXPX_MPS_MSG_CHANMODE_ID;
constexpr uint32_t SIS_STATE_UPDATE = EEXPX_SIS_MSG_ESTATE_UPDATE;

inline constexpr stateItemRow rows[] = {
    {3, 1, 1, stateDest::volume, 0, 0, 0, {0, 0}},
    {4, 1, 1, stateDest::blend, 0, 0, 0, {0, 0}},
    {10, 1, 1, stateDest::bypass, 0, 0, 0, {0, 0}},
    {75, 1, 1, stateDest::imageWord, coreLogLevel, 0, 0, {0, 0}},
    {77, 1, 1, stateDest::imageWord, primaryCarrierCfg, 0, 0, {0, 0}},
    {78, 1, 1, stateDest::imageWord, audioSamplesPerXfer, 0, 0, {0, 0}},
    {79, 1, 1, stateDest::imageByte, audioStrobeLocked, 0, 0, {0, 0}},
    {80, 1, 1, stateDest::imageWord, audioSamplesPerStrobe, 0, 0, {0, 0}},
    {81, 1, 1, stateDest::imageWord, mpsLogLevel, 0, 0, {0, 0}},
    {84, 1, 1, stateDest::imageWord, stationInfoProgType, 0, 0, {ALL_SERVICE_INFO, MPS_SET_INFO}},
    {85, 1, 1, stateDest::imageByte, decodeDigital, 0, 0, {0, 0}},
    {86, 1, 1, stateDest::imageWord, stationInfoProcessingInfo, 0, 0, {ALL_SERVICE_INFO, MPS_SET_INFO}},
    {89, 1, 1, stateDest::imageWord, analogSrcCfg, 0, 0, {0, 0}},
    {90, 11, 3, stateDest::imageByte, smxActChan, 1, 0, {0, 0}},
    {91, 11, 3, stateDest::imageWord, smxCfg, 8, 0, {0, 0}},
    {92, 11, 3, stateDest::imageWord, smxCfg + 4, 8, 0, {0, 0}},
    {123, 1, 1, stateDest::imageWord, smxLogLevel, 0, 0, {0, 0}},
    {124, 1, 1, stateDest::imageWord, bufferDelayInAlfn, 0, 0, {0, 0}},
    {133, 1, 1, stateDest::countryCode, countryCode, 0, 3, {STATION_INFO, 0}},
    {134, 1, 1, stateDest::imageWord, fccId, 0, 0, {STATION_INFO, 0}},
    {135, 1, 1, stateDest::callSign, stnNameShortName, 0, 8, {STATION_INFO, 0}},
    {136, 1, 1, stateDest::imageWord, stnNameShortAppendInfo, 0, 0, {STATION_INFO, 0}},
    {137, 1, 1, stateDest::imageText, unvStnNameShortName, 0, 16, {STATION_INFO, 0}},
    {138, 1, 1, stateDest::textEncoding, unvStnNameShortEncode, 0, 0, {STATION_INFO, 0}},
    {139, 1, 1, stateDest::imageByte, unvStnNameShortAppendInfo, 0, 0, {STATION_INFO, 0}},
    {140, 1, 1, stateDest::imageText, stnNameLong, 0, 96, {STATION_INFO, 0}},
    {141, 1, 1, stateDest::imageText, sloganName, 0, 100, {STATION_INFO, 0}},
    {142, 1, 1, stateDest::textEncoding, sloganEncode, 0, 0, {STATION_INFO, 0}},
    {143, 1, 1, stateDest::imageByte, sloganEnableStdUnv, 0, 0, {STATION_INFO, 0}},
    {144, 1, 1, stateDest::imageText, stationMsgMsg, 0, 196, {STATION_INFO, 0}},
    {145, 1, 1, stateDest::imageByte, stationMsgPriority, 0, 0, {STATION_INFO, 0}},
    {146, 1, 1, stateDest::textEncoding, stationMsgEncode, 0, 0, {STATION_INFO, 0}},
    {150, 48, 1, stateDest::schedule, schedule, 4, 0, {0, 0}},
    {198, 1, 1, stateDest::imageWord, sisLogLevel, 0, 0, {STATION_INFO, 0}},
    {199, 1, 1, stateDest::serviceWord, svc::mpsProgType, 0, 0, {MPS_SET_INFO, 0}},
    {200, 1, 1, stateDest::serviceWord, svc::mpsProcessingInfo, 0, 0, {MPS_SET_INFO, 0}},
    {201, 1, 1, stateDest::serviceWord, svc::noOfSpsAudioInfo, 0, 0, {ALL_SERVICE_INFO, 0}},
    {202, 8, 4, stateDest::serviceWord, svc::audioRecords, 16, 0, {ALL_SERVICE_INFO, 0}},
    {203, 8, 4, stateDest::serviceWord, svc::audioRecords + 4, 16, 0, {ALL_SERVICE_INFO, 0}},
    {204, 8, 4, stateDest::serviceWord, svc::audioRecords + 8, 16, 0, {ALL_SERVICE_INFO, 0}},
    {205, 8, 4, stateDest::serviceByte, svc::audioRecords + 12, 16, 0, {ALL_SERVICE_INFO, 0}},
    {234, 1, 1, stateDest::serviceWord, svc::noOfDataInfo, 0, 0, {ALL_SERVICE_INFO, 0}},
    {235, 24, 3, stateDest::serviceWord, svc::dataRecords, 12, 0, {ALL_SERVICE_INFO, 0}},
    {236, 24, 3, stateDest::serviceWord, svc::dataRecords + 4, 12, 0, {ALL_SERVICE_INFO, 0}},
    {237, 24, 3, stateDest::serviceByte, svc::dataRecords + 8, 12, 0, {ALL_SERVICE_INFO, 0}},
    {307, 1, 1, stateDest::imageWord, mpsEnh, 0, 0, {CHANMODE, 0}},
    {308, 1, 1, stateDest::imageWord, mpsCore, 0, 0, {CHANMODE, 0}},
    {310, 1, 1, stateDest::basicSchedule, 0, 0, 0, {0, 0}},
    {311, 1, 1, stateDest::defaultSchedule, 0, 0, 0, {0, 0}},
    {317, 1, 1, stateDest::imageWord, easBlocks, 0, 0, {SIS_STATE_UPDATE, 0}},
};

}  // namespace stateItems
