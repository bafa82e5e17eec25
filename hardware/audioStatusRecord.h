// The card's audio status as getAudioStatus reports it: lock, bypass and silence of the
// two inputs, from which the fault object derives the audio faults.
#pragma once

#include <cstdint>

struct audioStatusRecord {
    int32_t analogLocked = 0;     // non-zero while the analog input's rate converter is locked
    int32_t digitalLocked = 0;    // the same for the digital input
    int32_t bypassRequested = 0;  // non-zero while the bypass requested by software is on
    int32_t relayBypass = 0;      // non-zero while the card reports its bypass switch active
    int32_t analogSilence = 0;    // non-zero while silence is detected on the analog input
    int32_t digitalSilence = 0;   // the same for the digital input
};
