// Hex dumps to a stream.
#pragma once

#include <cstdint>
#include <ostream>

// Lines of 16 bytes: the address of the line's first byte (low 32 bits, 8 hex digits),
// ": ", " %02x" per byte padded to 48 columns, " | ", the bytes as characters ('.' for
// those outside '!'..'~'). The last, partial line is always written.
void hexDumpStream(std::ostream& out, const void* bytes, int length);

// An empty line, then byteLength / 2 host-order 16-bit words in rows of at most 20, each
// right-aligned in 5 hex columns, then " (" the word count ")". Nothing below two bytes.
void hexDumpWords(std::ostream& out, const void* words, int byteLength);

enum dumpMode { dumpNone = 0, dumpRaw = 1, dumpHex = 2 };
// dumpHex writes a hex dump and a line end, anything else the raw bytes.
void writeToStream(std::ostream& out, int mode, const void* bytes, int length);
