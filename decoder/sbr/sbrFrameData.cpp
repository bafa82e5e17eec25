// Defaults of the SBR header and grid; see the header.
#include "decoder/sbr/sbrFrameData.h"

void initSbrFrameGrid(SbrFrameGrid* grid) {
    *grid = SbrFrameGrid{};
    grid->envelopes = 1;
    grid->borders[1] = SBR_SLOTS;
    grid->freqRes[0] = 1;
    grid->transientEnvelope = -1;
    grid->noiseEnvelopes = 1;
    grid->noiseBorders[1] = SBR_SLOTS;
}

void initSbrHeader(SbrHeader* header, int32_t coreRate) {
    *header = SbrHeader{};
    if (coreRate > 24000) header->upsampling = 0;
}
