// The hex dumper.
#include "osAbstraction/hexDump.h"

#include <cstdio>
#include <cstring>

// Cuts a buffer into 16-byte lines and passes each to a callback, so the stream and standard
// output dumps share one formatter and differ only in how they write a line. The word dump does
// its own formatting.
void forEachHexDumpLine(const void* bytes, int length, const std::function<void(const hexDumpLine&)>& emit) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    int offset = 0;
    do {
        // A length of 20 gives 16 and then 4; a zero or negative length gives 0, and the do loop
        // still emits that one empty line.
        const int n = length - offset < 16 ? (length - offset > 0 ? length - offset : 0) : 16;
        hexDumpLine line{};
        line.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data + offset));
        for (int i = 0; i < n; ++i) {
            const uint8_t b = data[offset + i];
            // Each call writes three characters and a null that the next call overwrites; the
            // sixteenth null lands at index 48, the last of hex.
            snprintf(line.hex + 3 * i, 4, " %02x", b);
            line.text[i] = (b < '!' || b > '~') ? '.' : static_cast<char>(b);
        }
        emit(line);
        offset += 16;
    } while (offset < length);
}

void hexDumpStream(std::ostream& out, const void* bytes, int length) {
    forEachHexDumpLine(bytes, length, [&out](const hexDumpLine& line) {
        char head[64];
        snprintf(head, sizeof head, "%08x: %-48s | ", line.address, line.hex);
        out << head << line.text << '\n';
    });
    // Leaves the stream in decimal for whatever the caller writes next.
    out << std::dec;
}

void osaHexDump(const void* bytes, int length) {
    forEachHexDumpLine(bytes, length, [](const hexDumpLine& line) {
        std::printf("%08x: %-48s | %-16s\n", line.address, line.hex, line.text);
    });
}

void hexDumpWords(std::ostream& out, const void* words, int byteLength) {
    if (byteLength < 2) return;
    const int count = byteLength / 2;
    const auto* data = static_cast<const uint8_t*>(words);
    out << '\n';
    char cell[8];
    for (int i = 0; i < count; ++i) {
        uint16_t w;
        memcpy(&w, data + 2 * i, sizeof w);
        snprintf(cell, sizeof cell, "%5x", w);
        out << cell;
        // No break follows the final word, so the count stays on the last row: 40 words give one
        // break, after the twentieth.
        if (i % 20 == 19 && i + 1 < count) out << '\n';
    }
    out << " (" << std::dec << count << ")\n";
}

void writeToStream(std::ostream& out, int mode, const void* bytes, int length) {
    if (mode == dumpHex) {
        hexDumpStream(out, bytes, length);
        out << '\n';
    } else {
        out.write(static_cast<const char*>(bytes), length);
    }
}
