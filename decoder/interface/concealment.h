// Concealment of lost frames for one output channel. Every spectrum is passed on one frame
// late, so that a lost frame can be rebuilt from both of its neighbours; a small state
// machine fades the output out over runs of lost frames and back in after them.
#pragma once

#include "decoder/core/aacException.h"
#include "decoder/core/channelStream.h"
#include "decoder/core/icsInfo.h"
#include "decoder/interface/streamStorage.h"

#include <cstdint>

class CConcealment {
public:
    struct EInvalidParams : CAacOpenException {
        EInvalidParams() : CAacOpenException{4097, "invalid concealment parameters"} {}
    };

    enum class State : int32_t {
        Normal = 0,             // good frames pass at full gain
        FirstBad = 1,           // first lost frame: the last good one is output unchanged
        FadingOut = 2,          // lost frames, the gain falling
        Muted = 3,              // silent
        MuteRelease = 4,        // silent, counting good frames before fading in
        FadingIn = 5,           // good frames, the gain rising
        FadeInInterrupted = 6,  // a lost frame during the fade-in
        Start = 7,              // no good frame seen yet
    };

    // fadeOutFrames and fadeInFrames 1..8, else EInvalidParams; muteReleaseFrames any.
    CConcealment(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames);

    // storage holds the channel's decoded stream, of the kind of the window sequence in
    // ics; on return it holds the stream to synthesise and ics its window sequence.
    void processGoodFrame(CStreamStorage& storage, CIcsInfo& ics);
    // Builds the stream to synthesise in place of a lost frame in storage and returns it.
    CChannelStream& processBadFrame(CIcsInfo& ics, CStreamStorage& storage);

    State state() const { return current; }
    float gain() const { return outputGain; }

private:
    static constexpr int32_t LINES = CChannelStream::LINES;
    static constexpr int32_t SIGN_TABLE = 512;

    // One transition per frame, then the gain from the state before it and the counter.
    void updateState(bool badFrame);
    void onBadFrame();
    void onGoodFrame();
    void delayFrame(CStreamStorage& storage, CIcsInfo& ics);
    void interpolateFrame(CStreamStorage& storage, CIcsInfo& ics);
    // Writes the output window sequence into ics.
    void chooseWindowSequence(CIcsInfo& ics) const;
    // Fills the output stream from a template neighbour scaled band by band; may turn the
    // output into a long-stop frame.
    CChannelStream& interpolateEnergies(CStreamStorage& storage, CIcsInfo& ics);
    void randomizeSigns(CChannelStream& stream);
    // The output stream rebuilt in storage as the kind of windowSequence, holding lines.
    CChannelStream& rebuild(CStreamStorage& storage, CIcsInfo& ics, int32_t windowSequence, const float* lines);
    void muteIfSilent(CChannelStream& stream) const;

    float lastSpectrum[LINES] = {};
    int32_t lastWindowSequence = 0;
    float nextSpectrum[LINES] = {};
    int32_t nextWindowSequence = 0;
    int32_t badFrameCount = 0;
    int32_t counter = 0;
    State current = State::Start;
    State previousState = State::Start;
    float outputGain = 0.0f;
    int32_t noiseIndex = 0;
    uint8_t fadeOutFrames = 1;
    uint8_t fadeInFrames = 1;
    uint8_t muteReleaseFrames = 0;
};
