// qmCU's switch table.
#include "qmCU/cuSwitches.h"

#include "services/numberText.h"

namespace {

// The closing row with id -1 counts too: ten switches and it make rowCount's 11. A row added
// without raising rowCount does not compile; one removed without lowering it leaves a zeroed row
// after the closing one.
constexpr switchDef switchRows[cuSwitchTable::rowCount] = {
    {cuSwitch::view, 1, "-v", "Data Name", "Views a data item", 1, 0, 0},
    {cuSwitch::set, 1, "-s", "Data Name", "Sets a data item", 2, 0, 0},
    {cuSwitch::kill, 0, "-kill", "", "Terminate supervisor process", 0, 0, 0},
    {cuSwitch::trace, 0, "-T", " value", "Set trace level for debug (0-9)", 1, 0, 0},
    {cuSwitch::miniDisplay, 1, "-mc", "[nRows [nCols]]", "Mini display (2x20 etc)", 0, 2, 0},
    {cuSwitch::showLabels, 1, "-sl", "", "Show LED/Indicator Labels (only used for console operation)", 0, 0, 0},
    {cuSwitch::lcd, 1, "-lcd", "", "Use LCD Interface (default mode)", 0, 0, 0},
    {cuSwitch::interactive, 0, "-i", "[0|<1>]", "Enable / disable interactive mode.", 0, 1, 0},
    {cuSwitch::help, 0, "-h", "", "Display help", 0, 0, 0},
    {cuSwitch::extra, 0, "-dumy", "", "Extra param", 0, 0, 0},
    {-1, 0, "", "", "", 0, 0, 0},
};

}  // namespace

cuSwitchTable::cuSwitchTable() {
    for (int i = 0; i < rowCount; ++i) rows[i] = switchRows[i];
}

int cuTraceLevelOf(const char* text) {
    int64_t level = -1;
    // The range is checked on the 64-bit number before the cast, so 4294967301 gives -1 instead of
    // wrapping to 5.
    return wholeNumberText(text, &level) && level >= 0 && level <= 9 ? static_cast<int>(level) : -1;
}
