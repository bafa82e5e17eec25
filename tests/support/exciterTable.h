// The test exciter's table on an 80-column terminal: the header that names its columns
// and one row a second, each count fitted to its column, so that no count, however large,
// pushes a row past 80 columns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cardCounter.h"

// A count in at most width characters (3 or more): its digits where they fit, else in the
// smallest of thousands, millions and on that fits, with one decimal where that fits
// ("4.5M") or without ("123k"); cut, never rounded up.
std::string fittedCount(unsigned long long count, size_t width);

struct exciterTableRow {
    unsigned long long second = 0, blocks = 0, data = 0, crcFailures = 0, aflSeqBreaks = 0, timingOutOfOrder = 0,
                       dataPerBlockFaults = 0, frames = 0, audioFaults = 0;
    std::optional<unsigned long long> uncleanFrames;  // none without a decoded programme: "-"
    std::optional<cardLosses> card;                   // none while unknown: "-"
};

// The header's and each row's line, without a line end.
std::string exciterTableHeader();
std::string exciterTableLine(const exciterTableRow& row);
