// Station information PDU parser. Every collector is bounded by the longest text of its
// kind: a sender that announces more frames than a text can hold loses the characters
// past it, and the loss counts as an error. The texts of text code are delivered as the
// encoder takes them, in ISO-8859-1, a byte a character, so that every field holds the
// longest text of its kind whole.
#include "radioCore/siscpdParse.h"

#include <array>
#include <cstring>

#include "radioCore/coreTrace.h"
#include "radioCore/sisTables.h"

namespace {

constexpr char coreTraceSource[] = "siscpd";

// Frame numbers come from 3 bits, so take(3) can index this array without a range check.
constexpr uint32_t longNameSlots = 8;
// 2 header bits, 4 id bits, 3 + 3 frame number bits and 7 characters of 7 bits make 61; the 3
// sequence bits behind them end at bit 64, SIS_PDU_PAYLOAD_END.
constexpr int32_t longNameCharsEnd = 61;  // where the characters of a lone long-name message end

constexpr const char* unvTraceName = "station universal name short";
constexpr const char* textKindName[2] = {"unv station name short", "slogan"};
// Indexed by siscpdTextKind_t like textKindName, so the order of both arrays must follow that
// enum.
constexpr uint32_t textLimit[2] = {SIS_UNV_NAME_MAX, SIS_SLOGAN_MAX};
static_assert(sizeof(sisUnvStnNameShort_t::name) > SIS_UNV_NAME_MAX && sizeof(sisSlogan_t::name) > SIS_SLOGAN_MAX &&
                  sizeof(sisStationMsg_t::msg) > SIS_STATION_MSG_MAX,
              "every field holds the longest text of its kind and a terminator");

// The byte past the 7 characters stays 0; a shorter frame is padded with zero characters, which
// strnlen cuts off when the name is joined.
struct longSlot_t {
    uint8_t received;
    char text[SIS_LONG_NAME_FRAME_CHARS + 1];
};

// A text collected frame by frame in text code, at most `limit` codes.
struct textCollector_t {
    // Shared by all three kinds of text, so a limit handed to appendCode must not exceed this
    // size.
    uint16_t code[SIS_STATION_MSG_MAX];
    uint32_t count;
    bool dropped;  // characters past the limit arrived
};

// One running universal name or slogan. Without started, frames are still collected but nothing is
// delivered, which keeps a text joined in the middle from reaching a record.
struct unvCollector_t {
    uint8_t started;  // a first frame came since the last clear
    uint8_t appendFlag;
    int32_t encode;
    textCollector_t text;
    int32_t expectedFrame;
};

// The running station message. A length of 0 marks a collector with nothing to deliver; lastSeq
// serves only the trace of a changed sequence number.
struct messageCollector_t {
    uint8_t priority;
    int32_t encode;
    textCollector_t text;
    int32_t expectedFrame;
    int32_t lastSeq;
    int32_t length;
    int32_t checksum;
};

// What must outlive a single PDU: the record is cleared on each parse, so half-received texts, the
// latitude half and the low half of the leap ALFN wait here. All zeros is the valid starting
// state.
struct parseState_t {
    uint8_t bits[SIS_PDU_BITS];
    int32_t position;
    longSlot_t longSlots[longNameSlots];
    messageCollector_t message;
    unvCollector_t unv[2];  // by siscpdTextKind_t
    gpsLocation_t location;
    uint32_t leapAlfnLow;
    siscpdParseStats_t stats;
};

// The one state behind every call, used without a lock: PDUs have to come from one stream, in
// order, with calls not overlapping.
parseState_t ps;

// Bits past the PDU read as 0: only the position moves, and the length check refuses it.
uint32_t take(uint32_t width) {
    // The first bit read becomes the most significant: bits 1, 0, 1 give 5. Widths up to 32 fit
    // the result.
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const bool inside = ps.position >= 0 && ps.position < static_cast<int32_t>(SIS_PDU_BITS);
        value = (value << 1) | (inside ? ps.bits[ps.position] : 0u);
        ++ps.position;
    }
    return value;
}

void skip(uint32_t width) { ps.position += static_cast<int32_t>(width); }

void countError() { ++ps.stats.errors; }

// The byte a text code stands for: the first byte whose code it is (32 is a blank, and a
// code that no byte has becomes one too).
char textByte(uint32_t code) {
    static const std::array<uint8_t, 256> byCode = [] {
        std::array<uint8_t, 256> table{};
        table.fill(' ');
        // Counting down lets the lowest byte win where several share a code. Codes index the table
        // directly and so must stay below 256.
        for (uint32_t b = 256; b-- > 0;) table[siscpd_textCode(static_cast<uint8_t>(b))] = static_cast<uint8_t>(b);
        // The controls share code 32 with the blank, so the downward loop leaves byte 1 in this
        // entry; the blank has to be put back afterwards.
        table[32] = ' ';
        return table;
    }();
    // A 16-bit code such as 322 lies outside the table and becomes a blank.
    return static_cast<char>(code < byCode.size() ? byCode[code] : ' ');
}

void clearText(textCollector_t& t) { memset(&t, 0, sizeof t); }

// A zero code past the limit is padding of the last frame and not a lost character, so it does not
// set dropped.
void appendCode(textCollector_t& t, uint32_t limit, uint32_t code) {
    if (t.count < limit) {
        t.code[t.count++] = static_cast<uint16_t>(code);
    } else if (code != 0) {
        t.dropped = true;
    }
}

// count characters of charBits bits each, in text code.
void takeTextChars(textCollector_t& t, uint32_t limit, uint32_t count, uint32_t charBits) {
    // The bits are consumed even when the collector is full, so the position still ends where the
    // length check in decodeMessage expects it.
    for (uint32_t i = 0; i < count; ++i) appendCode(t, limit, take(charBits));
}

// Reports characters that did not fit once per frame.
void reportDropped(textCollector_t& t, const char* name, uint32_t limit) {
    if (!t.dropped) return;
    CORE_TRACE(CORE_LOG_ERROR, "unable to collect %s. text exceeds %d characters", name, static_cast<int>(limit));
    countError();
    // Cleared so that the next frame reports only its own loss.
    t.dropped = false;
}

// The collected text up to its first zero code, a byte a character, and a terminator: the
// collector's limit for the field's kind leaves room for both.
template <size_t size>
void copyText(char (&field)[size], const textCollector_t& t) {
    // Clearing the whole field supplies the terminator, as the copy stops at size - 1 at the
    // latest.
    memset(field, 0, size);
    for (uint32_t i = 0; i < t.count && i < size - 1 && t.code[i] != 0; ++i) field[i] = textByte(t.code[i]);
}

void decodeStationId(siscpdRecord_t& r) {
    for (char& letter : r.countryCode) {
        const uint32_t value = take(5);
        // 0 is A and 25 is Z; the 5 bits can also hold 26 to 31, which show as an asterisk.
        letter = value > 25 ? '*' : static_cast<char>('A' + value);
    }
    skip(3);
    r.fccId = take(19);
}

void decodeShortName(siscpdRecord_t& r) {
    size_t length = 0;
    bool ended = false;
    for (uint32_t i = 0; i < SIS_SHORT_NAME_MAX; ++i) {
        const uint32_t index = take(5);
        // The first index outside the alphabet ends the name, but the remaining ones are still
        // read so that the append bits are found at their place. The - 1 leaves out the alphabet's
        // terminator.
        if (index >= sizeof sisShortNameAlphabet - 1) ended = true;
        if (!ended) r.stnNameShort.name[length++] = sisShortNameAlphabet[index];
    }
    // Only a name of full length loses a blank, and only its last one. Shorter names are already
    // terminated because the record was cleared before decoding.
    if (length == SIS_SHORT_NAME_MAX && r.stnNameShort.name[SIS_SHORT_NAME_MAX - 1] == ' ') {
        r.stnNameShort.name[SIS_SHORT_NAME_MAX - 1] = '\0';
    }
    r.stnNameShort.appendInfo = static_cast<int32_t>(take(2));
}

// Frames land in their slots; the text is delivered with the last frame, whatever came.
void decodeLongName(siscpdRecord_t& r) {
    // The number of the last frame, not a count: 7 means eight frames.
    const uint32_t last = take(3);
    const uint32_t frame = take(3);
    longSlot_t& slot = ps.longSlots[frame];
    memset(slot.text, 0, sizeof slot.text);
    for (uint32_t i = 0; i < SIS_LONG_NAME_FRAME_CHARS; ++i) slot.text[i] = static_cast<char>(take(7));
    slot.received = 1;
    // The fixed end fits only a long name that is alone in its PDU. Anywhere else the position is
    // put back to bit 61 before the sequence bits are read.
    if (ps.position != longNameCharsEnd) {
        CORE_TRACE(CORE_LOG_ERROR, "station name(long) index value is wrong current(%d) > actual(%d)",
                   static_cast<int>(ps.position), static_cast<int>(longNameCharsEnd));
        ps.position = longNameCharsEnd;
    }
    // The sequence number is only traced; the text is put together by frame numbers alone.
    const uint32_t seq = take(3);
    CORE_TRACE(CORE_LOG_DEBUG, "SISCPD: station name long seq no: %d frame: %d of %d", static_cast<int>(seq),
               static_cast<int>(frame), static_cast<int>(last));
    // Until the last frame comes the record's long name stays empty, although the payload list
    // names a long name.
    if (frame != last) return;
    memset(r.stnNameLong, 0, sizeof r.stnNameLong);
    size_t at = 0;
    for (uint32_t k = 0; k <= last; ++k) {
        // A missing frame is left out and the later ones move up: with frames 0 and 2 of 0 to 2,
        // the text of frame 2 directly follows that of frame 0. The gap is traced but not counted
        // as an error.
        if (!ps.longSlots[k].received) {
            CORE_TRACE(CORE_LOG_ERROR, "SISCPD:problem receiving station name long[ frame number %d of %d is missing ]",
                       static_cast<int>(k), static_cast<int>(last));
            continue;
        }
        const size_t length = strnlen(ps.longSlots[k].text, SIS_LONG_NAME_FRAME_CHARS);
        memcpy(r.stnNameLong + at, ps.longSlots[k].text, length);  // 8 slots of 7 fit the field
        at += length;
    }
    memset(ps.longSlots, 0, sizeof ps.longSlots);
}

void decodeTime(siscpdRecord_t& r) { r.alfn = take(32); }

// Units of 1/8192 degree in 22-bit two's complement, negative to the south and west.
void decodeLocation(siscpdRecord_t& r) {
    gpsLocation_t& l = ps.location;
    const bool latitude = take(1) == 1;
    const uint32_t value = take(22);
    // Bit 21 is the sign and 0x400000 is 2 to the 22nd. 0x3FE000 gives a magnitude of 0x2000, or
    // 8192, which is 1 degree south or west; 12288 is 1.5 degrees, split into 1 degree and 30
    // minutes.
    const bool negative = (value & 0x200000u) != 0;
    const uint32_t magnitude = negative ? 0x400000u - value : value;
    const double degrees = magnitude / 8192.0;
    const auto whole = static_cast<int32_t>(degrees);
    const auto minutes = static_cast<float>((degrees - whole) * 60.0);
    const uint32_t altitude = take(4);
    if (latitude) {
        l.latDegrees = whole;
        l.latMinutes = minutes;
        l.latHemisphere = negative ? 'S' : 'N';
        l.altitude += static_cast<float>(altitude << 4);
        return;
    }
    l.lonDegrees = whole;
    l.lonMinutes = minutes;
    l.lonHemisphere = negative ? 'W' : 'E';
    // The latitude half brings the upper 4 bits of the altitude and this half the lower 4, in
    // steps of 16. With 3 and then 5, 48 is waiting and the result is (48 + 5) * 16 = 848.
    l.altitude = (l.altitude + static_cast<float>(altitude)) * 16.0f;
    // The location reaches the record only with the longitude half, so the latitude has to come
    // first. Clearing the state afterwards lets the next altitude start from 0.
    r.location = l;
    memset(&l, 0, sizeof l);
}

// Leaves expectedFrame and lastSeq alone, since they follow the stream of frames and not one
// message.
void clearMessage(messageCollector_t& m) {
    m.priority = 0;
    m.encode = 0;
    clearText(m.text);
    m.length = 0;
    m.checksum = 0;
}

// A message is delivered when the first frame of the next one arrives and its checksum holds.
void decodeStationMsg(siscpdRecord_t& r) {
    messageCollector_t& m = ps.message;
    const auto frame = static_cast<int32_t>(take(5));
    const auto seq = static_cast<int32_t>(take(2));
    // Frame 0 is accepted at any time because it starts a new message. After another frame out of
    // turn the length is 0, so what is collected from there on is discarded at the next frame 0.
    if (frame != 0 && frame != m.expectedFrame) {
        CORE_TRACE(CORE_LOG_ERROR,
                   "unable to collect station message frame no. mismatch [ current(%d) != 0 or current(%d) != expected(%d)",
                   static_cast<int>(frame), static_cast<int>(frame), static_cast<int>(m.expectedFrame));
        clearMessage(m);
        countError();
    }
    // Follows the received frame even after a mismatch, so one gap counts one error and not one
    // for each later frame.
    m.expectedFrame = frame + 1;
    if (seq != m.lastSeq) {
        CORE_TRACE(CORE_LOG_INFO, "station msg seq num changed %d(current) != %d(last)", static_cast<int>(seq),
                   static_cast<int>(m.lastSeq));
        m.lastSeq = seq;
    }
    // Both layouts fill 58 bits: a later frame has 5 + 2 + 3 bits and 48 of text, a first frame
    // has 5 + 2 + 1 + 3 + 8 + 7 and 32 of text. In 16-bit code the same space holds 3 or 2
    // characters.
    uint32_t chars = 6;
    if (frame == 0) {
        if (m.length != 0) {
            // Covers every collected code, not the announced length; zero padding adds nothing to
            // the byte sum.
            const auto expected = static_cast<int32_t>(siscpd_messageChecksum(m.text.code, m.text.count));
            if (expected != m.checksum) {
                CORE_TRACE(CORE_LOG_ERROR, "station msg checksum mismatch rcvd (%d) != %d(expected)",
                           static_cast<int>(m.checksum), static_cast<int>(expected));
                // The message is dropped and the record's field stays empty; the new message is
                // collected as usual.
                countError();
            } else {
                r.stationMsg.priority = m.priority;
                r.stationMsg.encode = m.encode;
                copyText(r.stationMsg.msg, m.text);
            }
        }
        // Must come after the delivery above and before the new header is stored, as both use the
        // same collector.
        clearMessage(m);
        m.priority = static_cast<uint8_t>(take(1));
        m.encode = static_cast<int32_t>(take(3));
        // An unsupported encoding is counted but still collected, as 8-bit characters.
        if (m.encode != SIS_ENCODE_8BIT && m.encode != SIS_ENCODE_16BIT) {
            CORE_TRACE(CORE_LOG_ERROR, "txt encode type (%d) is not supported", static_cast<int>(m.encode));
            countError();
        }
        // Only tested for being nonzero: a message announced with length 0 is not delivered.
        m.length = static_cast<int32_t>(take(8));
        m.checksum = static_cast<int32_t>(take(7));
        chars = 4;
    } else {
        skip(3);
    }
    const bool wide = m.encode == SIS_ENCODE_16BIT;
    takeTextChars(m.text, SIS_STATION_MSG_MAX, wide ? chars / 2 : chars, wide ? 16 : 8);
    reportDropped(m.text, "station message", SIS_STATION_MSG_MAX);
}

void decodeService(siscpdRecord_t& r) {
    // The lists start empty for each PDU, so they hold at most the entries of its two messages;
    // gathering the whole service list is left to the caller.
    serviceInfo_t& s = r.serviceInfo;
    const uint32_t category = take(2);
    const auto access = static_cast<uint8_t>(take(1));
    // Audio and data entries are both 27 bits: 2 + 1 + 6 + 8 + 5 + 5 and 2 + 1 + 9 + 3 + 12. That
    // is why one payload length serves both.
    if (category == 0) {
        const auto progNum = static_cast<int32_t>(take(6));
        const auto progType = static_cast<int32_t>(take(8));
        skip(5);
        const auto processing = static_cast<int32_t>(take(5));
        // Program 0 is the main program and has its own fields; it takes no place in the audio
        // list. Entries beyond a full list are left out without an error.
        if (progNum == 0) {
            s.mpsProgramType = progType;
            s.mpsAudioProcessing = processing;
        } else if (s.numAudio < static_cast<int32_t>(SIS_MAX_AUDIO_SERVICES)) {
            s.audio[s.numAudio++] = {progNum, progType, processing, access, {}};
        }
    } else if (category == 1) {
        const auto dataType = static_cast<int32_t>(take(9));
        skip(3);
        const auto mimeType = static_cast<int32_t>(take(12));
        if (s.numData < static_cast<int32_t>(SIS_MAX_DATA_SERVICES)) s.data[s.numData++] = {dataType, mimeType, access, {}};
    } else {
        CORE_TRACE(CORE_LOG_ERROR, "unable to process service information msg");
        countError();
    }
}

// Two 7-bit characters around bit 7, with bit 15 ignored: 0x41C2 gives 0x41, a middle bit of 1 and
// 0x42. Block A uses the middle bit to announce block B; a null pointer skips it.
void decodeIdCode(sisIdBlock_t& block, uint32_t value, uint8_t* middleBit) {
    block.codeChar1 = static_cast<uint8_t>((value >> 8) & 0x7Fu);
    if (middleBit) *middleBit = static_cast<uint8_t>((value >> 7) & 1u);
    block.codeChar2 = static_cast<uint8_t>(value & 0x7Fu);
}

// Three 5-bit parts with bit 0 unused: 0x0886 gives 1, 2, 3. The fourth part of both versions
// comes in a parameter of its own, through decodeFourthParts.
void decodeVersion(uint8_t* parts, uint32_t value) {
    parts[0] = static_cast<uint8_t>((value >> 11) & 0x1Fu);
    parts[1] = static_cast<uint8_t>((value >> 6) & 0x1Fu);
    parts[2] = static_cast<uint8_t>((value >> 1) & 0x1Fu);
}

void decodeFourthParts(sisIdBlock_t& block, uint32_t value) {
    block.version1[3] = static_cast<uint8_t>((value >> 11) & 0x1Fu);
    block.version2[3] = static_cast<uint8_t>((value >> 6) & 0x1Fu);
    block.ext1 = static_cast<uint8_t>((value >> 3) & 0x7u);
    block.ext2 = static_cast<uint8_t>(value & 0x7u);
}

void decodeParameter(siscpdRecord_t& r) {
    sisParams_t& p = r.sisParams;
    const uint32_t index = take(6);
    const uint32_t value = take(16);
    switch (index) {
    case 0:
        // The pending value is in the high byte and the present one in the low byte: 0x1211 gives
        // 18 and 17.
        p.pendingLeapSeconds = p.sentPendingLeapSeconds = static_cast<int32_t>(value >> 8);
        p.presentLeapSeconds = p.sentPresentLeapSeconds = static_cast<int32_t>(value & 0xFFu);
        break;
    // The halves arrive in separate messages, so the low one waits in the parser state and index 2
    // joins them: low 0x0002, then high 0x0001, gives 0x00010002. Index 1 must therefore come
    // first.
    case 1: ps.leapAlfnLow = value; break;
    case 2: p.leapAlfn = (value << 16) | ps.leapAlfnLow; break;
    case 3: {
        const uint32_t zone = value >> 5;  // minutes, 11-bit two's complement
        // Bit 10 is the sign: 1748 has it set and gives 1748 - 2048 = -300 minutes.
        p.timeZone = static_cast<int32_t>(zone) - ((zone & 0x400u) ? 0x800 : 0);
        p.dstSchedule = static_cast<int32_t>((value >> 2) & 0x7u);
        p.dstObserved = static_cast<uint8_t>((value >> 1) & 1u);
        p.dstActive = static_cast<uint8_t>(value & 1u);
        break;
    }
    case 4: decodeIdCode(p.idBlockA, value, &p.idBlockBReceived); break;
    case 5: decodeVersion(p.idBlockA.version1, value); break;
    case 6: decodeVersion(p.idBlockA.version2, value); break;
    case 7: decodeFourthParts(p.idBlockA, value); break;
    case 8: decodeIdCode(p.idBlockB, value, nullptr); break;
    case 9: decodeVersion(p.idBlockB.version1, value); break;
    case 10: decodeVersion(p.idBlockB.version2, value); break;
    case 11: decodeFourthParts(p.idBlockB, value); break;
    default:
        CORE_TRACE(CORE_LOG_ERROR, "invalid param index %d", static_cast<int>(index));
        countError();
        return;
    }
    // Tells the caller which fields of the freshly cleared record carry a value. The default case
    // returns earlier, which keeps the index at 11 or below here.
    p.enable[index] = 1;
}

void deliverText(siscpdRecord_t& r, siscpdTextKind_t kind, const unvCollector_t& u) {
    if (kind == SISCPD_UNV_NAME) {
        // The same header bit means the append flag for a universal name and both formats for a
        // slogan.
        r.unvStnNameShort.appendInfo = u.appendFlag;
        r.unvStnNameShort.encode = u.encode;
        copyText(r.unvStnNameShort.name, u.text);
    } else {
        r.slogan.enableBothSloganFormats = u.appendFlag;
        r.slogan.encode = u.encode;
        copyText(r.slogan.name, u.text);
    }
}

// A universal name or slogan is delivered when the first frame of the next one arrives.
// Returns the payload: the universal name or the slogan, by the kind bit.
int32_t decodeUnvText(siscpdRecord_t& r) {
    const auto frame = static_cast<int32_t>(take(4));
    const auto kind = static_cast<siscpdTextKind_t>(take(1));
    // Each kind has its own collector, so frames of a name and a slogan may alternate without
    // disturbing each other.
    unvCollector_t& u = ps.unv[kind];
    if (frame != 0 && frame != u.expectedFrame) {
        CORE_TRACE(CORE_LOG_ERROR,
                   "unable to collect universal %s. frame no. mismatch [ current(%d) != 0 or current(%d) != expected(%d)",
                   textKindName[kind], static_cast<int>(frame), static_cast<int>(frame),
                   static_cast<int>(u.expectedFrame));
        // Also clears started and the encoding: frames that follow are read as 8-bit text and
        // discarded at the next frame 0.
        memset(&u, 0, sizeof u);
        countError();
    }
    u.expectedFrame = frame + 1;
    const bool unv = kind == SISCPD_UNV_NAME;
    uint32_t chars = 6;
    if (frame == 0) {
        // These texts carry no checksum; started alone decides the delivery.
        if (u.started) deliverText(r, kind, u);
        memset(&u, 0, sizeof u);
        u.started = 1;
        // Set again because the clearing above also wiped the value stored before the branch.
        u.expectedFrame = 1;
        u.encode = static_cast<int32_t>(take(3));
        u.appendFlag = static_cast<uint8_t>(take(1));
        skip(unv ? 1 : 9);
        // The frame stays at 58 bits: 5 + 5 + 48 for a name, 5 + 13 + 40 for a slogan, whose first
        // frame has 9 more header bits instead of 1.
        chars = unv ? 6 : 5;
    } else {
        skip(5);
    }
    const bool wide = u.encode == SIS_ENCODE_16BIT;
    takeTextChars(u.text, textLimit[kind], wide ? chars / 2 : chars, wide ? 16 : 8);
    // The slogan's 40 text bits hold only two 16-bit characters, 32 bits; the 8 left over are
    // skipped to keep the length right.
    if (wide && !unv && frame == 0) skip(8);
    reportDropped(u.text, textKindName[kind], textLimit[kind]);
    return unv ? SIS_PL_UNV_NAME : SIS_PL_SLOGAN;
}

// The first payload id of the message id (the universal name for both kinds of message 8).
int32_t payloadOf(uint32_t msgId) {
    for (int32_t p = 0; p < SIS_NUM_SCHEDULE_PAYLOADS; ++p) {
        if (sisPayloads[p].msgId == msgId) return p;
    }
    return -1;
}

// Decodes one message of the given id behind its id bits: its payload id.
int32_t decodeMessage(uint32_t msgId, siscpdRecord_t& r) {
    const int32_t payload = payloadOf(msgId);
    // Taken before decoding, since the decoders move the position. Each of them has to consume
    // exactly the payload bits, padding included, or an error is counted here even though the
    // fields stay decoded.
    const int32_t expected = ps.position + static_cast<int32_t>(sisPayloads[payload].payloadBits);
    int32_t decoded = payload;
    switch (payload) {
    case SIS_PL_STATION_ID: decodeStationId(r); break;
    case SIS_PL_SHORT_NAME: decodeShortName(r); break;
    case SIS_PL_LONG_NAME: decodeLongName(r); break;
    case SIS_PL_TIME: decodeTime(r); break;
    case SIS_PL_LOCATION: decodeLocation(r); break;
    case SIS_PL_UNV_NAME: decoded = decodeUnvText(r); break;
    case SIS_PL_STATION_MSG: decodeStationMsg(r); break;
    case SIS_PL_SERVICE: decodeService(r); break;
    default: decodeParameter(r); break;
    }
    if (ps.position != expected) {
        CORE_TRACE(CORE_LOG_ERROR, "%s message index is wrong current (%d) != %d (expected)",
                   payload == SIS_PL_UNV_NAME ? unvTraceName : sisPayloads[payload].traceName,
                   static_cast<int>(ps.position), static_cast<int>(expected));
        countError();
        ps.position = expected + static_cast<int32_t>(SIS_MSG_ID_BITS);
    }
    return decoded;
}

// Adds one error and gives the caller's return value. The record may already hold a decoded first
// message, and the collectors keep what it brought.
int refuse() {
    countError();
    return 2;
}

}  // namespace

// Returns 1 for an accepted PDU and 2 for a refused one. The record describes this PDU alone;
// texts appear in it only when a frame completes their delivery, so the caller has to keep earlier
// values itself.
int siscpd_parse(const uint8_t pdu[SIS_PDU_BYTES], siscpdRecord_t* record) {
    ++ps.stats.parsed;
    siscpdRecord_t& r = *record;
    memset(static_cast<void*>(&r), 0, sizeof r);
    // Most significant bit first: bit 10 of the PDU is pdu[1] shifted right by 5.
    for (uint32_t bit = 0; bit < SIS_PDU_BITS; ++bit) ps.bits[bit] = (pdu[bit / 8] >> (7 - bit % 8)) & 1u;
    ps.position = 0;
    const uint32_t type = take(1);
    if (type != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "invalid PDU type received %d", static_cast<int>(type));
        return refuse();
    }
    const int32_t messages = take(1) == 1 ? 2 : 1;
    // -1 marks a place without a decoded message, also when the PDU is refused before reaching it.
    r.payloads = {messages, {-1, -1}};
    for (int32_t m = 0; m < messages; ++m) {
        const uint32_t msgId = take(SIS_MSG_ID_BITS);
        // Has to stay ahead of decodeMessage, which looks the id up without checking the result.
        // It relies on the universal name having the highest message id.
        if (msgId > sisPayloads[SIS_PL_UNV_NAME].msgId) {
            CORE_TRACE(CORE_LOG_ERROR, "invalid plid received %d", static_cast<int>(msgId));
            return refuse();
        }
        r.payloads.plid[m] = decodeMessage(msgId, r);
    }
    // Position 64 is a full payload and still valid. Only checked after both messages, which is
    // harmless to the bit array because take does not read past it.
    if (ps.position > static_cast<int32_t>(SIS_PDU_PAYLOAD_END)) {
        CORE_TRACE(CORE_LOG_ERROR, "payload is exceeding more than allocated( %d > 63)", static_cast<int>(ps.position));
        return refuse();
    }
    // Jumps over the unused bits when the messages end before bit 64.
    ps.position = SIS_PDU_PAYLOAD_END;
    const uint32_t reserved = take(1);
    if (reserved != 0) {
        CORE_TRACE(CORE_LOG_ERROR, "invalid reserved bit value received %d", static_cast<int>(reserved));
        return refuse();
    }
    // This is bit 65; the bits from 66 on, with the ALFN bits and the CRC, are not looked at here.
    r.timeLocked = static_cast<uint8_t>(take(1));
    ++ps.stats.accepted;
    return 1;
}

// parsed counts every call and accepted only those that returned 1; errors can exceed the
// difference, as an accepted PDU may count some too.
siscpdParseStats_t siscpd_parseStats() { return ps.stats; }

// Drops half-collected texts and the counters together. Afterwards a stream joined in the middle
// of a text counts a frame mismatch, since frame 0 is expected first.
void siscpd_parseReset() { memset(static_cast<void*>(&ps), 0, sizeof ps); }
