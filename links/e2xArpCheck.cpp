// The exciter link's look at the kernel's ARP table.
#include "links/e2xArpCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "osAbstraction/uniqueFd.h"

namespace {

// Judges from the text of the ARP table whether the exciter can be reached. e2xArpCheck reads the
// file into the caller's buffer and ends it with a zero byte; e2xArpEntryUsable then walks the
// text line by line, and lineFlags picks out the exciter's line. The first line with the address
// decides, so later ones are not looked at.
constexpr unsigned arpComplete = 0x2;
constexpr unsigned arpPermanent = 0x4;

// The flags of a line "address  0xHW  0xFLAGS ..." whose first column is the address;
// -1 when the line is another address's, -2 when its flags cannot be read.
long lineFlags(const char* line, const char* lineEnd, const char* dottedAddress) {
    const size_t addressLength = strlen(dottedAddress);
    if (static_cast<size_t>(lineEnd - line) <= addressLength || strncmp(line, dottedAddress, addressLength) != 0 ||
        (line[addressLength] != ' ' && line[addressLength] != '\t')) {
        return -1;
    }
    char copy[256];
    const size_t n = std::min(static_cast<size_t>(lineEnd - line), sizeof copy - 1);
    memcpy(copy, line, n);
    copy[n] = '\0';
    unsigned hardwareType = 0;
    unsigned flags = 0;
    char address[64];
    if (sscanf(copy, "%63s 0x%x 0x%x", address, &hardwareType, &flags) != 3) return -2;
    return static_cast<long>(flags);
}

}  // namespace

bool e2xArpEntryUsable(const char* arpText, const char* dottedAddress) {
    for (const char* line = arpText; *line != '\0';) {
        const char* end = strchr(line, '\n');
        if (end == nullptr) end = line + strlen(line);
        const long flags = lineFlags(line, end, dottedAddress);
        if (flags == -2) return false;
        if (flags >= 0) return (static_cast<unsigned long>(flags) & (arpComplete | arpPermanent)) != 0;
        line = *end == '\n' ? end + 1 : end;
    }
    return true;
}

bool e2xArpCheck(const char* path, const char* dottedAddress, char (&buffer)[e2xArpBufferBytes]) {
    uniqueFd file(open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    size_t used = 0;
    // One read may return just part of the table, so reading goes on until the end, an error or a
    // full buffer. What was read by then is judged.
    while (used < sizeof buffer - 1) {
        const ssize_t n = read(file.get(), buffer + used, sizeof buffer - 1 - used);
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    buffer[used] = '\0';
    if (used == 0) return false;
    return e2xArpEntryUsable(buffer, dottedAddress);
}
