// Station information PDU encoder. Long texts are cut into frames when they change and
// sent one frame per occurrence; each rotating message takes a new text only at the start
// of its cycle, so a receiver never collects a mix of two texts.
#include "radioCore/siscpd.h"

#include <cassert>
#include <cstring>

#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"
#include "radioCore/sisTables.h"

namespace {

constexpr char coreTraceSource[] = "siscpd";

constexpr uint32_t longNameSeqCount = 8;
constexpr uint32_t messageSeqCount = 4;

uint64_t lowBits(uint64_t value, uint32_t width) { return width >= 64 ? value : value & ((uint64_t{1} << width) - 1); }

void putBits(siscpdState_t& s, uint64_t value, uint32_t width) {
    for (uint32_t i = width; i-- > 0;) {
        // Past the PDU only the position moves: the length check then refuses it.
        if (s.position >= 0 && s.position < static_cast<int32_t>(SIS_PDU_BITS)) {
            s.bits[s.position] = static_cast<uint8_t>((value >> i) & 1u);
        }
        ++s.position;
    }
}

// One frame of 58 bits, most significant first; what is not written stays zero.
class frameBuilder {
public:
    void put(uint64_t value, uint32_t width) {
        assert(used_ + width <= SIS_FRAME_BITS);
        bits_ = (bits_ << width) | lowBits(value, width);
        used_ += width;
    }
    uint64_t frame() const { return bits_ << (SIS_FRAME_BITS - used_); }

private:
    uint64_t bits_ = 0;
    uint32_t used_ = 0;
};

// The whole part of a value from outside, toward zero; a value no integer holds is 0.
int64_t wholePart(double value) {
    constexpr double limit = 9.0e15;
    if (!(value > -limit && value < limit)) return 0;
    return static_cast<int64_t>(value);
}

size_t fieldLength(const char* text, size_t field) { return strnlen(text, field); }

// A text as the encoder would cache it (its first `length` bytes) against the cached one.
bool differsFromCached(const char* text, size_t length, const char* cached) {
    return strlen(cached) != length || memcmp(text, cached, length) != 0;
}

void cacheText(char* cached, const char* text, size_t length) {
    memcpy(cached, text, length);
    cached[length] = '\0';
}

// Frames that hold `length` characters, `first` in the first frame and `later` in each other.
int32_t framesFor(size_t length, uint32_t first, uint32_t later) {
    if (length <= first) return 1;
    return static_cast<int32_t>(1 + (length - first + later - 1) / later);
}

// The codes of a text as the frames carry them, at most the longest message's.
struct textCodes_t {
    uint16_t code[SIS_STATION_MSG_MAX];
    size_t count;
};

// The text in text code: a character below 32 is not sent, and the ones behind it move up.
void codesOf(const char* text, size_t length, textCodes_t* codes) {
    codes->count = 0;
    for (size_t i = 0; i < length && codes->count < SIS_STATION_MSG_MAX; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 32) {
            CORE_TRACE(CORE_LOG_ERROR, "invalid char \"%c\" found in the string", text[i]);
            continue;
        }
        codes->code[codes->count++] = static_cast<uint16_t>(siscpd_textCode(c));
    }
}

// Puts up to `count` codes from codes[*at] into the frame.
void putTextCodes(frameBuilder& frame, const textCodes_t& codes, size_t* at, uint32_t count, uint32_t charBits) {
    for (uint32_t k = 0; k < count && *at < codes.count; ++k) frame.put(codes.code[(*at)++], charBits);
}

// Whether every character of the text has a 7-bit value.
bool sevenBitText(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<uint8_t>(text[i]) > 127) return false;
    }
    return true;
}

// A text in an encode that cannot be sent leaves its message's payload empty. An empty
// message is never silent: the operator is told once, until the message goes out again.
bool sendableEncode(siscpdState_t& s, int32_t encode, uint8_t* refused, const char* message) {
    if (encode == SIS_ENCODE_8BIT || encode == SIS_ENCODE_16BIT) {
        *refused = 0;
        return true;
    }
    CORE_TRACE(CORE_LOG_ERROR, "txt encode type (%d) is not supported", static_cast<int>(encode));
    if (!*refused) {
        CORE_NOTICE("%s goes on air empty: text encode type (%d) is not supported, only %d (8 bits) and %d (16 bits)",
                    message, static_cast<int>(encode), static_cast<int>(SIS_ENCODE_8BIT),
                    static_cast<int>(SIS_ENCODE_16BIT));
    }
    *refused = 1;
    putBits(s, 0, SIS_FRAME_BITS);
    return false;
}

void encodeStationId(siscpdState_t& s, const siscpdRecord_t& r) {
    char first = r.countryCode[0];
    char second = r.countryCode[1];
    if (first < 'A' || first > 'Z' || second < 'A' || second > 'Z') {
        first = 'U';
        second = 'S';
    }
    putBits(s, static_cast<uint32_t>(first - 'A') * 32 + static_cast<uint32_t>(second - 'A'), 10);
    putBits(s, 0, 3);
    putBits(s, r.fccId, 19);
}

void encodeShortName(siscpdState_t& s, const siscpdRecord_t& r) {
    const size_t length = fieldLength(r.stnNameShort.name, sizeof r.stnNameShort.name);
    for (uint32_t i = 0; i < SIS_SHORT_NAME_MAX; ++i) {
        const char c = i < length ? r.stnNameShort.name[i] : ' ';
        const char* found = c ? strchr(sisShortNameAlphabet, c) : nullptr;
        uint32_t code = SIS_SHORT_NAME_UNKNOWN;
        if (found) {
            code = static_cast<uint32_t>(found - sisShortNameAlphabet);
        } else {
            CORE_TRACE(CORE_LOG_ERROR, "invalid char '%c' found in station name short. replacing with '?'", c);
        }
        putBits(s, code, 5);
    }
    putBits(s, static_cast<uint32_t>(r.stnNameShort.appendInfo), 2);
}

// Frames of 7 characters of 7 bits, behind the last and this frame number and followed by
// a sequence number that counts the texts.
void encodeLongName(siscpdState_t& s, const siscpdRecord_t& r) {
    const bool slogan = r.slogan.enableBothSloganFormats == 1;
    const char* text = slogan ? r.slogan.name : r.stnNameLong;
    if (s.longCharPos == 0) {
        const size_t length = fieldLength(text, slogan ? sizeof r.slogan.name : sizeof r.stnNameLong);
        const size_t taken = length > SIS_LONG_NAME_MAX ? SIS_LONG_NAME_MAX : length;
        if (differsFromCached(text, taken, s.longText)) {
            if (length > SIS_LONG_NAME_MAX) {
                CORE_TRACE(CORE_LOG_ERROR, "station name(long) strlen is (%d) > actual(%d)", static_cast<int>(length),
                           static_cast<int>(SIS_LONG_NAME_MAX));
            }
            cacheText(s.longText, text, taken);
            s.longLength = static_cast<int32_t>(taken);
            // A character 7 bits cannot carry would reach a receiver as another: such a
            // text goes out as an empty one until it changes.
            if (!sevenBitText(text, taken)) {
                CORE_TRACE(CORE_LOG_ERROR, "station name(long) holds a character above 7 bits, not sent");
                CORE_NOTICE("the long name goes on air empty: it holds a character above 7 bits");
                s.longLength = 0;
            }
            if (s.longTaken) s.longSeq = (s.longSeq + 1) % static_cast<int32_t>(longNameSeqCount);
            s.longTaken = 1;
            s.longLastFrame = framesFor(taken, SIS_LONG_NAME_FRAME_CHARS, SIS_LONG_NAME_FRAME_CHARS) - 1;
            s.longCurrentFrame = 0;
        }
    }
    if (s.longLength == 0) {
        putBits(s, 0, SIS_FRAME_BITS);
        return;
    }
    putBits(s, static_cast<uint32_t>(s.longLastFrame), 3);
    putBits(s, static_cast<uint32_t>(s.longCurrentFrame), 3);
    for (uint32_t i = 0; i < SIS_LONG_NAME_FRAME_CHARS; ++i) {
        const int32_t at = s.longCharPos + static_cast<int32_t>(i);
        putBits(s, at < s.longLength ? static_cast<uint8_t>(s.longText[at]) : 0u, 7);
    }
    s.longCharPos += static_cast<int32_t>(SIS_LONG_NAME_FRAME_CHARS);
    putBits(s, static_cast<uint32_t>(s.longSeq), 3);
    if (s.longCurrentFrame == s.longLastFrame) {
        s.longCurrentFrame = 0;
        s.longCharPos = 0;
    } else {
        ++s.longCurrentFrame;
    }
}

// Builds the frames of the universal name or the slogan from a text within its limit.
void buildTextFrames(siscpdState_t& s, siscpdTextKind_t kind, const char* text, size_t length, int32_t encode,
                    uint8_t appendFlag) {
    siscpdTextFrames_t& t = s.text[kind];
    const bool unv = kind == SISCPD_UNV_NAME;
    const bool wide = encode == SIS_ENCODE_16BIT;
    const uint32_t first = unv ? (wide ? 3 : 6) : (wide ? 2 : 5);
    const uint32_t later = wide ? 3 : 6;
    const uint32_t charBits = wide ? 16 : 8;
    textCodes_t codes;
    codesOf(text, length, &codes);
    int32_t numFrames = framesFor(codes.count, first, later);
    if (!unv && numFrames == 1) numFrames = 2;  // the slogan always goes out in two frames at least
    cacheText(t.text, text, length);
    t.encode = encode;
    t.numFrames = numFrames;
    memset(t.frame, 0, sizeof t.frame);
    size_t at = 0;
    for (int32_t f = 0; f < numFrames; ++f) {
        frameBuilder frame;
        frame.put(static_cast<uint32_t>(f), 4);
        frame.put(static_cast<uint32_t>(kind), 1);
        if (f == 0) {
            frame.put(static_cast<uint32_t>(encode), 3);
            if (unv) {
                frame.put(appendFlag, 1);
                frame.put(numFrames > 1 ? 1 : 0, 1);
            } else {
                frame.put(0, 3);
                frame.put(wide ? 2 * codes.count : codes.count, 7);
            }
        } else {
            frame.put(0, 5);
        }
        putTextCodes(frame, codes, &at, f == 0 ? first : later, charBits);
        t.frame[f] = frame.frame();
    }
    s.cachedAppendFlag = appendFlag;
}

void encodeText(siscpdState_t& s, const siscpdRecord_t& r, siscpdTextKind_t kind) {
    siscpdTextFrames_t& t = s.text[kind];
    const bool unv = kind == SISCPD_UNV_NAME;
    const char* text = unv ? r.unvStnNameShort.name : r.slogan.name;
    size_t length = fieldLength(text, unv ? sizeof r.unvStnNameShort.name : sizeof r.slogan.name);
    if (length == 0) {  // an empty slogan of the importer
        text = " ";
        length = 1;
    }
    const int32_t encode = unv ? r.unvStnNameShort.encode : r.slogan.encode;
    const uint8_t appendFlag = unv ? r.unvStnNameShort.appendInfo : r.slogan.enableBothSloganFormats;
    if (t.currentFrame == 0) {
        const uint32_t limit = unv ? (encode == SIS_ENCODE_16BIT ? 6 : SIS_UNV_NAME_MAX)
                                   : (encode == SIS_ENCODE_16BIT ? 47 : SIS_SLOGAN_MAX);
        const size_t taken = length > limit ? limit : length;
        // Until frames are built (the first text, or one after a refusal) there is nothing
        // to send but a new text.
        const bool changed = t.numFrames == 0 || differsFromCached(text, taken, t.text) || encode != t.encode ||
                             (unv && appendFlag != s.cachedAppendFlag);
        if (changed) {
            if (!sendableEncode(s, encode, &t.refused, unv ? "the universal name" : "the slogan")) {
                // The frames in force are dropped: the text that goes out next, the same
                // one too, is built afresh, and its going out ends the refusal's episode.
                t.numFrames = 0;
                return;
            }
            if (length > limit) {
                CORE_TRACE(CORE_LOG_ERROR, "universal station name short strlen is (%d) > actual(%d)",
                           static_cast<int>(length), static_cast<int>(limit));
            }
            buildTextFrames(s, kind, text, taken, encode, appendFlag);
        }
    }
    putBits(s, t.frame[t.currentFrame], SIS_FRAME_BITS);
    t.currentFrame = (t.currentFrame + 1) % t.numFrames;
}

void buildMessageFrames(siscpdState_t& s, const char* text, size_t length, int32_t encode, uint8_t priority) {
    const bool wide = encode == SIS_ENCODE_16BIT;
    const uint32_t first = wide ? 2 : 4;
    const uint32_t later = wide ? 3 : 6;
    const uint32_t charBits = wide ? 16 : 8;
    cacheText(s.msgText, text, length);
    textCodes_t codes;
    codesOf(text, length, &codes);
    const uint32_t checksum = siscpd_messageChecksum(codes.code, codes.count);
    s.msgNumFrames = framesFor(codes.count, first, later);
    memset(s.msgFrame, 0, sizeof s.msgFrame);
    size_t at = 0;
    for (int32_t f = 0; f < s.msgNumFrames; ++f) {
        frameBuilder frame;
        frame.put(static_cast<uint32_t>(f), 5);
        frame.put(static_cast<uint32_t>(s.msgSeq), 2);
        if (f == 0) {
            frame.put(priority, 1);
            frame.put(static_cast<uint32_t>(encode), 3);
            frame.put(wide ? 2 * codes.count : codes.count, 8);
            frame.put(checksum, 7);
        } else {
            frame.put(0, 3);
        }
        putTextCodes(frame, codes, &at, f == 0 ? first : later, charBits);
        s.msgFrame[f] = frame.frame();
    }
    s.msgSeq = (s.msgSeq + 1) % static_cast<int32_t>(messageSeqCount);
    s.msgEncode = encode;
    s.msgPriority = priority;
    s.msgCurrentFrame = 0;  // a new text starts with its first frame
}

// The zero bits sent in place of a refused message read as the first frame of an empty
// message under sequence number 0. The frames in force are dropped, so that the next text
// that can be sent is built afresh, and it comes under a number other than 0 (and other
// than the last message's), so that a receiver takes it as new.
void dropMessageFrames(siscpdState_t& s) {
    s.msgNumFrames = 0;
    s.msgCurrentFrame = 0;
    if (s.msgSeq == 0) s.msgSeq = 1;
}

void encodeStationMsg(siscpdState_t& s, const siscpdRecord_t& r) {
    const char* text = r.stationMsg.msg;
    const size_t length = fieldLength(text, sizeof r.stationMsg.msg);
    const int32_t encode = r.stationMsg.encode;
    const uint8_t priority = r.stationMsg.priority & 1u;
    const uint32_t limit = encode == SIS_ENCODE_16BIT ? 95 : SIS_STATION_MSG_MAX;
    const size_t taken = length > limit ? limit : length;
    const bool atStart = s.msgCurrentFrame == 0;
    // Until frames are built (the first message, or one after a refusal) there is nothing
    // to send but a new message, even an empty text.
    const bool rebuild = s.msgNumFrames == 0 || (atStart && differsFromCached(text, taken, s.msgText)) ||
                         encode != s.msgEncode || (atStart && priority != s.msgPriority);
    if (rebuild) {
        if (!sendableEncode(s, encode, &s.msgRefused, "the station message")) {
            dropMessageFrames(s);
            return;
        }
        if (length > limit) {
            CORE_TRACE(CORE_LOG_ERROR, "station message strlen is (%d) > actual(%d)", static_cast<int>(length),
                       static_cast<int>(limit));
        }
        buildMessageFrames(s, text, taken, encode, priority);
    }
    putBits(s, s.msgFrame[s.msgCurrentFrame], SIS_FRAME_BITS);
    CORE_TRACE(CORE_LOG_DEBUG, "SISCPD: station information message [frame: %d of %d]",
               static_cast<int>(s.msgCurrentFrame), static_cast<int>(s.msgNumFrames));
    s.msgCurrentFrame = (s.msgCurrentFrame + 1) % s.msgNumFrames;
    if (s.position > static_cast<int32_t>(SIS_PDU_PAYLOAD_END)) {
        CORE_TRACE(CORE_LOG_ERROR, "station message index value is wrong current(%d) > actual(%d)",
                   static_cast<int>(s.position), 61);
    }
}

bool sameEasService(const sisEasService_t& a, const sisEasService_t& b) {
    return a.present == b.present && a.dataType == b.dataType && a.mimeType == b.mimeType && a.caLevel == b.caLevel;
}

void putAudioEntry(siscpdState_t& s, uint32_t access, int32_t progNum, int32_t progType, int32_t processing) {
    putBits(s, 0, 2);
    putBits(s, access, 1);
    putBits(s, static_cast<uint32_t>(progNum), 6);
    putBits(s, static_cast<uint32_t>(progType), 8);
    putBits(s, 0, 5);
    putBits(s, static_cast<uint32_t>(processing), 5);
}

void putDataEntry(siscpdState_t& s, uint32_t access, int32_t dataType, int32_t mimeType) {
    putBits(s, 1, 2);
    putBits(s, access, 1);
    putBits(s, static_cast<uint32_t>(dataType), 9);
    putBits(s, 0, 3);
    putBits(s, static_cast<uint32_t>(mimeType), 12);
}

// One entry of the service list per message: the main programme, the alert data service
// when there is one, the audio services, then the data services.
void encodeService(siscpdState_t& s, const siscpdRecord_t& r) {
    if (s.cycleStart) {
        if (memcmp(&r.serviceInfo, &s.service, sizeof s.service) != 0) {
            memcpy(&s.service, &r.serviceInfo, sizeof s.service);
        } else if (!sameEasService(r.easService, s.easService)) {
            s.easService = r.easService;
        }
    }
    const serviceInfo_t& list = s.service;
    if (s.cycleStart) {
        putAudioEntry(s, 0, 0, list.mpsProgramType, list.mpsAudioProcessing);
        s.cycleStart = 0;
        s.alertEntryNext = s.easService.present ? 1 : 0;
    } else if (s.alertEntryNext) {
        putDataEntry(s, s.easService.caLevel == 1, s.easService.dataType, s.easService.mimeType);
        s.alertEntryNext = 0;
    } else if (list.numAudio == 0 || s.audioIndex >= list.numAudio) {
        if (s.dataIndex < list.numData) {
            const sisDataService_t& d = list.data[s.dataIndex++];
            putDataEntry(s, d.caLevel == 1, d.dataType, d.mimeType);
        } else {
            putBits(s, 0, sisPayloads[SIS_PL_SERVICE].payloadBits);
        }
    } else {
        const sisAudioService_t& a = list.audio[s.audioIndex++];
        putAudioEntry(s, a.caLevel == 1, a.progNum, a.progType, a.processingInfo);
    }
    if (s.dataIndex >= list.numData && s.audioIndex >= list.numAudio && !s.alertEntryNext) {
        s.cycleStart = 1;
        s.audioIndex = 0;
        s.dataIndex = 0;
    }
}

uint32_t versionValue(const uint8_t* parts) {
    return static_cast<uint32_t>((lowBits(parts[0], 5) << 11) | (lowBits(parts[1], 5) << 6) | (lowBits(parts[2], 5) << 1));
}

uint32_t codeValue(const sisIdBlock_t& block, uint32_t middleBit) {
    return static_cast<uint32_t>((lowBits(block.codeChar1, 7) << 8) | (middleBit << 7) | lowBits(block.codeChar2, 7));
}

uint32_t fourthPartsValue(const sisIdBlock_t& block) {
    return static_cast<uint32_t>((lowBits(block.version1[3], 5) << 11) | (lowBits(block.version2[3], 5) << 6) |
                                 (lowBits(block.ext1, 3) << 3) | lowBits(block.ext2, 3));
}

uint32_t parameterValue(const sisParams_t& p, uint32_t index) {
    switch (index) {
    case 0:
        return static_cast<uint32_t>((lowBits(static_cast<uint32_t>(p.sentPendingLeapSeconds), 8) << 8) |
                                     lowBits(static_cast<uint32_t>(p.sentPresentLeapSeconds), 8));
    case 1: return p.leapAlfn & 0xFFFFu;
    case 2: return p.leapAlfn >> 16;
    case 3:
        return static_cast<uint32_t>((lowBits(static_cast<uint32_t>(p.timeZone), 11) << 5) |
                                     (lowBits(static_cast<uint32_t>(p.dstSchedule), 3) << 2) |
                                     (lowBits(p.dstObserved, 1) << 1) | lowBits(p.dstActive, 1));
    case 4: return codeValue(p.idBlockA, p.idBlockBReceived & 1u);
    case 5: return versionValue(p.idBlockA.version1);
    case 6: return versionValue(p.idBlockA.version2);
    case 7: return fourthPartsValue(p.idBlockA);
    case 8: return codeValue(p.idBlockB, 0);
    case 9: return versionValue(p.idBlockB.version1);
    case 10: return versionValue(p.idBlockB.version2);
    default: return fourthPartsValue(p.idBlockB);
    }
}

// The next enabled parameter in rotation; indexes 0 to 3 are always enabled.
void encodeParameter(siscpdState_t& s, const siscpdRecord_t& r) {
    uint32_t index = static_cast<uint32_t>(s.paramIndex) % SIS_NUM_PARAMS;
    for (uint32_t k = 0; k < SIS_NUM_PARAMS && !r.sisParams.enable[index]; ++k) index = (index + 1) % SIS_NUM_PARAMS;
    putBits(s, index, 6);
    putBits(s, parameterValue(r.sisParams, index), 16);
    s.paramIndex = static_cast<int32_t>((index + 1) % SIS_NUM_PARAMS);
}

void encodeTime(siscpdState_t& s, const siscpdRecord_t& r) {
    if (s.position + 32 > static_cast<int32_t>(SIS_PDU_PAYLOAD_END)) {
        CORE_TRACE(CORE_LOG_ERROR, "unable to accomodate station %s %d len exceeded %d bit", "alfn payload",
                   static_cast<int>(s.position + 32), 63);
        return;
    }
    putBits(s, r.alfn, 32);
}

// Altitude in units of 16 m, rounded at half a unit by the low bits of the whole metres.
uint32_t altitudeValue(float altitude) {
    const int64_t metres = wholePart(altitude);
    const int64_t units = wholePart(static_cast<double>(altitude) / 16.0) + ((metres & 0xF) > 7 ? 1 : 0);
    return static_cast<uint32_t>(lowBits(static_cast<uint64_t>(units), 8));
}

// Degrees in units of 1/8192, as 22-bit two's complement negative to the south and west.
uint32_t coordinateValue(int64_t degrees, float minutes, bool negative) {
    const int64_t v = wholePart((static_cast<double>(degrees) + static_cast<double>(minutes) / 60.0) * 8192.0);
    return static_cast<uint32_t>(lowBits(static_cast<uint64_t>(negative ? -v : v), 22));
}

void encodeLocation(siscpdState_t& s, const siscpdRecord_t& r) {
    const gpsLocation_t& l = r.location;
    const uint32_t altitude = altitudeValue(l.altitude);
    if (s.locationHalf == 0) {
        putBits(s, 1, 1);
        putBits(s, coordinateValue(l.latDegrees, l.latMinutes, l.latHemisphere == 'S'), 22);
        putBits(s, altitude >> 4, 4);
    } else {
        putBits(s, 0, 1);
        putBits(s, coordinateValue(l.lonDegrees & 0xFF, l.lonMinutes, l.lonHemisphere == 'W'), 22);
        putBits(s, altitude & 0xFu, 4);
    }
    s.locationHalf ^= 1;
}

void encodeAlert(siscpdState_t& s) {
    if (s.alertPendingFlag && s.alertFrame == 0) {
        memcpy(s.activeFrames, s.pendingFrames, sizeof s.activeFrames);
        s.alertActive = s.alertPending;
        s.alertPendingFlag = 0;
    }
    if (s.alertActive <= 0) {  // no alert stored: the frame stays empty
        putBits(s, 0, SIS_FRAME_BITS);
        return;
    }
    const uint8_t* frame = s.activeFrames[s.alertFrame];
    for (uint32_t i = 0; i < 7; ++i) putBits(s, frame[i], 8);
    putBits(s, frame[7] >> 6, 2);
    s.alertFrame = (s.alertFrame + 1) % s.alertActive;
}

void encodePayload(siscpdState_t& s, const siscpdRecord_t& r, int32_t payload) {
    switch (payload) {
    case SIS_PL_STATION_ID: encodeStationId(s, r); break;
    case SIS_PL_SHORT_NAME: encodeShortName(s, r); break;
    case SIS_PL_LONG_NAME: encodeLongName(s, r); break;
    case SIS_PL_TIME: encodeTime(s, r); break;
    case SIS_PL_LOCATION: encodeLocation(s, r); break;
    case SIS_PL_UNV_NAME: encodeText(s, r, SISCPD_UNV_NAME); break;
    case SIS_PL_SLOGAN: encodeText(s, r, SISCPD_SLOGAN); break;
    case SIS_PL_STATION_MSG: encodeStationMsg(s, r); break;
    case SIS_PL_SERVICE: encodeService(s, r); break;
    case SIS_PL_PARAMETER: encodeParameter(s, r); break;
    default: encodeAlert(s); break;
    }
}

}  // namespace

uint32_t siscpd_textCode(uint8_t c) {
    if (c == 0) return 0;
    if (c < 32 || (c >= 127 && c <= 159)) return 32;
    return c;
}

uint32_t siscpd_messageChecksum(const uint16_t* codes, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += (codes[i] >> 8) + (codes[i] & 0xFFu);
    return (((sum >> 8) & 0x7Fu) + (sum & 0xFFu)) & 0x7Fu;
}

int siscpd_init(siscpdRecord_t* record) {
    if (record->siscpdStatePtr) {
        CORE_TRACE(CORE_LOG_ERROR, "siscpd state ptr init is not NULL !!!!!!");
        return 2;
    }
    auto* state = static_cast<siscpdState_t*>(bp_malloc(sizeof(siscpdState_t)));
    if (!state) {
        CORE_TRACE(CORE_LOG_ERROR, "siscpdStatePtr init bp_malloc returned NULL !!!!!!");
        return 2;
    }
    memset(static_cast<void*>(state), 0, sizeof *state);
    state->cycleStart = 1;
    record->siscpdStatePtr = state;
    return 1;
}

int siscpd_destroy(siscpdRecord_t* record) {
    if (record->siscpdStatePtr) bp_freebuf(record->siscpdStatePtr);
    record->siscpdStatePtr = nullptr;
    return 1;
}

int siscpd_create(const siscpdRecord_t& record, uint8_t out[SIS_PDU_BYTES]) {
    siscpdState_t& s = *record.siscpdStatePtr;
    memset(s.bits, 0, sizeof s.bits);
    s.position = 0;
    putBits(s, 0, 1);
    putBits(s, record.payloads.noOfPlids > 1 ? 1 : 0, 1);
    const int32_t messages = record.payloads.noOfPlids == 2 ? 2 : 1;
    for (int32_t m = 0; m < messages; ++m) {
        const int32_t payload = record.payloads.plid[m];
        if (payload < 0 || payload >= static_cast<int32_t>(SIS_NUM_PAYLOADS)) {
            CORE_TRACE(CORE_LOG_ERROR, "invalid plid received %d", static_cast<int>(payload));
            return 2;
        }
        const sisPayloadInfo_t& info = sisPayloads[payload];
        putBits(s, info.msgId, SIS_MSG_ID_BITS);
        const int32_t expected = s.position + static_cast<int32_t>(info.payloadBits);
        encodePayload(s, record, payload);
        if (s.position != expected) {
            CORE_TRACE(CORE_LOG_ERROR, "%s message index is wrong current (%d) != %d (expected)", info.traceName,
                       static_cast<int>(s.position), static_cast<int>(expected));
            s.position = expected + static_cast<int32_t>(SIS_MSG_ID_BITS);
        }
    }
    if (s.position > static_cast<int32_t>(SIS_PDU_PAYLOAD_END)) {
        CORE_TRACE(CORE_LOG_ERROR, "payload is exceeding more than allocated( %d > 64)", static_cast<int>(s.position));
        return 2;
    }
    s.position = SIS_PDU_PAYLOAD_END;
    putBits(s, 0, 1);
    putBits(s, record.timeLocked & 1u, 1);
    putBits(s, 0, 14);  // ALFN bits and CRC, set by the scheduler
    for (uint32_t byte = 0; byte < SIS_PDU_BYTES; ++byte) {
        uint8_t value = 0;
        for (uint32_t bit = 0; bit < 8; ++bit) value = static_cast<uint8_t>((value << 1) | s.bits[8 * byte + bit]);
        out[byte] = value;
    }
    return 1;
}

void siscpd_setPendingAlert(siscpdState_t* state, const uint8_t* frames, uint32_t n) {
    assert(n >= 1 && n <= SIS_ALERT_FRAMES);
    memset(state->pendingFrames, 0, sizeof state->pendingFrames);
    memcpy(state->pendingFrames, frames, n * SIS_ALERT_FRAME_BYTES);
    state->alertPending = static_cast<int32_t>(n);
    state->alertPendingFlag = 1;
}

void siscpd_cancelAlert(siscpdState_t* state) {
    state->alertFrame = 0;
    state->alertActive = 0;
    state->alertPending = 0;
    state->alertPendingFlag = 0;
}
