// The card's audio status as getAudioStatus reports it: lock, bypass, slaving and silence
// of the two inputs, the four 24-bit sample counters, the error counters and the
// measured input rates. All fields are 32 bits wide, in this order.
#pragma once

#include <cstdint>

struct cardAudioStatus {
    int32_t analogLocked = 0;          // the analog input's rate converter is locked
    int32_t digitalLocked = 0;         // the same for the digital input
    int32_t bypassRequested = 0;       // the bypass requested by software is on
    int32_t relayBypass = 0;           // the card reports its relay in bypass
    int32_t digitalSlaved = 0;         // analog routed to digital
    int32_t analogSilence = 0;         // silence detected on the analog input
    int32_t digitalSilence = 0;        // the same for the digital input
    uint32_t analogCaptureCount = 0;   // raw counter registers (24 bits count)
    uint32_t digitalCaptureCount = 0;
    uint32_t analogOutputCount = 0;
    uint32_t digitalOutputCount = 0;
    int32_t analogCaptureLosses = 0;
    int32_t digitalCaptureLosses = 0;
    int32_t analogPlayUnderruns = 0;
    int32_t digitalPlayUnderruns = 0;
    int32_t analogProtocolErrors = 0;
    int32_t digitalProtocolErrors = 0;
    float analogRate = 0.0f;           // Hz
    float digitalRate = 0.0f;
};
static_assert(sizeof(cardAudioStatus) == 19 * 4, "nineteen 32-bit words");

// The starts of the digital capture: its sample counter starts again with each, and stands
// still while the capture is off.
struct captureStartRecord {
    uint32_t starts = 0;     // since the card was opened
    uint32_t count = 0;      // the counter just after the last start
    uint32_t stoppedAt = 0;  // the counter just before it: where the capture before stopped
};
