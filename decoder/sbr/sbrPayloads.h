// Parsing the SBR payloads of one stream and frame into the channels' records, with the
// header handling that resets the channel processors when the tables change.
#pragma once

#include "decoder/sbr/sbrFrameData.h"
#include "decoder/sbr/sbrParser.h"
#include "decoder/sbr/sbrPayloadList.h"

#include <cstdint>

// Header states of a channel.
inline constexpr int32_t SBR_HEADER_NEVER = 0;
inline constexpr int32_t SBR_HEADER_PREVIOUS = 1;  // a new header failed; the previous one is back
inline constexpr int32_t SBR_HEADER_VALID = 2;

// Results of parseSbrPayloads.
inline constexpr int32_t SBR_PARSE_OK = 0;
inline constexpr int32_t SBR_PARSE_BAD_ELEMENT = 11;
inline constexpr int32_t SBR_PARSE_RESET_FAILED = 12;
inline constexpr int32_t SBR_PARSE_NO_CHANNEL = 13;

// What the parser needs of the SBR tool that owns the channels.
class SbrPayloadTarget {
public:
    static constexpr int32_t CHANNELS = 2;
    virtual ~SbrPayloadTarget() = default;
    virtual SbrFrameData& frameData(int32_t channel) = 0;
    virtual int32_t& headerState(int32_t channel) = 0;
    // Rebuilds the channel's tables from its header; false when the header gives none.
    virtual bool resetChannel(int32_t channel) = 0;
    virtual bool channelInitialised(int32_t channel) = 0;
    // The parametric stereo reader when the frame allows it, else null.
    virtual PsDataReader* psReader() = 0;
    // A pair in this stream carries only the second channel's balance data.
    virtual bool stereoEnhancement() = 0;
};

int32_t parseSbrPayloads(SbrPayloadTarget& target, const CSbrPayloadList& list);
