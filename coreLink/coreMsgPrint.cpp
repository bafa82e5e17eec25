// The core library's trace of one core message record: a frame with its length, output-to
// word and CL header, the name of its id, the decoded fields of a few bodies and a hex dump,
// each by the object's trace level. Nothing is read beyond the record or beyond a field.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "coreLink/eexCore.h"
#include "coreLink/eexStateData.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/hexDump.h"
#include "services/latin1Text.h"

namespace {

// Selects the body decoder for a table row. Each value other than none has its own minimum body
// length, tested in coreMsgPrint before the decoder runs.
enum class msgDetails { none, initImage, smxState, smxStatus, serviceInfo };

// One known message id and how it is announced. A row with a null line still counts as known: it
// prints no name, but it also keeps the id from being reported as unknown. everyLevel lowers the
// threshold of the name line from 1 to -1, so that it shows at trace level 0 too.
struct msgNameRow {
    uint32_t id;
    const char* line;  // null: no name line
    msgDetails details;
    bool everyLevel;
};

// Searched from top to bottom by id, so the order of rows has no effect as long as no id appears
// twice. A new row with details other than none also needs its length test in coreMsgPrint.
constexpr msgNameRow nameTable[] = {
    {0x01010001, "EEXPX_CORE_MSG_STROBE_ID ", msgDetails::none, false},
    {0x01010002, "EEXPX_CORE_MSG_INIT_ID:", msgDetails::initImage, false},
    {0x01010003, "EEXPX_CORE_MSG_ERROR_ID ", msgDetails::none, false},
    {0x01010004, "EEXPX_CORE_MSG_ESTATE_UPDATE_ID ", msgDetails::none, false},
    {0x01010005, "EEXPX_CORE_MSG_CLOSE_ID ", msgDetails::none, false},
    {0x01020001, "EEXPX_CORE_MSG_SERVICE_MODE_ID ", msgDetails::none, false},
    {0x01020002, "EEXPX_CORE_MSG_STATUS_ID ", msgDetails::none, false},
    {0x01020003, "EEXPX_CORE_MSG_SET_LOG_LVL_ID ", msgDetails::none, false},
    {0x01020004, "EEXPX_CORE_MSG_EMB_EXP_STATUS_ID ", msgDetails::none, false},
    {0x01020005, "EEXPX_CORE_MSG_EMB_EXP_STATE_ID ", msgDetails::none, false},
    {0x01020006, "EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID ", msgDetails::none, false},
    {0x02010001, "EEXPX_SMX_MSG_CHAN_DATA_IND_ID ", msgDetails::none, false},
    {0x02010002, "EEXPX_SMX_MSG_CHAN_DATA_RSP_ID ", msgDetails::none, false},
    {0x02010003, "EEXPX_SMX_MSG_ESTATE_UPDATE_ID ", msgDetails::smxState, false},
    {0x02020001, "EEXPX_SMX_MSG_STATUS_ID", msgDetails::smxStatus, false},
    {0x02020002, "EEXPX_SMX_MSG_SET_BUFFER_ID ", msgDetails::none, false},
    {0x02020003, "EEXPX_SMX_MSG_GET_BUFFER_ID ", msgDetails::none, false},
    {0x02020004, "EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID ", msgDetails::none, false},
    {0x02020005, "EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID ", msgDetails::none, false},
    {0x03010001, "EEXPX_SIS_MSG_ESTATE_UPDATE_ID ", msgDetails::none, false},
    {0x03020001, "EEXPX_SIS_MSG_GET_STATION_INFO_ID Request", msgDetails::none, true},
    {0x03020002, nullptr, msgDetails::none, false},
    {0x03020003, "EEXPX_SIS_MSG_GET_PL_SCHEDULE_ID ", msgDetails::none, false},
    {0x03020004, nullptr, msgDetails::none, false},
    {0x03020005, "EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO_ID ", msgDetails::none, false},
    {0x03020006, "EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO_ID ", msgDetails::serviceInfo, false},
    {0x03020007, "EEXPX_SIS_MSG_SET_TIME_INFO_ID ", msgDetails::none, false},
    {0x03020008, "EEXPX_SIS_MSG_STATUS_ID ", msgDetails::none, false},
    {0x04010001, "EEXPX_MPS_MSG_ID3_PSD_ID ", msgDetails::none, false},
    {0x04010002, "EEXPX_MPS_MSG_XML_PSD_ID ", msgDetails::none, false},
    {0x04010003, "EEXPX_MPS_MSG_DEF_PSD_ID ", msgDetails::none, false},
    {0x04010004, "EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID ", msgDetails::none, false},
    {0x04010005, "EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID ", msgDetails::none, false},
    {0x04010006, "EEXPX_MPS_MSG_AUDIO_BOTH_PCM_ID ", msgDetails::none, false},
    {0x04010007, "EEXPX_MPS_MSG_AUDIO_ANLG_RUQ_ID ", msgDetails::none, false},
    {0x04010008, "EEXPX_MPS_MSG_AUDIO_DIG_RUQ_ID ", msgDetails::none, false},
    {0x04010009, "EEXPX_MPS_MSG_AUDIO_BOTH_RUQ_ID ", msgDetails::none, false},
    {0x0401000A, "EEXPX_MPS_MSG_AUDIO_ANLG_RUQC_ID ", msgDetails::none, false},
    {0x0401000B, "EEXPX_MPS_MSG_AUDIO_DIG_RUQC_ID ", msgDetails::none, false},
    {0x0401000C, "EEXPX_MPS_MSG_AUDIO_BOTH_RUQC_ID ", msgDetails::none, false},
    {0x0401000D, "EEXPX_MPS_MSG_ESTATE_UPDATE_ID ", msgDetails::none, false},
    {0x04020001, "EEXPX_MPS_MSG_SET_INFO_ID ", msgDetails::none, false},
    {0x04020002, "EEXPX_MPS_MSG_GET_INFO_ID ", msgDetails::none, false},
    {0x04020003, "EEXPX_MPS_MSG_STATUS_ID ", msgDetails::none, false},
    {0x04020004, "EEXPX_MPS_MSG_REINIT_RUQ_ID ", msgDetails::none, false},
};

constexpr uint32_t clHeader = 12;
// A message longer than dumpLimit is dumped only up to dumpCut bytes, counted from the start of
// the record. The cut stays inside the record: the shortest message it applies to has 1000 bytes,
// and the route and length words in front add 8, which makes 1008.
constexpr uint32_t dumpLimit = 999, dumpCut = 1008;
// Smallest bodies, in bytes, that the decoders may read. The status body is 56 bytes of fixed
// fields and 11 channel rows of 20 bytes, 56 + 220 = 276. serviceInfoWords is a byte count as
// well, for two 4-byte words.
constexpr uint32_t smxStateBody = 108, smxStatusBody = 276, serviceInfoWords = 8;

// Indexed by the configured value itself, so the order is fixed by the image. Value 0 has no name,
// and its null entry leads to the same UNKNOWN line as a value past the end.
const char* const carrierLines[] = {
    nullptr,
    "    primaryCarrierCfg:            FM_HYBRID_MP1_TO_MP11",
    "    primaryCarrierCfg:            FM_ALL_DIGITAL_MP5",
    "    primaryCarrierCfg:            FM_ALL_DIGITAL_MP6",
    "    primaryCarrierCfg:            AM_HYBRID",
    "    primaryCarrierCfg:            AM_ALL_DIGITAL",
};
const char* const analogSourceLines[] = {
    nullptr,
    "    analogSrcCfg:                 EEXPX_RUQ",
    "    analogSrcCfg:                 EEXPX_RUQC",
    "    analogSrcCfg:                 EEXPX_PCMS",
    "    analogSrcCfg:                 EEXPX_PCMM",
    "    analogSrcCfg:                 EEXPX_NONE",
    "    analogSrcCfg:                 EEXPX_DEF",
};
// Indexed from 0 and padded to one width, 22 characters, as is the UNKNOWN text used in their
// place.
const char* const channelModeNames[] = {"DCC_UNDEFINED         ", "DCC_MONO              ", "DCC_STEREO            ",
                                        "DCC_STEREO_INDEPENDENT", "DCC_PARAMETRIC_STEREO ", "DCC_DUAL_CHANNEL      "};
const char* const payloadNames[] = {"STATION_ID ", "CALLSIGN_STD_ID ", "SLOGAN_STD_ID ", "TIME_ID ",  "SLOCA_ID ",
                                    "CALLSIGN_UNV_ID ", "SLOGAN_ID ", "STATN_MSG_ID ", "SINFO_MSG_ID ", "PARAM_ID "};

// Returns null for a negative value, for one past the table and for an entry that is null itself,
// so callers need a single test for their fallback. The sign is tested before the cast, since -1
// as size_t would be a huge index. N comes from the array, so a longer table needs no change here.
template <size_t N>
const char* nameOf(const char* const (&names)[N], int32_t value) {
    return value >= 0 && static_cast<size_t>(value) < N ? names[value] : nullptr;
}

// Reads one host-order word at a byte offset and checks no bounds; the length tests in
// coreMsgPrint must already cover offset + 4.
int32_t word(const uint8_t* p, uint32_t offset) { return static_cast<int32_t>(loadHost32(p + offset)); }

// A text field as a terminated string, never reading past the field; the image holds the
// station's texts in ISO-8859-1, shown in UTF-8.
std::string fieldText(const uint8_t* p, uint32_t offset, uint32_t size) {
    // strnlen stops at the first zero byte or at the field's size, so a text that fills its field
    // without a terminator is still read correctly, and an empty field gives an empty string.
    const char* text = reinterpret_cast<const char*>(p + offset);
    return utf8FromLatin1(std::string_view(text, strnlen(text, size)));
}

// Formats the decoded bodies for one coreMsgPrint call. It borrows the trace level and holds no
// other state. The decoders take only a pointer, so the caller has to prove the body's length
// before calling one.
class recordPrinter {
public:
    explicit recordPrinter(const traceLevel* level) : level_(level) {}

    // One line with its time stamp when the level is above threshold.
    void line(int threshold, const char* format, ...) const __attribute__((format(printf, 3, 4))) {
        // The level is tested before any formatting. The arguments are evaluated by the caller
        // regardless, so the decoders read their fields even when nothing is printed.
        if (!traceOn(level_, threshold)) return;
        char text[1024];
        va_list args;
        va_start(args, format);
        // Bounded by the buffer: a longer line is cut and still terminated. The widest text field,
        // 196 Latin-1 bytes, takes at most 392 bytes in UTF-8 and fits.
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // The finished text goes through "%s", so a percent sign in a station's text is not taken
        // as a format directive.
        tracePrint(level_, "%s", text);
    }

    // Needs at least eexImage::size readable bytes. The offsets come from eexImage, and the four
    // parts are printed in turn: core, SMX, SIS and MPS state. Flags are read as single bytes and
    // numbers as words, which must match the image's layout.
    void initImage(const uint8_t* image) const {
        using namespace eexImage;
        line(2, "  coreState:\n");
        const int32_t carrier = word(image, primaryCarrierCfg);
        if (const char* text = nameOf(carrierLines, carrier)) {
            line(2, "%s\n", text);
        } else {
            line(2, "    primaryCarrierCfg:            UNKNOWN VALUE(%d)\n", carrier);
        }
        line(2, "    audioSamplesPerXfer:          %d samples\n", word(image, audioSamplesPerXfer));
        line(2, "    audioStrobeLocked:            %d\n", image[audioStrobeLocked]);
        line(2, "    audioSamplesPerStrobe:        %d\n", word(image, audioSamplesPerStrobe));
        line(2, "    logLevel:                     %d\n", word(image, coreLogLevel));
        line(2, "    alfnTime:                     %d/%d/%d/%d/%d %s\n", word(image, alfnTime),
             word(image, alfnTime + 4), word(image, alfnTime + 8), word(image, alfnTime + 12),
             word(image, alfnTime + 16), image[gpsLocked] ? "GPS LOCKED" : "NOT LOCKED");

        line(2, "  smxState:\n");
        for (uint32_t n = 0; n < smxChannels; ++n) {
            // Inactive channels are left out here, whereas smxState lists them as DISABLED. Each
            // channel has a pair of words 8 bytes apart from the next: channel 3 has its MPS size
            // at smxCfg + 24 and its AAS size at smxCfg + 28.
            if (!image[smxActChan + n]) continue;
            line(2, "    activeChannel %2d:            %6d MPS %6d AAS\n", n, word(image, smxCfg + 8 * n),
                 word(image, smxCfg + 8 * n + 4));
        }
        line(2, "    bufferDelayInAlfn:            %d\n", word(image, bufferDelayInAlfn));
        line(2, "    logLevel:                     %d\n", word(image, smxLogLevel));

        line(2, "  sisState:\n");
        line(2, "    countryCode:                  %s\n", fieldText(image, countryCode, 4).c_str());
        line(2, "    fccId:                        %d\n", word(image, fccId));
        line(2, "    stnNameShort.appendInfo:       %d\n", word(image, stnNameShortAppendInfo));
        line(2, "    stnNameShort.name:             %s\n", fieldText(image, stnNameShortName, 8).c_str());
        line(2, "    unvStnNameShort.appendInfo:       %d\n", image[unvStnNameShortAppendInfo]);
        line(2, "    unvStnNameShort.encode:           %d\n", word(image, unvStnNameShortEncode));
        line(2, "    unvStnNameShort.name:             %s\n", fieldText(image, unvStnNameShortName, 16).c_str());
        // Kept in a variable because the same field is printed twice, here and again under the
        // station message.
        const std::string longName = fieldText(image, stnNameLong, 96);
        line(2, "    stnNameLong:                    %s\n", longName.c_str());
        line(2, "    sogan.enableBothSloganFormats: %d\n", image[sloganEnableStdUnv]);
        line(2, "    slogan.encode:             %d\n", word(image, sloganEncode));
        line(2, "    sogan.name:               %s\n", fieldText(image, sloganName, 100).c_str());
        line(2, "    stationMsg.priority:          %d\n", image[stationMsgPriority]);
        line(2, "    stationMsg.encode:            %d\n", word(image, stationMsgEncode));
        line(2, "    stationMsg.msg:               %s\n", fieldText(image, stationMsgMsg, 196).c_str());
        line(2, "    stationMsg.stnNameLong:         %s\n", longName.c_str());
        for (uint32_t n = 0; n < scheduleBlocksMax; ++n) {
            const uint32_t entry = schedule + n * scheduleEntrySize;
            std::string text = "    Schedule ";
            char number[8];
            snprintf(number, sizeof number, "%2d", static_cast<int>(n));
            text += number;
            text += ":             ";
            // An entry holds at most two payload ids.
            const int32_t count = std::min(word(image, entry), 2);
            for (int32_t k = 0; k < count; ++k) {
                // An id outside the table adds UNKNOWN and the line goes on, so the position of
                // the other payload in the block stays visible.
                const char* name = nameOf(payloadNames, word(image, entry + 4 + 4 * static_cast<uint32_t>(k)));
                text += name ? name : "UNKNOWN ";
            }
            line(2, "%s\n", text.c_str());
        }
        line(2, "    logLevel:                     %d\n", word(image, sisLogLevel));

        line(2, "  mpsState:\n");
        line(2, "    stationInfoProgType:          %d\n", word(image, stationInfoProgType));
        line(2, "    stationInfoProcessingInfo:    %d\n", word(image, stationInfoProcessingInfo));
        const int32_t source = word(image, analogSrcCfg);
        if (const char* text = nameOf(analogSourceLines, source)) {
            line(2, "%s\n", text);
        } else {
            line(2, "    analogSrcCfg:                 UNKNOWN(%d)\n", source);
        }
        line(2, "    decodeDigital:                %d\n", image[decodeDigital]);
        const char* coreMode = nameOf(channelModeNames, word(image, mpsCore));
        const char* enhMode = nameOf(channelModeNames, word(image, mpsEnh));
        line(2, "    core:                         %s\n", coreMode ? coreMode : "UNKNOWN               ");
        line(2, "    enh:                          %s\n", enhMode ? enhMode : "UNKNOWN               ");
        line(2, "    logLevel:                     %d\n", word(image, mpsLogLevel));
    }

    // Decodes the 108-byte smxState_t by offset: 11 activity bytes and one of padding, the size
    // pairs from 12, the buffer delay at 100 and the log level at 104. A change to that structure
    // has to be repeated here.
    void smxState(const uint8_t* body) const {
        line(2, "  smxState.bufferDelayInAlfn                  = %8d\n", word(body, 100));
        line(2, "  smxState.logLevel                           = %8d\n", word(body, 104));
        for (uint32_t n = 0; n < eexImage::smxChannels; ++n) {
            // body[n] is the activity byte of channel n, and its sizes lie at 12 + 8n and 16 + 8n;
            // channel 10 ends at byte 100, where the buffer delay begins.
            line(2, "  Logical Channel %2d: %s MPS: %8d AAS: %8d\n", n, body[n] ? "ACTIVE  " : "DISABLED",
                 word(body, 12 + 8 * n), word(body, 16 + 8 * n));
        }
    }

    void smxStatus(const uint8_t* body) const {
        line(2, "\tretCode                                     = %8d\n", word(body, 0));
        line(2, "\tprimaryCarrierCfg                           = %8d\n", word(body, 4));
        line(2, "\tcurrentMode                                 = %8d\n", word(body, 8));
        const int32_t active = word(body, 12);
        line(2, "\tnumberActiveChannels                        = %8d\n", active);
        line(2, "\tcurrentModeStr                              = \"%s\"\n", fieldText(body, 16, 8).c_str());
        line(2, "\tprimaryCarrierCfgStr                        = \"%s\"\n", fieldText(body, 24, 32).c_str());
        // A count above the 11 rows the body has room for ends the printing after the fixed
        // fields. Otherwise all 11 rows are printed, whatever the count is.
        if (active > 11) return;
        for (uint32_t i = 0; i < eexImage::smxChannels; ++i) {
            // Rows of 20 bytes follow the 56 bytes of fixed fields. The last, channel 10, starts
            // at 256 and ends at 276, exactly smxStatusBody.
            const uint32_t at = 56 + 20 * i;
            float rate;
            // The rate is the row's fifth word, at offset 16. It is copied with memcpy because the
            // body is a byte buffer, and reading it through a float pointer would break the
            // aliasing and alignment rules.
            memcpy(&rate, body + at + 20 - 4, sizeof rate);
            line(2, "\t%2d/%2d: Total: %8d MPS %8d AAS %8d Rate %f\n", i, word(body, at), word(body, at + 4),
                 word(body, at + 8), word(body, at + 12), static_cast<double>(rate));
        }
    }

private:
    const traceLevel* level_;
};

}  // namespace

// Traces one record between two rules of dashes. The record must hold msgLen bytes behind its
// route and length words, since every later bound is derived from msgLen and not from the LEN
// field of the CL header, which is only printed.
void eexCore::coreMsgPrint(const EEXPX_MSG_t* record) {
    const recordPrinter print(traceLevel_);
    const uint32_t length = record->msgLen;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
    static constexpr char rule[] = "--------------------------------------------------------------------------------";
    static_assert(sizeof rule == 81, "a rule of 80 dashes");
    print.line(2, "%s\n", rule);
    print.line(1, "Length: %6d Bytes, Output To: %d\n", static_cast<int>(length), static_cast<int>(record->outputTo));
    // Messages of up to 4 bytes get just the length line and the rules. From 5 to 11 bytes there
    // is no whole CL header to decode, but the hex dump can still show them.
    if (length > 4) {
        // Its CL header and body only when the message holds a whole CL header.
        if (length >= clHeader) {
            const uint8_t* cl = bytes + EEXPX_MSG_HDR_SIZE;
            const uint8_t* body = cl + clHeader;
            // Cannot wrap below zero, as length is at least 12 here. A message of 120 bytes leaves
            // 108, just enough for smxState.
            const uint32_t bodyLength = length - clHeader;
            const uint32_t id = coreMsgId(record);
            print.line(2, "CL:  VER- 0x%02x RSR-%5i SEQ-%5i MSG-%8x LEN-%5d\n", cl[0], cl[1], loadBe16(cl + 2), id,
                       static_cast<int>(loadBe32(cl + 8)));
            const msgNameRow* row = nullptr;
            for (const msgNameRow& r : nameTable) {
                if (r.id == id) row = &r;
            }
            if (!row) {
                print.line(1, "UNKNOWN CL TYPE (0x%08x) \n", id);
            } else {
                // The name appears at a lower trace level than the decoded fields, whose lines use
                // threshold 2.
                if (row->line) print.line(row->everyLevel ? -1 : 1, "%s\n", row->line);
                // A body that is too short for its decoder is skipped without a message; its name
                // line is still printed. A longer one is accepted and the surplus ignored.
                if (row->details == msgDetails::initImage && bodyLength >= eexImage::size) print.initImage(body);
                if (row->details == msgDetails::smxState && bodyLength >= smxStateBody) print.smxState(body);
                if (row->details == msgDetails::smxStatus && bodyLength >= smxStatusBody) print.smxStatus(body);
                if (row->details == msgDetails::serviceInfo && bodyLength >= serviceInfoWords) {
                    print.line(2, "    mpsProgramType:               %u\n", loadHost32(body));
                    print.line(2, "    mpsAudioProcessing:           %u\n", loadHost32(body + 4));
                }
            }
        }
        // Tested here because osaHexDump is not given the trace level.
        if (traceOn(traceLevel_, 5)) {
            osaHexDump(bytes, static_cast<int>(length > dumpLimit ? dumpCut : length));
            // Pushes the buffered standard output out at once, so that the dump is not held back.
            fflush(stdout);
        }
    }
    print.line(2, "%s\n", rule);
}
