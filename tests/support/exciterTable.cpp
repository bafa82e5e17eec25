// The test exciter's table; see the header.
#include "exciterTable.h"

#include <cstdio>

namespace {

// The columns in their order, each a name and a width; one blank between two columns
// (79 in all). The card model's two counts share a column, each in half of it less the
// slash.
enum columnIndex { second, blocks, data, crc, afl, order, noData, frames, unclean, audio, lost, underruns, columnCount };
// One column's heading and its width in characters; line() pads cells to the width but never cuts
// them, so the counts are shortened by fittedCount() beforehand.
struct column {
    const char* name;
    size_t width;
};
// Indexed by columnIndex, so the entries must keep its order. The widths add up to 68, and 11
// blanks make 79.
constexpr column columns[columnCount] = {{"s", 5},    {"blk/s", 5},  {"data", 7},   {"CRC", 4},
                                         {"AFL", 4},  {"ord", 4},    {"nodm", 4},   {"frames", 8},
                                         {"uncln", 5}, {"aud", 4},   {"lost", 9},   {"underruns", 9}};
// A width of 9 gives two halves of 4 and the slash.
constexpr size_t pairHalf = (columns[lost].width - 1) / 2;
static_assert(columns[lost].width == columns[underruns].width, "both pairs split alike");

std::string line(const std::string (&cells)[columnCount]) {
    std::string text;
    for (int c = 0; c < columnCount; ++c) {
        if (c > 0) text += ' ';
        // Blanks go in front, so cells line up on the right; the size test also keeps the
        // subtraction from wrapping.
        if (cells[c].size() < columns[c].width) text += std::string(columns[c].width - cells[c].size(), ' ');
        text += cells[c];
    }
    return text;
}

std::string count(unsigned long long n, columnIndex c) { return fittedCount(n, columns[c].width); }

std::string pair(const unsigned long long (&counts)[2]) {
    return fittedCount(counts[0], pairHalf) + "/" + fittedCount(counts[1], pairHalf);
}

}  // namespace

// Tries each unit with a decimal, then without, before the next larger one: 4567890 in width 4
// fails as "4567.8k" and "4567k" and fits as "4.5M".
std::string fittedCount(unsigned long long count, size_t width) {
    const std::string digits = std::to_string(count);
    if (digits.size() <= width) return digits;
    unsigned long long scale = 1;
    for (const char unit : {'k', 'M', 'G', 'T', 'P', 'E'}) {
        scale *= 1000;
        char text[32];
        // The remainder over a tenth of the unit gives one digit, cut by the integer division:
        // 567890 / 100000 is 5.
        std::snprintf(text, sizeof text, "%llu.%llu%c", count / scale, count % scale / (scale / 10), unit);
        if (std::string(text).size() <= width) return text;
        std::snprintf(text, sizeof text, "%llu%c", count / scale, unit);
        if (std::string(text).size() <= width) return text;
    }
    return digits;  // only for a width under 3
}

std::string exciterTableHeader() {
    std::string names[columnCount];
    for (int c = 0; c < columnCount; ++c) names[c] = columns[c].name;
    return line(names);
}

std::string exciterTableLine(const exciterTableRow& row) {
    // The cells are filled by position, so each must stand at the place of the columnIndex it
    // names, or it is fitted to another column's width.
    return line({count(row.second, second), count(row.blocks, blocks), count(row.data, data),
                 count(row.crcFailures, crc), count(row.aflSeqBreaks, afl), count(row.timingOutOfOrder, order),
                 count(row.dataPerBlockFaults, noData), count(row.frames, frames),
                 row.uncleanFrames ? count(*row.uncleanFrames, unclean) : "-", count(row.audioFaults, audio),
                 row.card ? pair(row.card->captureLosses) : "-", row.card ? pair(row.card->playUnderruns) : "-"});
}
