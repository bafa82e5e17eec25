// Concealment: the state machine and its gains walked through every transition, the
// outputs around lost frames with the parameters the encoder glue opens with, the window
// sequence and template chosen around a loss, the sign pattern and the parameter checks.
#include "decoder/interface/concealment.h"

#include "codecTables/aacBands.h"
#include "codecTables/sbrConstantData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using State = CConcealment::State;

struct frameOut {
    std::vector<float> lines = std::vector<float>(1024);
    int32_t windowSequence = 0;
};

// Stands in for the decoder around one channel: it fills the storage, calls the concealment and
// reads back what comes out. The ics and storage live as long as the rig because the concealment
// works on them from frame to frame.
struct concealRig {
    CConcealment concealment;
    CCoreIcsInfo ics;
    CStreamStorage storage;

    concealRig(uint8_t fadeOut, uint8_t fadeIn, uint8_t muteRelease) : concealment(fadeOut, fadeIn, muteRelease) {}

    // Call it only after the concealment has processed the frame: by then ics carries the window
    // sequence of the output, which can differ from the one put in.
    frameOut read(CChannelStream& stream) const {
        frameOut out;
        for (int32_t w = 0; w < 8; ++w)
            for (int32_t i = 0; i < 128; ++i) out.lines[size_t(128 * w + i)] = stream.spectrum(w)[i];
        out.windowSequence = ics.windowSequence.value;
        return out;
    }
    // A decoded frame of the window sequence with every line at value, except the lines
    // of long band zeroBand (all windows' lines of that short band for eight short windows).
    frameOut good(int32_t windowSequence, float value, int32_t zeroBand = -1) {
        // Set before anything else, since isLong() and the band offsets used below depend on it.
        ics.windowSequence.value = windowSequence;
        CChannelStream& stream = storage.construct(ics, 0);
        const int16_t* offsets = ics.bandOffsets();
        for (int32_t w = 0; w < 8; ++w)
            for (int32_t i = 0; i < 128; ++i) {
                const int32_t line = ics.isLong() ? 128 * w + i : i;
                const bool zero = zeroBand >= 0 && line >= offsets[zeroBand] && line < offsets[zeroBand + 1];
                stream.spectrum(w)[i] = zero ? 0.0f : value;
            }
        // The output takes the input's place in storage and runs one frame behind it, so the
        // stream is fetched from storage again instead of through the reference above.
        concealment.processGoodFrame(storage, ics);
        return read(*storage.stream());
    }
    frameOut bad() { return read(concealment.processBadFrame(ics, storage)); }
};

// The state describes the frame just received, while the gain belongs to the frame put out, one
// frame earlier. Hence a first good frame gives Normal with gain 0, and the first loss after it
// gives FirstBad with gain 1.
TEST(Concealment, StateMachineWalksEveryTransitionWithItsGain) {
    struct Case {
        uint8_t fadeOut, fadeIn, muteRelease;
        const char* frames;  // G good, B bad
        std::vector<State> states;
        // states and gains need one entry per letter of frames, because the loop indexes them by
        // frame number.
        std::vector<float> gains;
    };
    using S = State;
    // FadingOut halves the gain per frame: 0.5, 0.25. The fade-in moves in steps of 1 / (fadeIn +
    // 1) and a single loss does not restart it: with fadeIn 4 the sixth row goes 0.4, 0.6, 0.8
    // across FadeInInterrupted. With muteRelease 2, two good frames pass in MuteRelease before
    // FadingIn, and a loss among them returns to Muted and starts that count again.
    const Case cases[] = {
        {1, 1, 0, "GBGG", {S::Normal, S::FirstBad, S::Normal, S::Normal}, {0, 1, 1, 1}},
        {1, 1, 0, "GBBGG", {S::Normal, S::FirstBad, S::Muted, S::FadingIn, S::Normal}, {0, 1, 0, 0, 1}},
        {1, 1, 0, "BBG", {S::Start, S::Start, S::Normal}, {0, 0, 0}},
        {3, 2, 2, "GBBBBBGGGGB",
         {S::Normal, S::FirstBad, S::FadingOut, S::FadingOut, S::Muted, S::Muted, S::MuteRelease, S::MuteRelease,
          S::FadingIn, S::FadingIn, S::FirstBad},
         // the last: the counter restarts at fadeOutFrames before the fade-in formula reads it
         {0, 1, 0.5f, 0.25f, 0.5f, 0, 0, 0, 0, 1 - 1 / 3.0f, 0}},
        {1, 2, 0, "GBBGBBGGGG",
         {S::Normal, S::FirstBad, S::Muted, S::FadingIn, S::FadeInInterrupted, S::Muted, S::FadingIn, S::FadingIn,
          S::Normal, S::Normal},
         {0, 1, 0, 0, 1 - 1 / 3.0f, 0.5f, 0, 1 - 1 / 3.0f, 1, 1}},
        {3, 4, 2, "GBBGBBBBGBGGGBGBBG",
         {S::Normal, S::FirstBad, S::FadingOut, S::Normal, S::FirstBad, S::FadingOut, S::FadingOut, S::Muted,
          S::MuteRelease, S::Muted, S::MuteRelease, S::MuteRelease, S::FadingIn, S::FadeInInterrupted, S::FadingIn,
          S::FadeInInterrupted, S::FadingOut, S::Normal},
         {0, 1, 0.5f, 0, 1, 0.5f, 0.25f, 0.5f, 0, 0, 0, 0, 0, 0.4f, 0.6f, 0.8f, 0.5f, 0}},
        {1, 2, 0, "GBBGBG", {S::Normal, S::FirstBad, S::Muted, S::FadingIn, S::FadeInInterrupted, S::Normal},
         {0, 1, 0, 0, 1 - 1 / 3.0f, 1 - 1 / 3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frames) + " with " + std::to_string(c.fadeOut) + ", " + std::to_string(c.fadeIn) + ", " +
                     std::to_string(c.muteRelease));
        concealRig rig(c.fadeOut, c.fadeIn, c.muteRelease);
        for (size_t i = 0; c.frames[i] != '\0'; ++i) {
            if (c.frames[i] == 'G')
                rig.good(CIcsInfo::ONLY_LONG, 1.0f);
            else
                rig.bad();
            // EXPECT keeps the walk going after a mismatch, so one run shows where the machine
            // leaves the table and whether it comes back.
            EXPECT_EQ(rig.concealment.state(), c.states[i]) << "frame " << i;
            EXPECT_FLOAT_EQ(rig.concealment.gain(), c.gains[i]) << "frame " << i;
        }
    }
}

// What a frame's output must be: silence, good frame j unchanged, or the frame rebuilt
// between good frames j and k with template t (j or k) in the output window sequence.
struct expected {
    enum Kind { Silent, Frame, Between } kind;
    int32_t j = -1;
    int32_t k = -1;
    int32_t templ = -1;
    // 0 is only-long in AAC, so rows that leave it out expect a long frame. This includes the
    // silent first output, even when the first input was long-start.
    int32_t windowSequence = 0;
};

// The value of good frame i, and its band widths (short bands cover all eight windows).
float valueOf(int32_t i) { return static_cast<float>(i + 2); }

// Line l's band, and its lines counted over the whole frame.
void bandOf(bool longBands, int32_t line, int32_t* first, int32_t* end) {
    // Has to be the row the rig's ics uses by default, as the rig sets no sampling rate.
    const aacRateRow& row = aacRateTable[7];
    const int16_t* offsets = longBands ? row.swbOffsetLong : row.swbOffsetShort;
    const int32_t bands = longBands ? row.numSwbLong : row.numSwbShort;
    const int32_t x = longBands ? line : line % 128;
    for (int32_t b = 0; b < bands; ++b)
        if (x < offsets[b + 1]) {
            *first = offsets[b];
            *end = offsets[b + 1];
            return;
        }
}

// The ASSERTs leave only this function, so a caller that loops must test HasFatalFailure() itself.
void expectOutput(const frameOut& out, const expected& e) {
    ASSERT_EQ(out.windowSequence, e.windowSequence);
    for (int32_t l = 0; l < 1024; ++l) {
        const float got = out.lines[size_t(l)];
        switch (e.kind) {
        case expected::Silent:
            ASSERT_EQ(got, 0.0f) << "line " << l;
            break;
        case expected::Frame:
            // Exact comparison: a good frame at full gain has to pass through with its values
            // unaltered.
            ASSERT_EQ(got, valueOf(e.j)) << "line " << l;
            break;
        case expected::Between: {
            // Constant neighbours: a band of N lines has energy 1 + N v^2 in either kind.
            int32_t first = 0;
            int32_t end = 0;
            const bool longBands = e.windowSequence != CIcsInfo::EIGHT_SHORT;
            bandOf(longBands, l, &first, &end);
            // For eight short windows a band's energy is summed over all of them: a band 4 lines
            // wide counts 32.
            const double n = (end - first) * (longBands ? 1 : 8);
            const double t = valueOf(e.templ);
            const double other = valueOf(e.templ == e.j ? e.k : e.j);
            // The rebuilt band gets the geometric mean of both neighbours' energies, which is a
            // fourth root on the amplitude. With t = 3, other = 5 and n = 4 it is 3 * (101 /
            // 37)^0.25, about 3.86, between the two values.
            const double magnitude = t * std::pow((1 + n * other * other) / (1 + n * t * t), 0.25);
            // The sign comes from the line's position and repeats after 512 lines; the good frames
            // here are all positive, so a negative line can only come from this pattern.
            const double sign = sbrNoiseTableV[l % 512].re > 0.0f ? 1.0 : -1.0;
            ASSERT_NEAR(got, sign * magnitude, 1e-5 * magnitude) << "line " << l;
            break;
        }
        }
    }
}

TEST(Concealment, OutputsAroundLostFrames) {
    using E = expected;
    constexpr int32_t L = CIcsInfo::ONLY_LONG, START = CIcsInfo::LONG_START, SHORT = CIcsInfo::EIGHT_SHORT,
                      STOP = CIcsInfo::LONG_STOP;
    struct Case {
        const char* name;
        std::vector<int32_t> frames;  // window sequence of each good frame, -1 a lost frame
        std::vector<expected> outputs;
    };
    // Outputs lag by one frame, so the lost frame 2 is rebuilt when frame 3 arrives and both
    // neighbours are known. The window sequence has to join the slopes on either side, and the
    // template is a neighbour of the same block kind, long or short. In the long-start and
    // long-stop row the rebuilt long-stop already ends on a long slope, so frame 3, received as
    // long-stop, goes out as only-long.
    const Case cases[] = {
        {"one loss: the last good frame, then the rebuilt frame at full gain",
         {L, L, -1, L, L},
         {{E::Silent}, {E::Frame, 0}, {E::Frame, 1}, {E::Between, 1, 3, 1, L}, {E::Frame, 3}}},
        {"two losses: the last good frame, silence up to the first good frame, then it",
         {L, L, -1, -1, L, L},
         {{E::Silent}, {E::Frame, 0}, {E::Frame, 1}, {E::Silent, -1, -1, -1, L}, {E::Silent, -1, -1, -1, L},
          {E::Frame, 4}}},
        {"losses before any good frame are silent",
         {-1, -1, L, L},
         {{E::Silent}, {E::Silent}, {E::Silent}, {E::Frame, 2}}},
        {"long-start and long-stop around a loss: a long-stop frame, then only-long",
         {L, START, -1, STOP, L},
         {{E::Silent}, {E::Frame, 0}, {E::Frame, 1, -1, -1, START}, {E::Between, 1, 3, 1, STOP}, {E::Frame, 3, -1, -1, L}}},
        {"eight short, then a loss, then long-stop: short output on the short template",
         {START, SHORT, -1, STOP, L},
         {{E::Silent}, {E::Frame, 0, -1, -1, START}, {E::Frame, 1, -1, -1, SHORT}, {E::Between, 1, 3, 1, SHORT},
          {E::Frame, 3, -1, -1, STOP}}},
        {"long-start, then a loss, then eight short: short output on the next frame's template",
         {L, START, -1, SHORT, STOP},
         {{E::Silent}, {E::Frame, 0}, {E::Frame, 1, -1, -1, START}, {E::Between, 1, 3, 3, SHORT},
          {E::Frame, 3, -1, -1, SHORT}}},
        {"eight short, then a loss, then only-long: long-stop output on the long template",
         {START, SHORT, -1, L, L},
         {{E::Silent}, {E::Frame, 0, -1, -1, START}, {E::Frame, 1, -1, -1, SHORT}, {E::Between, 1, 3, 3, STOP},
          {E::Frame, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        concealRig rig(1, 1, 0);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            // The value depends on the frame number, 2 for frame 0, 3 for frame 1, so an output
            // line tells which frame it came from and none looks like silence.
            const frameOut out = c.frames[i] < 0 ? rig.bad() : rig.good(c.frames[i], valueOf(static_cast<int32_t>(i)));
            expectOutput(out, c.outputs[i]);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Concealment, RebuiltFramesShareTheirSignsAndKeepZeroBands) {
    concealRig rig(1, 1, 0);
    rig.good(CIcsInfo::ONLY_LONG, 3.0f);
    rig.good(CIcsInfo::ONLY_LONG, 3.0f, 5);  // the template of the first loss, band 5 silent
    rig.bad();
    // This call returns the frame rebuilt for the loss; the 4.0 lines themselves come out with the
    // next call.
    const frameOut first = rig.good(CIcsInfo::ONLY_LONG, 4.0f);
    // Gives the second loss a good frame of its own as template, one without a silent band.
    rig.good(CIcsInfo::ONLY_LONG, 5.0f);
    rig.bad();
    const frameOut second = rig.good(CIcsInfo::ONLY_LONG, 6.0f);
    const int16_t* offsets = aacRateTable[7].swbOffsetLong;
    for (int32_t l = 0; l < 1024; ++l) {
        // The template's zeros stay zero under any band gain, although the frame after the loss
        // has energy in band 5.
        if (l >= offsets[5] && l < offsets[6]) {
            ASSERT_EQ(first.lines[size_t(l)], 0.0f) << "line " << l;
            continue;
        }
        const bool positive = sbrNoiseTableV[l % 512].re > 0.0f;
        ASSERT_EQ(first.lines[size_t(l)] > 0.0f, positive) << "line " << l;
        ASSERT_EQ(second.lines[size_t(l)] > 0.0f, positive) << "line " << l;
    }
}

TEST(Concealment, FadesOutsideOneToEightAreRefused) {
    struct Case {
        int fadeOut, fadeIn, muteRelease;
        bool valid;
    };
    // Both fades are tried at the ends of their range, 1 and 8, and one step outside; muteRelease
    // is accepted up to 255, the largest value its type holds.
    const Case cases[] = {{1, 1, 0, true}, {8, 8, 255, true}, {0, 1, 0, false}, {9, 1, 0, false}, {1, 0, 0, false}, {1, 9, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fadeOut) + ", " + std::to_string(c.fadeIn));
        try {
            CConcealment concealment(static_cast<uint8_t>(c.fadeOut), static_cast<uint8_t>(c.fadeIn), static_cast<uint8_t>(c.muteRelease));
            // Reached only when the constructor did not throw, so a refused row fails here if it
            // is accepted.
            EXPECT_TRUE(c.valid);
        } catch (const CConcealment::EInvalidParams& e) {
            EXPECT_FALSE(c.valid);
            EXPECT_EQ(e.code, 4097);
            EXPECT_STREQ(e.text, "invalid concealment parameters");
        }
    }
}

}  // namespace
