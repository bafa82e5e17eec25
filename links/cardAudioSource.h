// What the data link manager needs of the card: its audio sample counter, against which
// the exciter link paces its packets, and the audio bypass state reported to importers.
// The card object implements it.
#pragma once

#include <cstdint>

struct cardAudioStatus;
struct captureStartRecord;

class cardAudioSource {
public:
    virtual ~cardAudioSource() = default;
    // Fills the card's audio status, the free-running sample counter, of which the low 24
    // bits count, and the starts of the capture it counts, read together with it: the
    // counter starts again with each, so a reading counts on from the last one only while
    // their number is the same. 0, or the card's error.
    virtual int32_t getAudioStatus(cardAudioStatus* status, uint32_t* sampleCounter, captureStartRecord* counterStart) = 0;
    virtual bool isBypassActive() = 0;
};
