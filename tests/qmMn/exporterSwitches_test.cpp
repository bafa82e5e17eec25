// qmMn's switches as its parser reads them, and the module trace table they fill: each
// row takes its own switch's level when given, else the global one.
#include "qmMn/exporterSwitches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts a program name ahead of the switches, as in a real argv, and returns what absorb() makes of
// them; the caller's parser keeps the values for later reading.
int parse(const std::vector<const char*>& args, cmdLine& parser) {
    std::vector<const char*> argv = {"./qmMn.x"};
    argv.insert(argv.end(), args.begin(), args.end());
    exporterSwitchTable table;
    return parser.absorb(static_cast<int>(argv.size()), argv.data(), table.rows, nullptr);
}

TEST(exporterSwitches, theTableTakesTheSwitchesInAnyCaseWithExactlyOneValue) {
    const struct {
        std::vector<const char*> args;
        // 0 is accepted, 2 a missing or surplus value, 3 a switch given twice even if its case
        // differs, 4 an unknown one: -t9 is known, -t10 is not.
        int result;
    } cases[] = {
        {{"-fg", "-i", "-def", "-h"}, 0},
        {{"-FG", "-Def", "-T", "3", "-t9", "12"}, 0},
        {{"-T"}, 2},
        {{"-t0", "1", "2"}, 2},
        {{"-fg", "-fG"}, 3},
        {{"-x"}, 4},
        {{"-t10", "1"}, 4},
    };
    for (const auto& c : cases) {
        // A fresh parser per case, so no switch carries over as a repeat.
        cmdLine parser;
        EXPECT_EQ(parse(c.args, parser), c.result) << c.args.front();
    }
}

TEST(exporterSwitches, eachTraceRowTakesItsSwitchOrTheGlobalLevel) {
    cmdLine parser;
    ASSERT_EQ(parse({"-T", "5", "-t3", "7", "-t9", "0"}, parser), 0);
    fillModuleTraceTable(parser, 5);
    const char* const names[moduleTraceRows] = {
        "GPS",           "PCI Interface",  "Interface Board", "Zovaravu Vuvedoda Core", "Audio Control",
        "Flash Interface", "Memory Manager", "Configuration",  "Message Processor",      "Data Link Manager",
    };
    for (int row = 0; row < moduleTraceRows; ++row) {
        EXPECT_STREQ(moduleTraceTable[row].name, names[row]);
        // Row 9 guards the explicit zero: -t9 0 must count as given, not fall back to 5.
        EXPECT_EQ(moduleTraceTable[row].level.load(), row == 3 ? 7 : row == 9 ? 0 : 5) << "row " << row;
    }
}

}  // namespace
