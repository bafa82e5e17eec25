// Test doubles of the audio encoder and the monitor decoder (both put in the glue's place by reset) that
// honour their contracts: refusals, channel counts, version texts. The encoder's frames
// vary in size around each stream's budget (seeded, so runs repeat) and carry a running
// byte count per stream, so that tests can follow their bytes into PDUs. The decoder's
// output is a function of the lengths it was fed. Handles live in fixed tables, so a
// handle used after its close is seen, not dereferenced.
#pragma once

#include <cstdint>
#include <vector>

#include "radioCore/ruqenc.h"
#include "decoder/ruqcDec.h"
#include "encoder/ruqcEnc.h"

namespace codecDouble {

struct encoderSettings {
    bool refuseOpen = false;   // every open returns null
    uint32_t seed = 1;         // of each new encoder's frame sizes
    double smallest = 0.5;     // frame sizes lie in [smallest, largest] x the budget
    double largest = 1.5;
    bool recordFrames = false; // keep every frame (tests; not for long runs)
};

struct openCall {
    int32_t frameBytesA[2];
    int32_t frameBytesB[2];
    int32_t channelMode[2];
    float tuning;
    int32_t flags;
    uint8_t flag;
};

// Back to the defaults with both doubles in the glue's place (the glue otherwise reaches
// the product's encoder and decoder); forgets recorded frames and calls. Live handles stay live.
void reset();
encoderSettings& encoder();
// The doubles' operations, as reset puts them in the glue's place.
extern const ruqencEncoderOps_t encoderOps;
extern const ruqencDecoderOps_t decoderOps;
// Encoders and decoders opened and not yet closed.
int liveEncoders();
int liveDecoders();
// Close calls on a handle already closed (never a valid use).
int staleEncoderCloses();
int staleDecoderCloses();
int encoderOpens();  // every open call, refused ones included
const openCall& lastOpen();
// The frames of a stream in the order the encoders produced them.
const std::vector<std::vector<uint8_t>>& frames(int stream);
// Decoders: every open returns null while set.
void refuseDecoderOpen(bool refuse);
int decodeCalls();

// The decoder's output for a block fed len1 and len2 bytes: sample i of the first channel
// and of the second.
int16_t decodedFirst(uint16_t len1, int32_t i);
int16_t decodedSecond(uint16_t len2, int32_t i);

}  // namespace codecDouble
