// Command lines: the fuzz input split at zero bytes into the arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "services/cmdLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // Built anew for each input and handed over by non-const pointer, so nothing written into it
    // carries over to the next.
    std::vector<switchDef> table = {
        {1, 0, "-fg", "", "Foreground", 0, 0, 0},
        {2, 1, "-T", "<level>", "Trace level", 1, 0, 0},
        {3, 0, "-p", "<x> [y]", "Points", 1, 2, 0},
        {4, 0, "-i", "", "Interactive", 0, 9, 0},
        {-1, 0, nullptr, nullptr, nullptr, 0, 0, 0},
    };
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args{"prog"};
    // The <= lets an empty input still give one empty argument, and "a" with a zero byte after it
    // give "a" and "". The limit of 64 counts "prog".
    for (size_t start = 0; start <= text.size() && args.size() < 64;) {
        // Without a further zero byte find gives npos; min turns that into the text's end, and
        // start then passes it and ends the loop.
        const size_t end = std::min(text.find('\0', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<const char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged while argv is in
    // use.
    for (const std::string& a : args) argv.push_back(a.c_str());

    cmdLine parser;
    parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr);
    char joined[9];
    // Ids 0 and 5 are not in the table.
    for (int32_t id = 0; id <= 5; ++id) {
        for (int i = -1; i <= parser.switchParamCount(id); ++i) {
            (void)parser.switchParamStr(id, i);
            (void)parser.switchParamInt(id, i);
        }
        parser.switchParams(id, 5, joined, sizeof joined - 1, ',');
    }
    for (int n = 0; n <= static_cast<int>(argv.size()); ++n) {
        (void)parser.switchIdAt(n);
        (void)parser.paramAt(n);
    }
    parser.printUsage("Usage: %s");
    return 0;
}
