// Date texts that become the clock setting (the menu's date-time commit): whatever the
// text, the command that runs is date with one argument of the form MMDDhhmmYYYY.ss
// holding a valid date, and nothing runs for a text that is not one.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "osAbstraction/systemActions.h"
#include "services/dateTime.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Keeps the last command instead of running it.
class lastCommand final : public systemActions {
public:
    int runCommand(const std::vector<std::string>& argv) override {
        command = argv;
        return 0;
    }
    std::vector<std::string> command;
};

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

// The argument date takes: MMDDhhmmYYYY.ss, every field within its range.
bool validDateArgument(const std::string& arg) {
    if (arg.size() != 15 || arg[12] != '.') return false;
    for (size_t i = 0; i < arg.size(); ++i)
        if (i != 12 && !std::isdigit(static_cast<unsigned char>(arg[i]))) return false;
    const auto field = [&arg](size_t at, size_t length) { return std::stoi(arg.substr(at, length)); };
    return inRange(field(0, 2), 1, 12) && inRange(field(2, 2), 1, 31) && inRange(field(4, 2), 0, 23) &&
           inRange(field(6, 2), 0, 59) && inRange(field(8, 4), 1970, 9999) && inRange(field(13, 2), 0, 59);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lastCommand machineStandIn;
    static const bool installed = (setSystemActions(&machineStandIn), true);
    (void)installed;
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a zero byte
    machineStandIn.command.clear();
    const int result = setSystemDate(text.c_str());
    if (machineStandIn.command.empty()) {
        check(result == -1);
    } else {
        check(result == 0);
        check(machineStandIn.command.size() == 2 && machineStandIn.command[0] == "date");
        check(validDateArgument(machineStandIn.command[1]));
    }
    return 0;
}
