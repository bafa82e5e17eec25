// The one hex dumper: lines of 16 bytes to a stream or to standard output, and word dumps.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

// One line of a hex dump: the address of its first byte (low 32 bits), " %02x" per
// byte, and the bytes as characters ('.' for those outside '!'..'~').
struct hexDumpLine {
    uint32_t address;
    char hex[16 * 3 + 1];
    char text[16 + 1];
};
// Hands each line of 16 bytes to emit; the last, partial line always comes, so a
// length of 0 gives one line with empty parts.
void forEachHexDumpLine(const void* bytes, int length, const std::function<void(const hexDumpLine&)>& emit);

// Lines of 16 bytes: the address of the line's first byte (low 32 bits, 8 hex digits),
// ": ", " %02x" per byte padded to 48 columns, " | ", the bytes as characters ('.' for
// those outside '!'..'~'). The last, partial line is always written.
void hexDumpStream(std::ostream& out, const void* bytes, int length);

// Lines "%08x: %-48s | %-16s\n" on standard output: as hexDumpStream, with the text
// padded to 16 columns.
void osaHexDump(const void* bytes, int length);

// An empty line, then byteLength / 2 host-order 16-bit words in rows of at most 20, each
// right-aligned in 5 hex columns, then " (" the word count ")". Nothing below two bytes.
void hexDumpWords(std::ostream& out, const void* words, int byteLength);

enum dumpMode { dumpNone = 0, dumpRaw = 1, dumpHex = 2 };
// dumpHex writes a hex dump and a line end, anything else the raw bytes.
void writeToStream(std::ostream& out, int mode, const void* bytes, int length);
