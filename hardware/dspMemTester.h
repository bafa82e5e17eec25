// The DSP memory test over a range of DSP addresses: pseudo-random words of all 32 bits
// written, read back and compared, then the range cleared.
#pragma once

#include <cstddef>
#include <cstdint>

class exporterPciInterface;

class dspMemTester {
public:
    static constexpr int shownFailures = 10;

    explicit dspMemTester(exporterPciInterface& card) : card_(card) {}

    // Tests the words from start below end in steps of 4. The first failures are printed
    // and the summary of bytes passed and failed and the time taken goes into text (when
    // given). 0, or -1 when any word failed.
    int dspMemTestRange(uint32_t start, uint32_t end, char* text, size_t textSize);
    // The next test word from the C library's generator: after the same seed, the
    // compare takes the words the write took.
    static uint32_t nextPattern();

private:
    exporterPciInterface& card_;
};

// A message of the DSP tests: printed on standard output with a line end and kept in
// text (truncated to textSize; text may be null).
void dspTestMessage(char* text, size_t textSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
