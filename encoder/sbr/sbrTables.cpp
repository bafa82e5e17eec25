// The SBR start-offset rows by rate.
#include "encoder/sbr/sbrTables.h"

// The rate must match exactly, with no rounding to the nearest: 47999 Hz gets the default row, not
// the one that 48000 Hz uses.
const int8_t* sbrStartOffsets(int32_t sampleRate) {
    switch (sampleRate) {
    case 16000: return sbrStartOffsetRows[0];
    case 22050: return sbrStartOffsetRows[1];
    case 24000: return sbrStartOffsetRows[2];
    case 32000: return sbrStartOffsetRows[3];
    case 44100:
    case 48000:
    case 64000: return sbrStartOffsetRows[4];
    case 88200:
    case 96000: return sbrStartOffsetRows[5];
    default: return sbrStartOffsetRows[6];
    }
}
