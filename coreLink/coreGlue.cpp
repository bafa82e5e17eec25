// The console's settings about the core: the tee channel letter and the dump filter.
#include "coreLink/coreGlue.h"

#include "osAbstraction/byteOrder.h"

std::atomic<uint32_t> coreDumpFilter{0};

int32_t teeChannelFromLetter(char letter) {
    switch (letter) {
        case 'D': case 'd': return 0;
        case 'A': case 'a': return 1;
        case 'E': case 'e': return 2;
        default: return 3;
    }
}

void setCoreDumpFilter(uint32_t msgId) {
    uint8_t clOrder[4];
    storeBe32(clOrder, msgId);
    coreDumpFilter = loadHost32(clOrder);
}
