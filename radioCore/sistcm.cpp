// Station information commands. Bodies come from outside: each is read only as far as it
// arrived, and every text taken from one is cut to its field and terminated.
#include "radioCore/sistcm.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "radioCore/bufferPool.h"
#include "radioCore/clOut.h"
#include "osAbstraction/byteOrder.h"
#include "radioCore/coreTrace.h"
#include "radioCore/eexpxState.h"
#include "radioCore/siscpd.h"
#include "radioCore/sisTables.h"
#include "radioCore/sistdb.h"

namespace {

// Answers the station information commands: sistcm_cmdRsp finds the command's row in a table by
// message id, checks that the body is long enough, and lets the row's handler fill a zeroed reply
// that is then packed and appended to the output. Handlers work directly on the live handle, its
// record and its schedule, so what they write counts at once. Station info, schedule and importer
// slogan are also mirrored in sisStateCopy, and those handlers raise the changed flag for the
// caller. The slogan and schedule checks lean on each other: each setter tests its new value
// against what the other has stored.
constexpr char coreTraceSource[] = "sistcm";

constexpr uint32_t RESULT_OK = 1;
constexpr uint32_t RESULT_REFUSED = 2;

// What one handler works with. The state and the handle are references, so a handler that refuses
// halfway undoes nothing by itself; checks belong before the writes they guard. The reply buffer
// has the replySize of the command's table row and belongs to sistcm_cmdRsp, which frees it.
struct command_t {
    sistxState_t& sis;
    sisHdle_t& h;
    const clHdr_t& hdr;
    uint8_t* reply;
    bool changed;
};

void setResult(command_t& c, uint32_t result) { storeHost32(c.reply, result); }

// Writes two words, so it needs a reply of at least 8 bytes. Handlers whose table row has a 4-byte
// reply refuse with setResult alone and give no reason.
void refuse(command_t& c, sisReason_t reason) {
    storeHost32(c.reply, RESULT_REFUSED);
    storeHost32(c.reply + 4, reason);
}

// Copies the body out instead of casting the pointer, as the body need not be aligned for the
// record. It reads sizeof(Record) bytes unchecked: the requestSize in the command's table row has
// to cover them. Handlers may alter the copy freely.
template <typename Record>
Record bodyAs(const command_t& c) {
    Record record;
    memcpy(static_cast<void*>(&record), c.hdr.bodyPtr, sizeof record);
    return record;
}

// Each text ends at its terminator or at the end of its field, so the fields may differ in size,
// need no terminator, and bytes behind a terminator don't count: "AB" followed by zero and
// leftovers equals a plain "AB".
bool sameText(const char* a, size_t aSize, const char* b, size_t bSize) {
    const size_t length = strnlen(a, aSize);
    return length == strnlen(b, bSize) && memcmp(a, b, length) == 0;
}

// Puts a text from a field of srcSize bytes into dst, cut to limit characters and
// terminated; an empty text becomes a blank. The rest of dst is cleared.
void takeText(char* dst, size_t dstSize, const char* src, size_t srcSize, size_t limit) {
    // Leaves room for the terminator, which is simply a byte the memset cleared: with a limit of
    // 4, a text of 10 characters becomes 4 characters and a zero. As dst is cleared before src is
    // copied, the two must not overlap.
    assert(limit < dstSize);
    size_t length = strnlen(src, srcSize);
    if (length > limit) length = limit;
    memset(dst, 0, dstSize);
    if (length == 0) {
        dst[0] = ' ';
    } else {
        memcpy(dst, src, length);
    }
}

bool validCountry(const char* code) { return code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z'; }

// Needs a terminated name, so the raw field of a request has to go through takeText first. The
// loop ends before the terminator, which matters because strchr would find a zero character in any
// string.
bool shortNameChars(const char* name) {
    for (const char* p = name; *p; ++p) {
        if (!strchr(sisShortNameAlphabet, *p)) return false;
    }
    return true;
}

bool sameSlogan(const sisSlogan_t& a, const sisSlogan_t& b) {
    return a.enableBothSloganFormats == b.enableBothSloganFormats && a.encode == b.encode &&
           sameText(a.name, sizeof a.name, b.name, sizeof b.name);
}

// The importer's slogan lives behind the text of the state copy's long name, as a flag byte and
// the slogan itself, both written by setImporterSlogan. An empty slogan is not in force even with
// its flag set, so the configured slogan can then be changed again.
bool importerSloganInForce(const sisState_t& copy) {
    return copy.stnNameLong[SIS_IMPORTER_FLAG_AT] == 1 && copy.stnNameLong[SIS_IMPORTER_SLOGAN_AT] != 0;
}

void traceSloganWithLongName() {
    CORE_TRACE(CORE_LOG_ERROR,
               "enableBothSloganFormats flag is false and SIS schedule has SLOGAN & STATION NAME LONG. Invalid condition");
    CORE_TRACE(CORE_LOG_ERROR, "please check the schedule and universal slogan options");
}

// Answers from the live record, not from the state copy.
void getStationInfo(command_t& c) {
    const siscpdRecord_t& p = c.h.pdu;
    stationInfo_t info;
    memset(&info, 0, sizeof info);
    memcpy(info.countryCode, p.countryCode, sizeof info.countryCode);
    info.fccId = p.fccId;
    info.stnNameShort = p.stnNameShort;
    info.unvStnNameShort = p.unvStnNameShort;
    info.slogan = p.slogan;
    info.stationMsg = p.stationMsg;
    memcpy(info.stnNameLong, p.stnNameLong, sizeof info.stnNameLong);
    setResult(c, RESULT_OK);
    memcpy(c.reply + 4, &info, sizeof info);
}

// Brings the state copy up to the handle; a slogan the importer supplies stays in force.
void copyStationInfo(command_t& c) {
    siscpdRecord_t& p = c.h.pdu;
    sisState_t& copy = c.sis.sisStateCopy;
    memcpy(copy.countryCode, p.countryCode, sizeof copy.countryCode);
    copy.fccId = p.fccId;
    copy.stnNameShort = p.stnNameShort;
    copy.unvStnNameShort = p.unvStnNameShort;
    // This has to come before copy.slogan is overwritten, as the copy is where the importer's
    // slogan is recovered from. The whole slogan record goes back into the handle, format flags
    // included, so a request for another slogan loses that part while the command still succeeds.
    if (!sameSlogan(p.slogan, copy.slogan) && importerSloganInForce(copy)) {
        p.slogan = copy.slogan;
        CORE_TRACE(CORE_LOG_INFO, "Slogan is being supplied by the %s", "Importer and can not be changed");
    }
    copy.slogan = p.slogan;
    copy.stationMsg = p.stationMsg;
    // Only the text: the copy keeps the importer's slogan behind it.
    memcpy(copy.stnNameLong, p.stnNameLong, strnlen(p.stnNameLong, SIS_LONG_NAME_MAX) + 1);
}

// The steps apply in order; a refusal keeps what the steps before it took.
void setStationInfo(command_t& c) {
    stationInfo_t in = bodyAs<stationInfo_t>(c);
    siscpdRecord_t& p = c.h.pdu;
    if (!validCountry(in.countryCode)) {
        // The log needs a terminated string, and the two letters are checked without asking for a
        // terminator behind them.
        const char code[3] = {in.countryCode[0], in.countryCode[1], '\0'};
        CORE_TRACE(CORE_LOG_ERROR, "invalid country code %s entered", code);
        refuse(c, SIS_REASON_COUNTRY);
        return;
    }
    memcpy(p.countryCode, in.countryCode, sizeof p.countryCode);
    p.fccId = in.fccId;
    // fmSystem 0 is an AM system, where the append flag is cleared and logged, not refused. This
    // comes before the comparison below, so that a flag just cleared does not count as a change of
    // the short name.
    if (p.fmSystem == 0) {
        if (in.stnNameShort.appendInfo != 0) {
            in.stnNameShort.appendInfo = 0;
            CORE_TRACE(CORE_LOG_ERROR, "Station Name Short: invalid appendflag for AM system");
        }
        if (in.unvStnNameShort.appendInfo != 0) {
            in.unvStnNameShort.appendInfo = 0;
            CORE_TRACE(CORE_LOG_ERROR, "Universal Station Name Short: invalid appendflag for AM system");
        }
    }
    if (in.stnNameShort.appendInfo != p.stnNameShort.appendInfo ||
        !sameText(in.stnNameShort.name, sizeof in.stnNameShort.name, p.stnNameShort.name,
                  sizeof p.stnNameShort.name)) {
        // The name is cut and checked in a local buffer, so the live name stays whole when a
        // character is refused. The characters are checked in the form that would be stored: an
        // empty name is checked as a blank.
        char name[sizeof p.stnNameShort.name];
        takeText(name, sizeof name, in.stnNameShort.name, sizeof in.stnNameShort.name, SIS_SHORT_NAME_MAX);
        if (!shortNameChars(name)) {
            CORE_TRACE(CORE_LOG_ERROR, "station name(short)string has invalid characters");
            refuse(c, SIS_REASON_OTHER);
            return;
        }
        p.stnNameShort.appendInfo = in.stnNameShort.appendInfo;
        memcpy(p.stnNameShort.name, name, sizeof name);
    }
    p.unvStnNameShort.appendInfo = in.unvStnNameShort.appendInfo;
    p.unvStnNameShort.encode = in.unvStnNameShort.encode;
    takeText(p.unvStnNameShort.name, sizeof p.unvStnNameShort.name, in.unvStnNameShort.name,
             sizeof in.unvStnNameShort.name, SIS_UNV_NAME_MAX);
    if (!sameSlogan(in.slogan, p.slogan)) {
        // Just the step from both slogan formats to one is checked here. If the stored flag is
        // already 0, setPlSchedule has been refusing schedules that carry slogan and long name
        // together. Example: stored 1, requested 0, both messages scheduled gives
        // SIS_REASON_SLOGAN_AND_LONG_NAME, and the stored slogan stays.
        if (p.slogan.enableBothSloganFormats != 0 && in.slogan.enableBothSloganFormats == 0 &&
            sistdb_sloganWithLongName(c.h.normalSchedule, static_cast<uint32_t>(c.h.numBlocks))) {
            traceSloganWithLongName();
            refuse(c, SIS_REASON_SLOGAN_AND_LONG_NAME);
            return;
        }
        p.slogan.enableBothSloganFormats = in.slogan.enableBothSloganFormats;
        p.slogan.encode = in.slogan.encode;
        takeText(p.slogan.name, sizeof p.slogan.name, in.slogan.name, sizeof in.slogan.name, SIS_SLOGAN_MAX);
    }
    if (!sameText(in.stationMsg.msg, sizeof in.stationMsg.msg, p.stationMsg.msg, sizeof p.stationMsg.msg)) {
        p.stationMsg.priority = in.stationMsg.priority;
        p.stationMsg.encode = in.stationMsg.encode;
        // Not cut to the message limit here (the encoder does that), only terminated.
        takeText(p.stationMsg.msg, sizeof p.stationMsg.msg, in.stationMsg.msg, sizeof in.stationMsg.msg,
                 sizeof p.stationMsg.msg - 1);
    }
    if (!sameText(in.stnNameLong, sizeof in.stnNameLong, p.stnNameLong, sizeof p.stnNameLong)) {
        takeText(p.stnNameLong, sizeof p.stnNameLong, in.stnNameLong, sizeof in.stnNameLong, SIS_LONG_NAME_MAX);
    }
    // Reached when no step refused, so a refusal leaves the state copy as it was and the changed
    // flag down. The call may also put the importer's slogan back into the handle.
    copyStationInfo(c);
    setResult(c, RESULT_OK);
    c.changed = true;
}

// The 200 bytes of the reply are the result word, the block count and 16 entries of 12 bytes: 4 +
// 4 + 192. The handle's numBlocks must therefore not exceed 16; entries behind it go out as zero.
void getPlSchedule(command_t& c) {
    setResult(c, RESULT_OK);
    storeHost32(c.reply + 4, static_cast<uint32_t>(c.h.numBlocks));
    memcpy(c.reply + 8, c.h.normalSchedule, static_cast<size_t>(c.h.numBlocks) * sizeof(sisScheduleEntry_t));
}

void setPlSchedule(command_t& c) {
    sisPlSchedule_t in = bodyAs<sisPlSchedule_t>(c);
    const uint32_t n = in.numBlocks;
    // Guards the indexing of both entry arrays below. The count is unsigned, so a negative number
    // in the request becomes a huge one and is refused too. Fewer blocks than the system has are
    // accepted.
    if (n > static_cast<uint32_t>(c.h.numBlocks)) {
        CORE_TRACE(CORE_LOG_ERROR, "invalid num blocks (%d) for system", static_cast<int>(n));
        refuse(c, SIS_REASON_OTHER);
        return;
    }
    if (sistdb_bothShortNames(in.entry, n)) {
        CORE_TRACE(CORE_LOG_ERROR,
                   "UNIVERSAL STATION NAME SHORT & STATION NAME SHORT are enabled in SIS schedule.But both are "
                   "mutually exclusive id");
        CORE_TRACE(CORE_LOG_ERROR, "invalid sis schedule condition occured. please check the schedule");
        refuse(c, SIS_REASON_BOTH_SHORT_NAMES);
        return;
    }
    // The counterpart of the slogan check in setStationInfo: together they keep a new schedule or
    // a new slogan setting from pairing slogan and long name while the flag is 0.
    if (c.h.pdu.slogan.enableBothSloganFormats == 0 && sistdb_sloganWithLongName(in.entry, n)) {
        traceSloganWithLongName();
        refuse(c, SIS_REASON_SLOGAN_AND_LONG_NAME);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // An entry equal to the stored one at its place is not checked again. Nothing is written
        // until the loop is through, so one bad entry leaves the whole schedule unchanged.
        if (memcmp(&in.entry[i], &c.h.normalSchedule[i], sizeof in.entry[i]) != 0 &&
            sistdb_plidRangeChk(static_cast<int32_t>(i), &in.entry[i]) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, "%s", "sistdb_plidRangeChk failed");
            refuse(c, SIS_REASON_OTHER);
            return;
        }
    }
    // The first n entries are replaced and the later ones stay, so the state copy takes all
    // numBlocks entries from the handle, not from the request. With 8 blocks and n = 2, 24 bytes
    // change here and 96 are copied on.
    memcpy(c.h.normalSchedule, in.entry, n * sizeof in.entry[0]);
    memcpy(c.sis.sisStateCopy.schedule, c.h.normalSchedule,
           static_cast<size_t>(c.h.numBlocks) * sizeof(sisScheduleEntry_t));
    setResult(c, RESULT_OK);
    c.changed = true;
}

void getServiceInfo(command_t& c) {
    setResult(c, RESULT_OK);
    memcpy(c.reply + 4, &c.h.pdu.serviceInfo, sizeof(serviceInfo_t));
}

bool inRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

bool validServiceInfo(const serviceInfo_t& in) {
    // Must come first: the counts bound the loops over the fixed arrays below. Negative counts are
    // refused as well.
    if (!inRange(in.numAudio, 0, SIS_MAX_AUDIO_SERVICES) || !inRange(in.numData, 0, SIS_MAX_DATA_SERVICES)) {
        CORE_TRACE(CORE_LOG_ERROR, "[no. of audio msg (%d) > (%d) max] [no. of data msg (%d) > (%d) max]",
                   static_cast<int>(in.numAudio), static_cast<int>(SIS_MAX_AUDIO_SERVICES),
                   static_cast<int>(in.numData), static_cast<int>(SIS_MAX_DATA_SERVICES));
        return false;
    }
    for (int32_t i = 0; i < in.numAudio; ++i) {
        const sisAudioService_t& a = in.audio[i];
        // Programme 0 is refused here; the main programme's type and processing travel in fields
        // of their own, which setServiceInfo keeps.
        if (!inRange(a.progNum, 1, 7)) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] audio service msg: progNum %d not implemented", static_cast<int>(i),
                       static_cast<int>(a.progNum));
            return false;
        }
        if (!inRange(a.progType, 0, 255)) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] audio service msg: progType not in the range%d < %d < %d",
                       static_cast<int>(i), 0, static_cast<int>(a.progType), 255);
            return false;
        }
        if (!inRange(a.processingInfo, 0, 31)) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] audio service msg: processing info not in the range%d < %d < %d",
                       static_cast<int>(i), 0, static_cast<int>(a.processingInfo), 31);
            return false;
        }
        if (a.caLevel > 1) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] audio service msg: caLevel val(%d) is equal toneither %d nor %d",
                       static_cast<int>(i), static_cast<int>(a.caLevel), 1, 0);
            return false;
        }
    }
    for (int32_t i = 0; i < in.numData; ++i) {
        const sisDataService_t& d = in.data[i];
        if (!inRange(d.dataType, 0, 511)) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] data service msg: data type not in the range%d < %d < %d",
                       static_cast<int>(i), 0, static_cast<int>(d.dataType), 511);
            return false;
        }
        if (!inRange(d.mimeType, 0, 4095)) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] data service msg: mime type not in the range%d < %d < %d",
                       static_cast<int>(i), 0, static_cast<int>(d.mimeType), 4095);
            return false;
        }
        if (d.caLevel > 1) {
            CORE_TRACE(CORE_LOG_ERROR, "[%d] data service msg: caLevel val(%d) is equal toneither %d nor %d",
                       static_cast<int>(i), static_cast<int>(d.caLevel), 1, 0);
            return false;
        }
    }
    return true;
}

void setServiceInfo(command_t& c) {
    serviceInfo_t in = bodyAs<serviceInfo_t>(c);
    serviceInfo_t& current = c.h.pdu.serviceInfo;
    // The whole record is replaced further down, so the two values are carried over from the live
    // one first. Whatever the request holds in them is ignored, and a refused request leaves the
    // live record as it was.
    in.mpsProgramType = current.mpsProgramType;  // the main programme service's own
    in.mpsAudioProcessing = current.mpsAudioProcessing;
    if (!validServiceInfo(in)) {
        setResult(c, RESULT_REFUSED);
        return;
    }
    current = in;
    setResult(c, RESULT_OK);
}

void setTimeInfo(command_t& c) {
    const timeInfo_t in = bodyAs<timeInfo_t>(c);
    siscpdRecord_t& p = c.h.pdu;
    sisParams_t& params = p.sisParams;
    params.dstObserved = static_cast<uint8_t>(in.dstObserved);
    params.dstActive = static_cast<uint8_t>(in.dstActive);
    params.dstSchedule = in.dstSchedule;
    params.presentLeapSeconds = in.presentLeapSeconds;
    params.pendingLeapSeconds = in.pendingLeapSeconds;
    params.timeZone = in.timeZone;
    // Any lock value other than 1 counts as unlocked.
    p.timeLocked = in.lock == 1 ? 1 : 0;
    // Zero degrees in both directions stands for no location, and the built-in one takes its
    // place, altitude included. A location with zero in just one of them, such as latitude 51 and
    // longitude 0, is taken as sent.
    if (in.location.latDegrees == 0 && in.location.lonDegrees == 0) {
        p.location = SIS_BUILT_IN_LOCATION;
        CORE_TRACE(CORE_LOG_INFO, "SIS: no location received, sending %d %.4f %c %d %.4f %c %.2f m",
                   static_cast<int>(p.location.latDegrees), static_cast<double>(p.location.latMinutes),
                   p.location.latHemisphere, static_cast<int>(p.location.lonDegrees),
                   static_cast<double>(p.location.lonMinutes), p.location.lonHemisphere,
                   static_cast<double>(p.location.altitude));
    } else {
        p.location = in.location;
    }
    setResult(c, RESULT_OK);
}

void status(command_t& c) {
    setResult(c, RESULT_OK);
    // The counters start behind the result word and must end before the two flag bytes at 36 and
    // 37. That leaves room for 8 words, 4 + 4 * 8 = 36, so SIS_STAT_SPARE cannot grow past 8
    // without moving the flags and resizing the reply.
    for (uint32_t i = 0; i < SIS_STAT_SPARE; ++i) storeHost32(c.reply + 4 + 4 * i, c.sis.sisStats[i]);
    c.reply[36] = c.h.pdu.easService.present;
    c.reply[37] = c.h.easAvailable;
}

void easAlert(command_t& c) {
    // The table asks for just the 4 bytes of the count, as the body's length depends on it; the
    // frames are checked against bodyLen here. The count is limited before it is multiplied, so
    // the needed size cannot wrap. With the 8-byte frames of easAlert_t, 3 frames need 4 + 3 * 8 =
    // 28 bytes.
    const uint32_t n = loadHost32(c.hdr.bodyPtr);
    if (n == 0 || n > SIS_ALERT_FRAMES) {
        CORE_TRACE(CORE_LOG_ERROR, "New EAS Alert Message Illegal Number Of Frames --> %d !!!!!", static_cast<int>(n));
        setResult(c, RESULT_REFUSED);
        return;
    }
    const uint32_t needed = 4 + n * SIS_ALERT_FRAME_BYTES;
    if (c.hdr.bodyLen < needed) {
        CORE_TRACE(CORE_LOG_ERROR, "SIS: alert of %d frames in a body of %d bytes", static_cast<int>(n),
                   static_cast<int>(c.hdr.bodyLen));
        setResult(c, RESULT_REFUSED);
        return;
    }
    siscpd_setPendingAlert(c.h.pdu.siscpdStatePtr, c.hdr.bodyPtr + 4, n);
    CORE_TRACE(CORE_LOG_INFO, "New EAS Alert Message Frames --> %d !!!!!", static_cast<int>(n));
    // The alert is handed over in either case, but it is marked available just when the alert data
    // service has been described by setEasServiceInfo. An alert sent before that is still answered
    // with success.
    if (c.h.pdu.easService.present == 1) {
        c.h.easAvailable = 1;
        CORE_TRACE(CORE_LOG_INFO, "eas Available set to True !!!!!");
    }
    setResult(c, RESULT_OK);
}

void easCancel(command_t& c) {
    // The service description stays present, so a later alert becomes available without a new
    // setEasServiceInfo.
    c.h.easAvailable = 0;
    siscpd_cancelAlert(c.h.pdu.siscpdStatePtr);
    CORE_TRACE(CORE_LOG_INFO, "eas Available set to False!!!!!");
    setResult(c, RESULT_OK);
}

void setEasServiceInfo(command_t& c) {
    const sisEasServiceInfo_t in = bodyAs<sisEasServiceInfo_t>(c);
    sisEasService_t& eas = c.h.pdu.easService;
    eas.present = 1;
    eas.dataType = in.dataType;
    eas.mimeType = in.mimeType;
    eas.caLevel = in.caLevel;
    setResult(c, RESULT_OK);
}

// The importer's slogan takes the place of the configured one, terminated so that no
// tail of a longer slogan before it goes on air.
void setImporterSlogan(command_t& c) {
    // The table sets no minimum for this body: a short one is padded with zeros and a long one is
    // cut. An empty body clears the slogan, and importerSloganInForce then reports none.
    char slogan[SIS_IMPORTER_SLOGAN_SIZE] = {};
    memcpy(slogan, c.hdr.bodyPtr, c.hdr.bodyLen < sizeof slogan ? c.hdr.bodyLen : sizeof slogan);
    sisState_t& copy = c.sis.sisStateCopy;
    memcpy(copy.stnNameLong + SIS_IMPORTER_SLOGAN_AT, slogan, sizeof slogan);
    copy.stnNameLong[SIS_IMPORTER_FLAG_AT] = 1;
    // The handle and the copy get the same text, since copyStationInfo restores the handle from
    // the copy. The terminator goes one byte behind the importer's field, so slogan.name must hold
    // at least SIS_IMPORTER_SLOGAN_SIZE + 1 bytes.
    for (char* name : {c.h.pdu.slogan.name, copy.slogan.name}) {
        memcpy(name, slogan, sizeof slogan);
        name[sizeof slogan] = '\0';
    }
    setResult(c, RESULT_OK);
    c.changed = true;
}

// Reads up to four numbers "a.b.c.d" from a version field; parts not given are 0. The
// number of parts read.
uint32_t readVersion(const char (&field)[10], uint8_t parts[4]) {
    // A version may fill all 10 bytes of its field without a terminator, so it is copied into a
    // buffer one byte longer before it is scanned.
    char text[sizeof field + 1];
    memcpy(text, field, sizeof field);
    text[sizeof field] = '\0';
    memset(parts, 0, 4);
    const char* p = text;
    uint32_t count = 0;
    while (count < 4) {
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') break;
        uint32_t value = 0;
        // The mask keeps a long run of digits within 16 bits, and the part then keeps the low
        // byte: "300" gives 44. Scanning ends at the first thing that is neither digit nor dot, so
        // "1.2" gives 1, 2, 0, 0 and a count of 2.
        for (; *p >= '0' && *p <= '9'; ++p) value = (value * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFFu;
        parts[count++] = static_cast<uint8_t>(value);
        if (*p != '.') break;
        ++p;
    }
    return count;
}

void setIdInfo(command_t& c) {
    const idInfo_t in = bodyAs<idInfo_t>(c);
    sisParams_t& params = c.h.pdu.sisParams;
    sisIdBlock_t& b = params.idBlockB;
    // Block B starts from its defaults at each command, so values from an earlier one don't
    // linger. The 31s survive just for a version whose valid flag is not 1, because readVersion
    // clears its parts even when it reads none. The enable flags are different: they are raised
    // here but not lowered, so one set earlier stays set.
    memset(b.version1, 31, sizeof b.version1);
    memset(b.version2, 31, sizeof b.version2);
    b.codeChar1 = 0;
    b.codeChar2 = 0;
    b.ext1 = 1;
    b.ext2 = 1;
    params.idBlockBReceived = 0;
    if (in.valid1 == 1) {
        if (readVersion(in.version1, b.version1) > 0) params.enable[9] = 1;
        b.ext1 = in.ext1;
        params.idBlockBReceived = 1;
        params.enable[6] = 1;
        params.enable[11] = 1;
    }
    if (in.valid2 == 1) {
        if (readVersion(in.version2, b.version2) > 0) params.enable[10] = 1;
        const bool first = in.code[0] != '\0';
        // The second character counts only behind a first one: "A" gives 'A' and a blank, while a
        // zero first byte gives two blanks and leaves enable[8] alone.
        const bool second = first && in.code[1] != '\0';
        b.codeChar1 = static_cast<uint8_t>(first ? in.code[0] : ' ');
        b.codeChar2 = static_cast<uint8_t>(second ? in.code[1] : ' ');
        if (first) params.enable[8] = 1;
        b.ext2 = in.ext2;
    }
    setResult(c, RESULT_OK);
}

// requestSize is a minimum, and longer bodies pass. replySize must cover the furthest byte the
// handler writes, including the 8 bytes of refuse where it is used.
struct commandInfo_t {
    uint32_t requestSize;  // bytes the body must hold
    uint32_t replySize;
    void (*run)(command_t& c);
};

constexpr uint32_t firstCommand = EEXPX_SIS_MSG_GET_STATION_INFO;
constexpr uint32_t lastCommand = EEXPX_SIS_MSG_SET_ID_INFO;

// Indexed by message id less firstCommand, so the rows must stand in the order of the ids:
// 0x03020008 - 0x03020001 = 7 is the eighth row, status. A row left out would shift those behind
// it and leave the last with a null handler.
constexpr commandInfo_t commands[lastCommand - firstCommand + 1] = {
    {0, 4 + sizeof(stationInfo_t), getStationInfo},
    {sizeof(stationInfo_t), 8, setStationInfo},
    {0, 200, getPlSchedule},
    {sizeof(sisPlSchedule_t), 8, setPlSchedule},
    {0, 4 + sizeof(serviceInfo_t), getServiceInfo},
    {sizeof(serviceInfo_t), 4, setServiceInfo},
    {sizeof(timeInfo_t), 4, setTimeInfo},
    {0, 40, status},
    {4, sizeof(easAlert_t), easAlert},
    {0, 4, easCancel},
    {sizeof(sisEasServiceInfo_t), 12, setEasServiceInfo},
    {0, 33, setImporterSlogan},
    {sizeof(idInfo_t), 4, setIdInfo},
};

}  // namespace

int sistcm_cmdRsp(eexpxState_t* state, const clHdr_t& hdr, uint32_t outputTo, EEXPX_IO_t* out, uint8_t* changed) {
    sistxState_t& sis = state->sis;
    ++sis.sisStats[SIS_STAT_CMD_RECEIVED];
    // Keeps the table index in range. An unknown id is counted and gets no reply, yet the function
    // returns 1.
    if (hdr.msgId < firstCommand || hdr.msgId > lastCommand) {
        CORE_TRACE(CORE_LOG_ERROR, "unknown msg id = %d", static_cast<int>(hdr.msgId));
        ++sis.sisStats[SIS_STAT_CMD_UNKNOWN];
        return 1;
    }
    const commandInfo_t& info = commands[hdr.msgId - firstCommand];
    auto* reply = static_cast<uint8_t*>(bp_malloc(info.replySize));
    if (!reply) {
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL");
        return 2;
    }
    // Handlers write just the parts they have something for. It also gives a body refused as too
    // short a zero second word, which reads as SIS_REASON_OTHER where the reply has one.
    memset(reply, 0, info.replySize);
    ++sis.sisStats[SIS_STAT_CMD_HANDLED];
    command_t c{sis, *sis.sisHdle, hdr, reply, false};
    if (hdr.bodyLen < info.requestSize) {
        CORE_TRACE(CORE_LOG_ERROR, "SIS: msg id 0x%x with a body of %d bytes, expected %d", hdr.msgId,
                   static_cast<int>(hdr.bodyLen), static_cast<int>(info.requestSize));
        setResult(c, RESULT_REFUSED);
    } else {
        info.run(c);
    }
    hdpHandle_t* handle = c.h.hdpHandle;
    auto* header = static_cast<uint8_t*>(bp_malloc(hdr_hdp_headerSize(handle)));
    if (!header) {
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL");
        bp_freebuf(reply);
        return 2;
    }
    // The id, sequence number and rsr of the request are repeated in the reply. A failure to pack
    // it is logged and still returns 1, as the command itself has been carried out or refused by
    // then.
    clHdr_t replyHdr{hdr.msgId, hdr.seqNum, hdr.rsr, info.replySize, nullptr};
    if (clOut_append(handle, header, &replyHdr, reply, outputTo, out) == CL_OUT_PACK_FAILED) {
        CORE_TRACE(CORE_LOG_ERROR, "hdr_hdp_pack fail [ %s ]", hdr_hdp_errorText(handle));
    }
    bp_freebuf(header);
    bp_freebuf(reply);
    // Raised but not cleared here, so the caller sets it to 0 beforehand and can gather changes
    // over several commands.
    if (c.changed) *changed = 1;
    return 1;
}
