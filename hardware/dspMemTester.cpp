// The DSP memory test over one range, and the DSP tests' messages.
#include "hardware/dspMemTester.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "hardware/exporterPciInterface.h"
#include "services/clock.h"

namespace {

constexpr uint32_t wordBytes = 4;

long wallSeconds() { return static_cast<long>(activeClock().wall().tv_sec); }

}  // namespace

void dspTestMessage(char* text, size_t textSize, const char* format, ...) {
    char line[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (text && textSize > 0) std::snprintf(text, textSize, "%s", line);
    std::printf("%s\n", line);
}

// One number of the C library's generator stays below 2^31, so a word of one number
// would never set bit 31 and a bit stuck at 0 there would pass: two numbers make each
// word, and every bit takes both values.
uint32_t dspMemTester::nextPattern() {
    const uint32_t high = static_cast<uint32_t>(std::rand());
    return high << 16 ^ static_cast<uint32_t>(std::rand());
}

int dspMemTester::dspMemTestRange(uint32_t start, uint32_t end, char* text, size_t textSize) {
    // The same seed gives the same sequence again for the comparison, without keeping it.
    const long started = wallSeconds();
    const unsigned seed = static_cast<unsigned>(started);
    std::srand(seed);
    for (uint64_t address = start; address < end; address += wordBytes) {
        card_.dspWriteWord(0, static_cast<uint32_t>(address), nextPattern());
    }
    std::srand(seed);
    int passed = 0;
    int failed = 0;
    for (uint64_t address = start; address < end; address += wordBytes) {
        const uint32_t expected = nextPattern();
        uint32_t read = 0;
        card_.dspReadWord(0, static_cast<uint32_t>(address), &read);
        if (read == expected) {
            ++passed;
            continue;
        }
        ++failed;
        if (failed <= shownFailures) {
            dspTestMessage(text, textSize, "ERROR: Addr 0x%08x: Expected 0x%08x, Read 0x%08x",
                           static_cast<unsigned>(address), expected, read);
        } else if (failed == shownFailures + 1) {
            std::printf("NOTE: First 10 failures only shown, remainder suppressed\n");
        }
    }
    for (uint64_t address = start; address < end; address += wordBytes) card_.dspWriteWord(0, static_cast<uint32_t>(address), 0);
    if (text && textSize > 0) {
        std::snprintf(text, textSize, "%10d Bytes OK\n%10d Bytes FAILED\nTest took %ld seconds\n",
                      passed * static_cast<int>(wordBytes), failed * static_cast<int>(wordBytes),
                      wallSeconds() - started);
    }
    return failed > 0 ? -1 : 0;
}
