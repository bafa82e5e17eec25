// The value check over the exporter's own items: what it accepts the item holds exactly as
// given, what the item would clamp, cut, replace or read in part, and what the exporter could
// not use (its audio sizes among them, as the start takes them), it refuses with what the
// item takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/cfgText.h"
#include "config/coreAudioSizes.h"
#include "config/cfgValueCheck.h"
#include "config/data_itm_Base.h"
#include "config/exporterPorts.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
#include "masterConfig.h"
#include "qmMn/audioBlockSizes.h"
#include "radioCore/coretx.h"

namespace {

struct checkedMaster : masterConfig {
    std::string refusal(int32_t id, const std::string& text) { return cfgValueRefusal(*cfg.getItem(id), text.c_str()); }
    // What the item holds after the text arrived as a change request, as its text.
    std::string heldAfter(int32_t id, const std::string& text) {
        cfg.changeDataItem(cfg.getItem(id), text.c_str());
        char held[512] = {};
        cfg.getItemText(id, held, sizeof held);
        return held;
    }
};

TEST(cfgValueCheck, refusesWhatTheItemWouldChangeOrTheExporterCannotUseAndSaysWhatItTakes) {
    struct checkCase {
        int32_t id;
        std::string text;
        std::string refusal;  // "" accepted
    };
    const std::string overlongSlogan(96, 'x');
    std::string accented;  // 47 characters of two bytes each
    for (int i = 0; i < 47; ++i) accented += "\xc3\xa9";
    const std::string overlongAccented = accented + "\xc3\xa9";
    const char* latitudeForm = "N or S and degrees 0 to 90 in 10 characters, as N038.89000";
    const char* longitudeForm = "E or W and degrees 0 to 180 in 10 characters, as W077.03000";
    const std::string rtpPort = std::to_string(exporterPorts::rtpReceive);
    const std::string announcementPort = std::to_string(exporterPorts::timeAnnouncement);
    const char* blockSizes = "one of 64, 128, 256, 512, 1024, 2048, 4096, the audio block sizes the card takes";
    const char* strobe = "2048, the samples a strobe the core runs";
    const char* yesNo = "yes, no or a whole number (0 no, any other yes)";
    const std::string slogan = "at most 95 bytes of UTF-8 on one line without tabs or other controls";
    const std::string systemName = "at most 128 bytes of UTF-8 on one line without tabs or other controls";
    // What the station information carries: ISO-8859-1, and 7 bits in the long name.
    const std::string latin1Slogan =
        "at most 95 bytes of UTF-8 in characters of ISO-8859-1 without controls, as the station information carries "
        "them, not ";
    const std::string latin1Message =
        "at most 190 bytes of UTF-8 in characters of ISO-8859-1 without controls, as the station information carries "
        "them, not ";
    const std::string asciiLongName =
        "at most 56 characters of ASCII without controls, as the long name goes on air in 7 bits, not ";
    const checkCase cases[] = {
        {7, "9000", ""},
        {7, "-5", "a whole number from 0 to 65535"},
        {7, "12abc", "a whole number from 0 to 65535"},
        // A number's edge blanks are none of it, as a file line's are none of its value.
        {7, " 12 ", ""},
        {7, "\t12\t", ""},
        {7, "1 2", "a whole number from 0 to 65535"},
        {7, "99999999999999999999", "a whole number from 0 to 65535"},
        {7, "", "a whole number from 0 to 65535"},
        {16, "-800", ""},
        {16, "+800", ""},
        {77, "5", ""},
        {77, "99", "one of 1 (FM MP1-MP3 Dynamic), 2 (FM MP5 Dynamic), 3 (FM MP6 Dynamic), 4 (AM MA1), 5 (AM MA3)"},
        {308, "3", "one of 1 (mono), 2 (stereo), 4 (parametric stereo)"},
        {20, "0", "one of 1 (US/Canada), 2 (Europe)"},  // named by the list, outside the limits
        // A yes/no item reads yes and no in any case, and a whole number as 0 no, any other yes.
        {17, "1", ""},
        {17, "2", ""},
        {17, "YES", ""},
        {17, "\tno ", ""},
        {17, "maybe", yesNo},
        {17, "yes please", yesNo},
        {17, "1.0", yesNo},
        {33, "Yes", ""},  // an int item whose choices are 0 No and 1 Yes
        {5, "yes", "one of 0 (UDP (normal)), 1 (TCP), 2 (UDP (reverse))"},  // choices of other names
        {125, "12.5", ""},
        {125, "20", ""},
        {125, "20.001", "a number from 0 to 20"},
        {125, "1e1", "a number from 0 to 20"},
        {125, "nan", "a number from 0 to 20"},
        {125, "1.2.3", "a number from 0 to 20"},
        {125, ".", "a number from 0 to 20"},
        {135, "KABC", ""},
        {135, "WGN ", ""},
        {135, "KABCD", "1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank"},
        {135, "K@#!", "1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank"},
        {135, "kabc", "1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank"},
        {135, "", "1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank"},
        {135, "  ", "1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank"},
        {141, "", ""},
        // A text of any bytes is counted in bytes, however many characters they make.
        {141, overlongSlogan.c_str(), slogan},
        {141, accented.c_str(), ""},
        {141, overlongAccented.c_str(), slogan},
        // Any character but a control, in UTF-8 as a receiver decodes it, of those the air
        // carries: ISO-8859-1 in the universal name, slogan and station message, ASCII in
        // the long name, each refusal naming the first character it cannot carry.
        {141, "Radio \xf0\x9f\x93\xbb \xe2\x82\xac", latin1Slogan + "U+1F4FB"},
        {144, "Caf\u00e9 C", ""},
        {144, "\u00dcn\u00ef D", ""},
        {144, "no\u00a0break \u00ff", ""},
        {144, "\u03a9mega", latin1Message + "U+03A9"},
        {144, "price \u20ac5", latin1Message + "U+20AC"},
        {137, "Caf\u00e9 C", ""},
        {137, "\u4e2d\u6587", "at most 12 bytes of UTF-8 in characters of ISO-8859-1 without controls, as the station "
                              "information carries them, not U+4E2D"},
        {140, "Plain A3", ""},
        {140, "Caf\u00e9 C", asciiLongName + "U+00E9"},
        {140, "\u00dcn\u00ef D", asciiLongName + "U+00DC"},
        {141, "Rock\tRadio", slogan + ", not U+0009"},
        // C0, DEL and C1 controls on any text item, whatever its road.
        {313, "K\x1b[2J", systemName + ", not U+001B"},
        {313, "ring\x07", systemName + ", not U+0007"},
        {313, "next\xc2\x85line", systemName + ", not U+0085"},
        {313, "rub\x7f", systemName + ", not U+007F"},
        {144, "Caf\u00e9\x1b", "at most 190 bytes of UTF-8 on one line without tabs or other controls, not U+001B"},
        {141, "unit\xff", slogan},
        {141, "\xc0\xaf", slogan},          // a slash in two bytes
        {141, "\xed\xa0\x80", slogan},     // a surrogate half
        {141, "\xf4\x90\x80\x80", slogan}, // above U+10FFFF
        {141, "\xe2\x82", slogan},          // a character cut short
        {141, "The \"Best\" Rock #1, \\o/  ", ""},
        {313, "line1\nline2", systemName + ", not U+000A"},
        {313, "line1\r", systemName + ", not U+000D"},
        // The antenna position is what the station information reads: a hemisphere letter
        // and the degrees within their range, in the items' ten characters, which the
        // refusal names whatever else the text lacks.
        {148, "N038.89000", ""},
        {148, "S090.00000", ""},
        {148, "N38.890000", ""},
        {148, "N91.000000", latitudeForm},
        {148, "N090.00001", latitudeForm},
        {148, "NNNNNNNNNN", latitudeForm},
        {148, "..........", latitudeForm},
        {148, "38.89000N0", latitudeForm},
        {148, "N38.89.000", latitudeForm},
        {148, "n038.89000", latitudeForm},
        {148, "E038.89000", latitudeForm},
        {148, "N38.89", latitudeForm},
        {148, "N0038.89000", latitudeForm},
        {148, "", latitudeForm},
        {147, "W077.03000", ""},
        {147, "E180.00000", ""},
        {147, "W181.00000", longitudeForm},
        {147, "N077.03000", longitudeForm},
        // The PSD port is none that qmMn uses itself.
        {83, "11001", ""},
        {83, "10000", ""},  // the importer link's, a TCP port
        {83, rtpPort, "a port but " + rtpPort + ", which qmMn's RTP receiver holds"},
        {83, announcementPort, "a port but " + announcementPort + ", which qmMn's time announcements use"},
        {83, "0", "a whole number from 1 to 65535"},
        // The core's audio sizes are those the start uses: the card's audio block sizes
        // and the core's one strobe, within the limits the table gives them.
        {78, "2048", ""},
        {78, "64", ""},
        {78, "4096", ""},
        {78, "0", blockSizes},
        {78, "96", blockSizes},
        {78, "9999", blockSizes},
        {80, "2048", ""},
        {80, "0", strobe},
        {80, "4096", strobe},
        {80, "x", strobe},
    };
    checkedMaster master;
    for (const checkCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
        EXPECT_EQ(master.refusal(c.id, c.text), c.refusal);
    }
}

// A rule an item has of its own is asked before its type: where it refuses, its phrase
// stands; a text it leaves alone, the type judges.
TEST(cfgValueCheck, anItemsOwnRuleIsAskedBeforeItsType) {
    checkedMaster master;
    constexpr int32_t exciterPort = 7;
    master.cfg.getItem(exciterPort)->setValueRule(
        [](const char* text) { return std::string(std::strcmp(text, "9001") == 0 ? "a port but 9001" : ""); });
    const std::pair<const char*, const char*> cases[] = {
        {"9001", "a port but 9001"},
        {"9000", ""},
        {"x", "a whole number from 0 to 65535"},
    };
    for (const auto& [text, refusal] : cases) EXPECT_EQ(master.refusal(exciterPort, text), refusal) << text;
}

// Addresses and dates are read whole, field by field: the item would take what it can of
// them and keep the rest of its old value. What is taken, the item holds as it is read.
TEST(cfgValueCheck, addressesAndDatesAreReadWholeFieldByField) {
    struct fieldsCase {
        int32_t id;
        const char* text;
        const char* held;  // null: refused
    };
    constexpr int32_t exciterAddress = 6, exciterMac = 8, changeTime = 24;
    const fieldsCase cases[] = {
        {exciterAddress, "10.0.0.44", "10.0.0.44"},
        {exciterAddress, "010.010.010.100", "10.10.10.100"},  // as the menu's entry shows it
        {exciterAddress, "10.0.0.300", nullptr},
        {exciterAddress, "1.2.3.4.5", nullptr},
        {exciterAddress, "10.0", nullptr},
        {exciterAddress, "garbage", nullptr},
        {exciterAddress, " 10.0.0.1 ", "10.0.0.1"},
        {exciterAddress, "10.0.0 .1", nullptr},
        {exciterAddress, "10.0.-1.1", nullptr},
        {exciterAddress, "", nullptr},
        {exciterMac, "0:1b:2C:3d:4e:ff", "00:1B:2C:3D:4E:FF"},
        {exciterMac, "00:1b:2c:3d:4e:0ff", nullptr},  // the item reads two digits a field
        {exciterMac, "00:1b:2c:3d:4e", nullptr},
        {exciterMac, "00:1b:2c:3d:4e:5g", nullptr},
        {changeTime, "2024-02-29 23:59:59", "2024-02-29 23:59:59"},
        {changeTime, "2023-02-29 12:00:00", nullptr},
        {changeTime, "2024-13-01 12:00:00", nullptr},
        {changeTime, "2024-03-08 24:00:00", nullptr},
        {changeTime, "2024-03-08 12:60:00", nullptr},
        {changeTime, "2024-03-08 12:00", nullptr},
        {changeTime, "2024-03-08 12:00:00x", nullptr},
        {changeTime, "2024-3-8 12:00:00", nullptr},
    };
    const std::map<int32_t, std::string> takes = {{exciterAddress, "four numbers 0 to 255 as 10.10.10.100"},
                                                  {exciterMac, "six hex bytes as 00:1B:2C:3D:4E:5F"},
                                                  {changeTime, "a date and time as 2024-03-08 14:05:00"}};
    checkedMaster master;
    for (const fieldsCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
        EXPECT_EQ(master.refusal(c.id, c.text), c.held ? "" : takes.at(c.id));
        if (c.held) {
            EXPECT_EQ(master.heldAfter(c.id, c.text), c.held);
        }
    }
}

// The core's audio size items take what the start takes: the samples a strobe the core's
// INIT checks, and the block sizes the card's audio is given at the start.
TEST(cfgValueCheck, theCoreAudioSizesAreWhatTheStartTakes) {
    EXPECT_EQ(static_cast<uint32_t>(coreAudioSizes::samplesPerStrobe), CORE_SAMPLES_PER_STROBE);
    noCardPciKit noCard;
    exporterAbstractLib card{noCard};
    for (int size = 0; size <= 9999; ++size) {
        const bool taken = coreAudioSizes::transferRefusal(std::to_string(size).c_str()).empty();
        EXPECT_EQ(taken, setBlockSizes(&card, size, size) == 0) << size;
    }
}

// Every whole-number item of the table without a list or a rule of its own takes its limits
// and refuses one beyond each; each value it takes, the item holds as given.
TEST(cfgValueCheck, everyNumberItemTakesItsLimitsAndNothingBeyond) {
    checkedMaster master;
    int checked = 0;
    for (int32_t id = 0; id < 400; ++id) {
        data_itm_Base* item = master.cfg.getItem(id);
        if (!item || item->itmDataType() != cfgType::intItem || item->itmLookupCount() > 0 || item->itmValueRule())
            continue;
        SCOPED_TRACE(item->itmName());
        // As the item reads its limits: a float of 2^31 - 1 is 2^31.
        const int64_t lowest = limitToInt32(item->itmMinLimit());
        const int64_t highest = limitToInt32(item->itmMaxLimit());
        for (const int64_t value : {lowest, highest}) {
            EXPECT_EQ(master.refusal(id, std::to_string(value)), "");
            EXPECT_EQ(master.heldAfter(id, std::to_string(value)), std::to_string(value));
        }
        EXPECT_NE(master.refusal(id, std::to_string(lowest - 1)), "");
        EXPECT_NE(master.refusal(id, std::to_string(highest + 1)), "");
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

// Every bool item of the table, and every item whose choices are 0 No and 1 Yes, holds
// yes and no in any case and a whole number as 0 no, any other yes; the phrase of its
// refusal says so.
TEST(cfgValueCheck, everyYesNoItemTakesYesNoAndWholeNumbers) {
    checkedMaster master;
    const std::pair<const char*, const char*> spellings[] = {{"yes", "1"}, {"No", "0"}, {"YES", "1"}, {" no\t", "0"},
                                                             {"7", "1"}, {"-1", "1"}, {"0", "0"}, {"1", "1"},
                                                             // a whole number of any length
                                                             {"1234567890123456789", "1"},
                                                             {"-99999999999999999999999999", "1"},
                                                             {"0000000000000000000000000", "0"},
                                                             {"+0", "0"}};
    int checked = 0;
    for (int32_t id = 0; id < 400; ++id) {
        data_itm_Base* item = master.cfg.getItem(id);
        if (!item) continue;
        std::vector<cfgLookupEntry> choices;
        item->itmLookupList(choices);
        const bool noYes = choices.size() == 2 && choices[0].text == "No" && choices[1].text == "Yes";
        if (item->itmDataType() != cfgType::boolItem && !noYes) continue;
        SCOPED_TRACE(item->itmName());
        for (const auto& [text, held] : spellings) {
            EXPECT_EQ(master.refusal(id, text), "") << text;
            EXPECT_EQ(master.heldAfter(id, text), held) << text;
        }
        for (const char* text : {"on", "1e30", "--1", "+", "12 34"})
            EXPECT_EQ(master.refusal(id, text), "yes, no or a whole number (0 no, any other yes)") << text;
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

}  // namespace
