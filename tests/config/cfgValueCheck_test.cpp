// The value check over the exporter's own items: what it accepts the item holds exactly as
// given, what the item would clamp, cut, replace or read in part it refuses with what the
// item takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/cfgText.h"
#include "config/cfgValueCheck.h"
#include "config/data_itm_Base.h"
#include "masterConfig.h"

namespace {

struct checkedMaster : masterConfig {
    std::string refusal(int32_t id, const std::string& text) { return cfgValueRefusal(*cfg.getItem(id), text.c_str()); }
    // What the item holds after the text is applied, as its text.
    std::string heldAfter(int32_t id, const std::string& text) {
        cfg.changeValue(id, text.c_str());
        char held[512] = {};
        cfg.getItemText(id, held, sizeof held);
        return held;
    }
};

TEST(cfgValueCheck, refusesWhatTheItemWouldChangeAndSaysWhatItTakes) {
    struct checkCase {
        int32_t id;
        const char* text;
        const char* refusal;  // "" accepted
    };
    const std::string overlongSlogan(96, 'x');
    const checkCase cases[] = {
        {7, "9000", ""},
        {7, "-5", "a whole number from 0 to 65535"},
        {7, "12abc", "a whole number from 0 to 65535"},
        {7, " 12", "a whole number from 0 to 65535"},
        {7, "99999999999999999999", "a whole number from 0 to 65535"},
        {7, "", "a whole number from 0 to 65535"},
        {16, "-800", ""},
        {16, "+800", ""},
        {77, "5", ""},
        {77, "99", "one of 1 (FM MP1-MP3 Dynamic), 2 (FM MP5 Dynamic), 3 (FM MP6 Dynamic), 4 (AM MA1), 5 (AM MA3)"},
        {308, "3", "one of 1 (mono), 2 (stereo), 4 (parametric stereo)"},
        {20, "0", "one of 1 (US/Canada), 2 (Europe)"},  // named by the list, outside the limits
        {17, "1", ""},
        {17, "2", "one of 0 (No), 1 (Yes)"},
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
        {148, "S012.50000", ""},
        {148, "12.5", "10 characters of \"NS0123456789.\", not all blank"},
        {141, "", ""},
        {141, overlongSlogan.c_str(), "at most 95 characters on one line"},
        {141, "The \"Best\" Rock #1, \\o/  ", ""},
        {313, "line1\nline2", "at most 128 characters on one line"},
        {313, "line1\r", "at most 128 characters on one line"},
        {6, "anything", ""},  // addresses are their parsers' to read
    };
    checkedMaster master;
    for (const checkCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
        EXPECT_EQ(master.refusal(c.id, c.text), c.refusal);
    }
}

// Every whole-number item of the table takes its limits and refuses one beyond each; each
// value it takes, the item holds as given.
TEST(cfgValueCheck, everyNumberItemTakesItsLimitsAndNothingBeyond) {
    checkedMaster master;
    int checked = 0;
    for (int32_t id = 0; id < 400; ++id) {
        data_itm_Base* item = master.cfg.getItem(id);
        if (!item || item->itmDataType() != cfgType::intItem || item->itmLookupCount() > 0) continue;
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

}  // namespace
