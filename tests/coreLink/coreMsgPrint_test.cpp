// The core message printer: what each trace level shows of an INIT record, an unknown id,
// a record too short for a CL header, the SMX bodies, and how much is dumped.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "heapCounting.h"
#include "osAbstraction/byteOrder.h"
#include "coreLink/eexCore.h"
#include "coreLink/eexStateData.h"
#include "textPatterns.h"

namespace {

// A record: output-to 3, CL header with sequence 7, id and body.
std::vector<uint8_t> record(uint32_t id, const std::vector<uint8_t>& body) {
    // Eight bytes of output-to and length in host order, then the 12-byte CL header with its
    // fields in big-endian order, then the body. The length counts header and body but not the
    // first eight bytes, so a body of 4 gives 16. The three spare zero bytes at the end are not
    // counted either.
    std::vector<uint8_t> r(20 + body.size() + 3, 0);
    storeHost32(r.data(), 3);
    storeHost32(r.data() + 4, static_cast<uint32_t>(12 + body.size()));
    r[8] = 0x10;
    storeBe16(r.data() + 10, 7);
    storeBe32(r.data() + 12, id);
    storeBe32(r.data() + 16, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), r.begin() + 20);
    return r;
}

// What coreMsgPrint prints at the level, without the time stamps.
std::string printed(const std::vector<uint8_t>& r, int level) {
    traceLevel trace{level};
    eexCore core;
    // A new core for each call, with nothing set but the trace level, so no print depends on an
    // earlier one.
    core.init(nullptr, nullptr, nullptr, nullptr, nullptr, &trace);
    testing::internal::CaptureStdout();
    core.coreMsgPrint(reinterpret_cast<const EEXPX_MSG_t*>(r.data()));
    // Removes a leading stamp such as "  12.345678: " from each line. The group in front puts back
    // the line end that the pattern consumed.
    return replacePattern(testing::internal::GetCapturedStdout(), "(^|\n) *[0-9]+\\.[0-9]{6}: ", "$1");
}

const std::string rule = std::string(80, '-') + "\n";

// The hex dump's lines (16 bytes each) and the bytes on the last.
std::pair<int, int> dumpShape(const std::string& text) {
    int lines = 0, lastBytes = 0;
    for (const patternMatch& m : allMatches(text, "(^|\n)[0-9a-f]{8}: ([ 0-9a-f]*) \\|")) {
        ++lines;
        std::string hex = m[2];
        // The padding of a short last line is cut first, because the bytes are then counted at
        // three characters each. A text without a dump gives {0, 0}.
        hex.erase(hex.find_last_not_of(' ') + 1);
        lastBytes = static_cast<int>(hex.size() / 3);
    }
    return {lines, lastBytes};
}

std::vector<uint8_t> initImage() {
    using namespace eexImage;
    // Fields not set below stay zero and print as 0, as an empty text or as an empty schedule
    // line.
    std::vector<uint8_t> image(size, 0);
    uint8_t* p = image.data();
    storeHost32(p + primaryCarrierCfg, 4);
    storeHost32(p + audioSamplesPerXfer, 2048);
    storeHost32(p + alfnTime, 2026);
    storeHost32(p + alfnTime + 4, 347);
    storeHost32(p + alfnTime + 8, 23);
    p[gpsLocked] = 1;
    p[smxActChan + 0] = 1;
    // Each channel has one active byte and a pair of words of eight bytes in all, so channel 2 has
    // its sizes at 16 and 20. Channel 1 stays inactive and must not appear in the print.
    storeHost32(p + smxCfg, 466);
    p[smxActChan + 2] = 1;
    storeHost32(p + smxCfg + 16, 3747);
    storeHost32(p + smxCfg + 20, 12);
    memcpy(p + countryCode, "US", 2);
    storeHost32(p + fccId, 21);
    // No terminator follows inside the field, so the printer has to stop at the field's width.
    memcpy(p + stnNameShortName, "WABCDEFG", 8);  // fills its field
    memcpy(p + stnNameLong, "Long", 4);
    // An entry is 12 bytes: a count and two ids. Entry 0 holds the ids 1 and 12, printed as
    // CALLSIGN_STD_ID and UNKNOWN; entry 1 starts at 12 and holds the single id 0, STATION_ID.
    storeHost32(p + schedule, 2);
    storeHost32(p + schedule + 4, 1);
    storeHost32(p + schedule + 8, 12);
    storeHost32(p + schedule + 12, 1);
    storeHost32(p + schedule + 24, 7);  // block 2 claims more ids than an entry holds
    storeHost32(p + schedule + 28, 0);
    storeHost32(p + schedule + 32, 9);
    storeHost32(p + analogSrcCfg, 4);
    storeHost32(p + mpsCore, 4);
    // 9 is a value without a name and must print as UNKNOWN, while the 4 in the core field has
    // one.
    storeHost32(p + mpsEnh, 9);
    return image;
}

// Compared character for character, spelling and column widths included, so a change to the
// printer's texts has to be made here too.
const char* const initDetails =
    "  coreState:\n"
    "    primaryCarrierCfg:            AM_HYBRID\n"
    "    audioSamplesPerXfer:          2048 samples\n"
    "    audioStrobeLocked:            0\n"
    "    audioSamplesPerStrobe:        0\n"
    "    logLevel:                     0\n"
    "    alfnTime:                     2026/347/23/0/0 GPS LOCKED\n"
    "  smxState:\n"
    "    activeChannel  0:               466 MPS      0 AAS\n"
    "    activeChannel  2:              3747 MPS     12 AAS\n"
    "    bufferDelayInAlfn:            0\n"
    "    logLevel:                     0\n"
    "  sisState:\n"
    "    countryCode:                  US\n"
    "    fccId:                        21\n"
    "    stnNameShort.appendInfo:       0\n"
    "    stnNameShort.name:             WABCDEFG\n"
    "    unvStnNameShort.appendInfo:       0\n"
    "    unvStnNameShort.encode:           0\n"
    "    unvStnNameShort.name:             \n"
    "    stnNameLong:                    Long\n"
    "    sogan.enableBothSloganFormats: 0\n"
    "    slogan.encode:             0\n"
    "    sogan.name:               \n"
    "    stationMsg.priority:          0\n"
    "    stationMsg.encode:            0\n"
    "    stationMsg.msg:               \n"
    "    stationMsg.stnNameLong:         Long\n"
    "    Schedule  0:             CALLSIGN_STD_ID UNKNOWN \n"
    "    Schedule  1:             STATION_ID \n"
    "    Schedule  2:             STATION_ID PARAM_ID \n"
    "    Schedule  3:             \n"
    "    Schedule  4:             \n"
    "    Schedule  5:             \n"
    "    Schedule  6:             \n"
    "    Schedule  7:             \n"
    "    Schedule  8:             \n"
    "    Schedule  9:             \n"
    "    Schedule 10:             \n"
    "    Schedule 11:             \n"
    "    Schedule 12:             \n"
    "    Schedule 13:             \n"
    "    Schedule 14:             \n"
    "    Schedule 15:             \n"
    "    logLevel:                     0\n"
    "  mpsState:\n"
    "    stationInfoProgType:          0\n"
    "    stationInfoProcessingInfo:    0\n"
    "    analogSrcCfg:                 EEXPX_PCMM\n"
    "    decodeDigital:                0\n"
    "    core:                         DCC_PARAMETRIC_STEREO \n"
    "    enh:                          UNKNOWN               \n"
    "    logLevel:                     0\n";

TEST(coreMsgPrint, initRecordByLevel) {
    // The image has 852 bytes, the LEN of the CL line; with the 12 bytes of the CL header the
    // record's own length is 864.
    const std::vector<uint8_t> r = record(0x01010002, initImage());
    EXPECT_EQ(printed(r, 0), "");
    // Level 2 gives the length and the name; the frame, the CL line and the details begin at level
    // 3.
    EXPECT_EQ(printed(r, 2), "Length:    864 Bytes, Output To: 3\nEEXPX_CORE_MSG_INIT_ID:\n");
    EXPECT_EQ(printed(r, 3), rule + "Length:    864 Bytes, Output To: 3\n" +
                                 "CL:  VER- 0x10 RSR-    0 SEQ-    7 MSG- 1010002 LEN-  852\n" +
                                 "EEXPX_CORE_MSG_INIT_ID:\n" + initDetails + rule);
    // Above 5 the first 864 bytes of the record are dumped: 54 lines of 16 bytes.
    EXPECT_EQ(dumpShape(printed(r, 6)), std::make_pair(54, 16));
}

// The core thread prints every record it dispatches, whatever the trace level.
TEST(coreMsgPrint, aPcmRecordPrintedWithTracingOffTakesNoHeap) {
    if (heapUnderSanitizer()) GTEST_SKIP() << "the sanitizer's allocator is not counted";
    const std::vector<uint8_t> r = record(0x04010005, std::vector<uint8_t>(8224, 0));
    traceLevel trace{0};
    eexCore core;
    core.init(nullptr, nullptr, nullptr, nullptr, nullptr, &trace);
    // Read after the record and the core are built, so that only the print is counted. The helper
    // printed() cannot be used here, since its capture and strings take heap themselves.
    const uint64_t before = heapAllocations.load();
    core.coreMsgPrint(reinterpret_cast<const EEXPX_MSG_t*>(r.data()));
    EXPECT_EQ(heapAllocations.load(), before);
}

TEST(coreMsgPrint, framesUnknownIdsAndShortRecords) {
    const std::vector<uint8_t> unknown = record(0x05010001, {1, 2, 3, 4});
    EXPECT_EQ(printed(unknown, 0), "");
    EXPECT_EQ(printed(unknown, 2), "Length:     16 Bytes, Output To: 3\nUNKNOWN CL TYPE (0x05010001) \n");
    EXPECT_EQ(printed(unknown, 3), rule + "Length:     16 Bytes, Output To: 3\n" +
                                       "CL:  VER- 0x10 RSR-    0 SEQ-    7 MSG- 5010001 LEN-    4\n" +
                                       "UNKNOWN CL TYPE (0x05010001) \n" + rule);

    std::vector<uint8_t> tiny = record(0x01010001, {});
    // Only the length field is lowered; the bytes behind it still exist. The printer must go by
    // the field, and at 4 bytes even level 6 adds no dump.
    storeHost32(tiny.data() + 4, 4);
    for (int level : {3, 6}) EXPECT_EQ(printed(tiny, level), rule + "Length:      4 Bytes, Output To: 3\n" + rule);
    // Longer than 4 but short of a CL header: no CL line and no name, only the dump.
    storeHost32(tiny.data() + 4, 8);
    EXPECT_EQ(printed(tiny, 3), rule + "Length:      8 Bytes, Output To: 3\n" + rule);
    // Eight bytes by the length field make one dump line, although the buffer is longer.
    EXPECT_EQ(dumpShape(printed(tiny, 6)), std::make_pair(1, 8));

    // The station information request is named at every level, the set requests never.
    EXPECT_EQ(printed(record(0x03020001, {0, 0, 0, 0}), 0), "EEXPX_SIS_MSG_GET_STATION_INFO_ID Request\n");
    EXPECT_EQ(printed(record(0x03020004, {0, 0, 0, 0}), 2), "Length:     16 Bytes, Output To: 3\n");
}

TEST(coreMsgPrint, longRecordsAreDumpedIn1008Bytes) {
    // 1988 bytes of body and the 12 of the header make a length of 2000, well beyond the 1008
    // bytes dumped (63 lines of 16).
    const std::vector<uint8_t> r = record(0x04010005, std::vector<uint8_t>(2000 - 12, 0x41));
    EXPECT_EQ(dumpShape(printed(r, 6)), std::make_pair(63, 16)) << "1008 bytes";
    // Level 5 is still without a dump, which puts the threshold between 5 and 6.
    EXPECT_EQ(dumpShape(printed(r, 5)).first, 0);
}

TEST(coreMsgPrint, smxBodies) {
    // The body starts with one active byte per channel; the pairs of sizes follow from byte 12,
    // eight bytes a channel. Channel 3 thus has its MPS size at 36 and its AAS size at 40, and
    // byte 100 holds the buffer delay.
    std::vector<uint8_t> update(108, 0);
    update[3] = 1;
    storeHost32(update.data() + 12 + 24, 0);
    storeHost32(update.data() + 16 + 24, 500);
    storeHost32(update.data() + 100, 3);
    const std::string s = printed(record(0x02010003, update), 3);
    EXPECT_NE(s.find("EEXPX_SMX_MSG_ESTATE_UPDATE_ID \n  smxState.bufferDelayInAlfn                  =        3\n"
                     "  smxState.logLevel                           =        0\n"
                     "  Logical Channel  0: DISABLED MPS:        0 AAS:        0\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("  Logical Channel  3: ACTIVE   MPS:        0 AAS:      500\n"), std::string::npos);

    std::vector<uint8_t> status(276, 0);
    storeHost32(status.data() + 12, 12);
    // The two texts lie back to back, the second one from byte 24. The first has no terminator, so
    // a printer that ignored the field's width would run on into FM_HYBRID.
    memcpy(status.data() + 16, "MP1_LONGFM_HYBRID", 17);  // the mode text fills its 8 bytes
    const std::string st = printed(record(0x02020001, status), 3);
    EXPECT_NE(st.find("\tcurrentModeStr                              = \"MP1_LONG\"\n"
                      "\tprimaryCarrierCfgStr                        = \"FM_HYBRID\"\n"),
              std::string::npos)
        << st;
    EXPECT_EQ(st.find("Total:"), std::string::npos) << "more than 11 active channels: no entries";
    // 11 is the largest count accepted; its last entry has index 10, which is the line looked for.
    storeHost32(status.data() + 12, 11);
    EXPECT_NE(printed(record(0x02020001, status), 3).find("\t10/ 0: Total:        0 MPS"), std::string::npos);

    // Two words of four bytes, low byte first: 5 for the program type and 2 for the audio
    // processing.
    const std::string info = printed(record(0x03020006, {5, 0, 0, 0, 2, 0, 0, 0}), 3);
    EXPECT_NE(info.find("    mpsProgramType:               5\n    mpsAudioProcessing:           2\n"),
              std::string::npos)
        << info;
}

}  // namespace
