// A reader of the parametric stereo data behind extension id 0, for tests, written from the
// monitor decoder's syntax and codes alone: the codes are transcribed as the bit strings the
// decoder reads, the indices rebuilt as it rebuilds them, and the values it assigns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One code as the decoder lists it: difference, then its bits in the order read.
struct psTranscribedCodeword {
    int32_t difference;
    const char* bits;
};

struct psTranscribedCode {
    const char* name;
    const psTranscribedCodeword* words;
    int32_t count;
};

// ICC frequency, ICC time, IID frequency, IID time.
extern const psTranscribedCode psTranscribedCodes[4];

// The decoder's values of an index: ICC 0..7 and IID -7..7 of a band.
float psDecodedIcc(int32_t index, int32_t band);
float psDecodedIid(int32_t index, int32_t band);

struct parsedPsData {
    bool ok = false;
    int32_t mode = 0;  // ICC present x 2 + IID present
    bool iccInTime = false;
    bool iidInTime = false;
    int32_t iccIndex[8] = {};
    int32_t iidIndex[20] = {};
    int32_t bitsRead = 0;
};

// Reads one frame's data from bits (one per entry) on top of the previous frame's indices,
// which it updates; ok when every codeword was found within the bits.
parsedPsData parsePsData(const std::vector<int32_t>& bits, parsedPsData* previous);
