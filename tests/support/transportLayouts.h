// What a receiver knows of each service mode's audio transport, in the order of soakModes:
// the PDU bytes of P1 to P4, per audio stream the channel, the locator width and the PDU
// numbering of its transport, and with two streams the one whose frames arrive after their
// partners: the enhanced stream, sent once per L1 frame, but in MA3, whose core the
// multiplexer holds back by 22 PDUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "radioCore/smxTables.h"

struct streamLayout {
    int32_t chan;
    uint32_t stream;
    uint32_t locatorBits;
    uint32_t seqModulo;
};
struct modeLayout {
    int32_t pduBytes[4];
    std::vector<streamLayout> streams;
    size_t trailingStream = 1;
};
inline const modeLayout layouts[] = {
    {{18272, 0, 0, 0}, {{SMX_P1, 0, 16, 2}}},
    {{18272, 0, 288, 0}, {{SMX_P1, 0, 16, 2}}},
    {{18272, 0, 576, 0}, {{SMX_P1, 0, 16, 2}}},
    {{18272, 0, 576, 576}, {{SMX_P1, 0, 16, 2}}},
    {{576, 13664, 576, 0}, {{SMX_P1, 0, 12, 8}, {SMX_P2, 1, 16, 2}}},
    {{1152, 9056, 0, 0}, {{SMX_P1, 0, 12, 8}, {SMX_P2, 1, 16, 2}}},
    {{469, 0, 3000, 0}, {{SMX_P1, 0, 12, 8}, {SMX_P3, 1, 16, 2}}},
    {{469, 0, 3750, 0}, {{SMX_P1, 0, 12, 8}, {SMX_P3, 1, 16, 2}}, 0},
    {{563, 0, 0, 0}, {{SMX_P1, 0, 12, 8}}},
    {{563, 0, 0, 0}, {{SMX_P1, 0, 12, 8}}},
};
