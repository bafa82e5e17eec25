// Console lines as they arrive on the console's FIFO: any bytes, in one piece.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "services/cmdConsole.h"

namespace {

const cmdTableEntry commands[] = {
    {1, "m", "<value>", 1, 1, "Set m", nullptr},
    {2, "ta", "", 0, 2, "Two values", "detail"},
    {3, "many", "", 0, 60, "Many arguments", nullptr},
    {4, "help", "[command]", 0, 1, "This list", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};
const cmdTableEntry common[] = {
    {10, "x", "", 0, 0, "Exit", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    // The whole input is written before anything reads it, so it must fit in the pipe at once.
    if (size > 60000) size = 60000;  // within one pipe's capacity
    int fds[2];
    if (pipe(fds) != 0) return 0;
    // Nothing drains the pipe yet, so a blocking write to a full one would hang; this way it
    // returns short or fails.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const ssize_t written = write(fds[1], data, size);
    // With the only write end closed, reading meets end of file after the last byte instead of
    // waiting for more.
    close(fds[1]);
    {
        cmdConsole console(commands, common, 0, "eex->", fds[0]);
        // One read per byte and one more: 3 bytes written give 4 reads, a failed write (-1) none.
        for (ssize_t i = 0; i <= written; ++i) {
            const int id = console.readCommand();
            if (id == -1) continue;
            // Reaches past both ends: with argCount() at 2 the indexes are 4294967295 (from -1),
            // 0, 1, 2 and 3.
            for (int a = -1; a <= console.argCount() + 1; ++a) {
                const unsigned index = static_cast<unsigned>(a);
                (void)console.argStr(index);
                int64_t whole = 0;
                float fraction = 0;
                uint32_t hex = 0;
                (void)console.argNumber(index, INT64_MIN, INT64_MAX, &whole, "fuzzed");
                (void)console.argFraction(index, -FLT_MAX, FLT_MAX, &fraction, "fuzzed");
                (void)console.argHex(index, &hex, "fuzzed");
            }
            if (!console.lineWhole()) (void)console.notWholeRefusal(console.argStr(1));
            if (id == 4) console.printHelp();
        }
    }
    close(fds[0]);
    return 0;
}
