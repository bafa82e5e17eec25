// The test configuration.
#include "cfgTestItems.h"


namespace {
// The add calls get only a pointer and no row count, so the closing -1 row has to stay last in
// both tables.
const cfgLookupRow intTexts[] = {{0, "Zero"}, {1, "One"}, {2, "Two"}, {3, "Three"}, {-1, ""}};
const cfgLookupRow noYesTexts[] = {{0, "No"}, {1, "Yes"}, {-1, ""}};
}  // namespace

testConfig::testConfig(int32_t mode) {
    using namespace testItem;
    // Binds the mode, trace level and error log before any file or item is added. The level and
    // log are declared ahead of cfg in the struct, so they exist before it and are destroyed after
    // it.
    cfg.context().bind(mode, &level, &log);
    // The order of these two calls matters: the file that is not saved comes first, which leaves
    // index 1 to the primary file.
    notSavedFile = cfg.addCfgFile(nullptr, "Not saved data", 2, -1);
    primaryFile = cfg.addCfgFile("testPrime.cfg", "Primary System Configuration", 2, 0);
    cfg.addCfgGroup(1, "Basic config Parameters");
    cfg.addCfgGroup(2, "Core operating Parameters");

    cfg.addIntItem(primaryFile, intId, 1, 255, 3, -8.0f, 7.0f, "IntItem", "An integer", nullptr,
                   "Integer help", intTexts, "dB");
    cfg.addFloatItem(primaryFile, floatId, 1, 255, 0.0f, -30.0f, 0.0f, "Monitor_Vol",
                     "Monitor volume (dBFs)", nullptr, "Volume help", "dBFs");
    cfg.addBoolItem(primaryFile, boolId, 2, 255, 0, 0.0f, 1.0f, "BoolItem", "A flag", nullptr,
                    nullptr, noYesTexts);
    cfg.addIpItem(primaryFile, ipId, 1, 255, ip_addr_s{{10, 10, 10, 100}}, "IpItem",
                  "An address", nullptr, nullptr);
    cfg.addMacItem(primaryFile, macId, 1, 255, mac_addr_s{}, "MacItem", "A MAC address", nullptr,
                   nullptr);
    const qmtime_s zero{};
    cfg.addTimeItem(primaryFile, timeId, 1, 255, &zero, "TimeItem", "Date/Time at last change",
                    nullptr, nullptr);
    cfg.addStringItem(primaryFile, textId, 2, 255, "US", 0.0f, 4.0f, "TextItem", "A text",
                      nullptr, nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    cfg.addIntItem(primaryFile, countId, 1, 255, 0, 0.0f, 2147483647.0f, "CountItem",
                   "A count", nullptr, nullptr, nullptr, nullptr);
    // Limits with a fraction on an integer item: the whole numbers inside 0.9 to 5.9 are 1 to 5.
    cfg.addIntItem(notSavedFile, fractionId, 1, 255, 2, 0.9f, 5.9f, "FractionItem", nullptr,
                   nullptr, nullptr, nullptr, nullptr);
}

// Returned by value, so reports logged later do not appear in a list already taken.
std::vector<std::string> testConfig::reports() const {
    return sink.reports();
}
