// The QMF band tables of one SBR channel, rebuilt whenever its header changes: start and
// stop bands, the master table, the high- and low-resolution tables, the noise table and
// the limiter table. Every builder returns false when the header gives no usable table.
#pragma once

#include "decoder/sbr/sbrFrameData.h"

#include <cstdint>

struct SbrFrequencyTables {
    int32_t k0 = 0;
    int32_t k2 = 0;
    int32_t master[49] = {};
    int32_t masterBands = 0;
    int32_t high[49] = {};
    int32_t highBands = 0;
    int32_t low[25] = {};
    int32_t lowBands = 0;
    int32_t noise[6] = {};
    int32_t noiseBands = 0;
    int32_t kx = 0;
    int32_t top = 0;  // H = f_low[N_low]
    int32_t limiter[13] = {};
    int32_t limiterBands = 0;
};

bool findSbrStartStop(SbrFrequencyTables* tables, const SbrHeader& header, int32_t outputRate);
bool buildMasterTable(SbrFrequencyTables* tables, const SbrHeader& header);
// The tables below the master table; writes N_Q into the header. channels: synthesis QMF
// channels (64).
bool buildSbrDerivedTables(SbrFrequencyTables* tables, SbrHeader* header, int32_t channels);
// The whole rebuild: start and stop, the master table when the header's reset word asks
// for it, and the derived tables.
bool resetSbrFrequencyTables(SbrFrequencyTables* tables, SbrHeader* header, int32_t channels, int32_t outputRate);
// patchStarts: the start band of every patch, absolute.
bool buildLimiterTable(SbrFrequencyTables* tables, const int32_t* patchStarts, int32_t patches,
                       int32_t limiterBands);
