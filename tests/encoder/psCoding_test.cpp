// Parametric stereo parameter coding: the four codes and the quantiser thresholds against
// the decoder's own lists, and the payload's choices: presence, direction by bit count,
// the forced frequency direction, the time reference and the empty first frame.
#include "encoder/ps/psEncoder.h"
#include "psPayloadParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::string bitsOf(uint32_t code, int32_t length) {
    std::string s;
    for (int32_t i = length - 1; i >= 0; --i) s += static_cast<char>('0' + ((code >> i) & 1u));
    return s;
}

TEST(PsCoding, CodesAreCompletePrefixFreeAndTheDecodersOwn) {
    // The order must match psTranscribedCodes, ICC before IID and frequency before time. The
    // direction test below relies on it as well when it takes entries 2 and 3 as the IID codes.
    const psCode* codes[4] = {&psIccFreqCode, &psIccTimeCode, &psIidFreqCode, &psIidTimeCode};
    for (int32_t c = 0; c < 4; ++c) {
        const psTranscribedCode& decoder = psTranscribedCodes[c];
        const psCode& code = *codes[c];
        SCOPED_TRACE(decoder.name);
        ASSERT_EQ(2 * code.lav + 1, decoder.count);
        double kraft = 0.0;
        std::vector<std::string> words;
        for (int32_t i = 0; i < decoder.count; ++i) {
            const int32_t d = decoder.words[i].difference;
            // A code covers the differences -lav..lav, so the table index is shifted by lav, and
            // the smallest difference sits at entry 0.
            const huffCodeword& codeword = code.codes[d + code.lav];
            const std::string word = bitsOf(codeword.code, codeword.length);
            EXPECT_EQ(decoder.words[i].bits, word) << "difference " << d;
            kraft += std::ldexp(1.0, -codeword.length);
            words.push_back(word);
        }
        // A sum of 2^-length equal to 1 means that no bit pattern is left unused. The terms are
        // powers of two that add up without rounding, so an exact comparison works.
        EXPECT_EQ(1.0, kraft);
        for (const std::string& a : words) {
            for (const std::string& b : words) {
                // Addresses are compared instead of texts, so two differences that share the same
                // codeword still count as a prefix clash.
                if (&a != &b) {
                    EXPECT_NE(0u, b.rfind(a, 0)) << a << " is a prefix of " << b;
                }
            }
        }
    }
}

// IID thresholds lie midway between the decoder's values, so an index is the nearest
// value's; ICC thresholds are the decoder's values themselves.
TEST(PsCoding, ThresholdsFollowTheDecodersValues) {
    for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
        for (int32_t k = 0; k < PS_QUANT_STEPS; ++k) {
            const float mid = 0.5f * (psDecodedIid(k, b) + psDecodedIid(k + 1, b));
            EXPECT_NEAR(mid, psIidThresholds[psIidClass[b]][k], 1.01e-4f) << "IID band " << b << ", step " << k;
        }
    }
    for (int32_t b = 0; b < PS_ICC_BANDS; ++b) {
        // Index k + 1 decodes to the very threshold that a value must exceed to receive it, so ICC
        // values are rounded down and not to the nearest. Both sides are the same numbers, which
        // allows an exact comparison.
        for (int32_t k = 0; k < PS_QUANT_STEPS; ++k)
            EXPECT_EQ(psDecodedIcc(k + 1, b), psIccValues[psIccClass[b]][k]) << "ICC band " << b;
    }
}

struct coder {
    psEncoderOwner ps;
    // Time differences refer to the indices of the frame before, so the parser keeps its memory
    // across calls. A coder object stands for one stream; frames that should not depend on each
    // other need separate objects.
    parsedPsData decoderMemory;
    explicit coder(int32_t iccOn = 1, int32_t iidOn = 1) {
        EXPECT_EQ(nullptr, psOpen(&ps, 44100, 64, 32, 0, iccOn, iidOn));
    }
    // Codes one measured entry and reads it back as the decoder would.
    parsedPsData code(const float* icc, const float* iid, int32_t forceFrequency, std::vector<int32_t>* bits) {
        // The writer codes history entry 1, not entry 0, which psAnalyse fills with the newest
        // frame. The values are therefore placed there directly, along with the envelope count
        // that marks the entry as measured.
        ps->envelopes[1] = 1;
        for (int32_t b = 0; b < PS_ICC_BANDS; ++b) ps->icc[0][b][1] = icc[b];
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) ps->iid[0][b][1] = iid[b];
        const int32_t n = psWriteParameters(ps.get(), forceFrequency);
        bits->clear();
        // Reading all n bits also empties the payload. Bits left behind would make the next
        // psWriteParameters return -1.
        for (int32_t i = 0; i < n; ++i) bits->push_back(static_cast<int32_t>(bitBufReadBits(ps->payload.get(), 1)));
        parsedPsData d = parsePsData(*bits, &decoderMemory);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(n, d.bitsRead) << "counted bits are the bits read";
        return d;
    }
};

TEST(PsCoding, PresenceAndQuantiserEdges) {
    struct edgeCase {
        const char* what;
        float icc0, iid0;  // band 0's values; the other bands 0
        // In the mode, 1 stands for IID only, 2 for ICC only, 3 for both and 0 for neither. A bit
        // count of -1 means the length is not checked.
        int32_t mode, iccIndex0, iidIndex0, bits;
    };
    const float iccT = psIccValues[0][0];
    const float iidT = psIidThresholds[0][0];
    // A threshold belongs to the lower index: a value equal to it keeps index 0, and the next
    // float beyond it gets 1, or -1 for a negative IID. Values far outside stop at 7 and -7.
    const edgeCase cases[] = {
        {"all zero: two 0 bits", 0.0f, 0.0f, 0, 0, 0, 2},
        {"ICC on its first threshold", iccT, 0.0f, 0, 0, 0, 2},
        {"IID on its first threshold", 0.0f, iidT, 0, 0, 0, 2},
        {"IID on minus its first threshold", 0.0f, -iidT, 0, 0, 0, 2},
        {"just above the ICC threshold", std::nextafter(iccT, 1.0f), 0.0f, 2, 1, 0, -1},
        {"just below minus the IID threshold", 0.0f, std::nextafter(-iidT, -1.0f), 1, 0, -1, -1},
        {"beyond the last thresholds", 5.0f, -9.0f, 3, 7, -7, -1},
    };
    for (const edgeCase& c : cases) {
        coder k;
        float icc[PS_ICC_BANDS] = {c.icc0};
        float iid[PS_IID_BANDS] = {c.iid0};
        std::vector<int32_t> bits;
        const parsedPsData d = k.code(icc, iid, 0, &bits);
        EXPECT_EQ(c.mode, d.mode) << c.what;
        EXPECT_EQ(c.iccIndex0, d.iccIndex[0]) << c.what;
        EXPECT_EQ(c.iidIndex0, d.iidIndex[0]) << c.what;
        if (c.bits >= 0) {
            EXPECT_EQ(std::vector<int32_t>(size_t(c.bits), 0), bits) << c.what;
        }
    }
}

// Index sets coded after a frame that sets the time reference; their costs in either
// direction are checked on the decoder's code lengths first.
TEST(PsCoding, DirectionByBitCountWithTiesAndForcingOnFrequency) {
    // IID indices run from -7 to 7, so differences lie between -14 and 14. That makes 29 entries,
    // with difference 0 at position 14.
    int32_t lengths[2][29] = {};  // the decoder's IID code lengths, frequency and time
    for (int32_t table = 0; table < 2; ++table) {
        const psTranscribedCode& c = psTranscribedCodes[2 + table];
        for (int32_t i = 0; i < c.count; ++i)
            lengths[table][c.words[i].difference + 14] = static_cast<int32_t>(std::string(c.words[i].bits).size());
    }
    // In the frequency direction band 0 is coded against 0 and each later band against the one
    // below it; in the time direction each band is coded against itself in the frame before. From
    // all twos to twos with a final 3, time pays for a single step of 1, while frequency also pays
    // for the 2 in band 0.
    auto costs = [&](const std::vector<int32_t>& prev, const std::vector<int32_t>& cur, int32_t* freq, int32_t* time) {
        *freq = *time = 0;
        for (size_t b = 0; b < cur.size(); ++b) {
            *freq += lengths[0][cur[b] - (b > 0 ? cur[b - 1] : 0) + 14];
            *time += lengths[1][cur[b] - prev[b] + 14];
        }
    };
    struct found {
        std::vector<int32_t> prev, cur;
    };
    std::vector<int32_t> twos(20, 2), lastUp(20, 0), twosLastUp(20, 2);
    lastUp[19] = 1;
    twosLastUp[19] = 3;
    const found tie{std::vector<int32_t>(20, 0), lastUp};  // 19 + 3 bits either way
    const found timeCheaper{twos, twosLastUp};             // time 22 bits, frequency 26
    int32_t f = 0, t = 0;
    costs(tie.prev, tie.cur, &f, &t);
    // These two assertions check the premises: if the code lengths did not give a tie and a
    // cheaper time direction, the cases below would prove nothing.
    ASSERT_EQ(f, t);
    costs(timeCheaper.prev, timeCheaper.cur, &f, &t);
    ASSERT_LT(t, f);
    auto valuesOf = [](const std::vector<int32_t>& indices) {
        std::vector<float> v;
        // A decoded value lies between the two midway thresholds around it, so quantising it
        // returns the index it came from.
        for (size_t b = 0; b < indices.size(); ++b) v.push_back(psDecodedIid(indices[b], int32_t(b)));
        return v;
    };
    struct directionCase {
        const char* what;
        const found* sets;
        int32_t force;
        bool inTime;
    };
    const directionCase cases[] = {
        {"equal counts: frequency", &tie, 0, false},
        {"time cheaper: time", &timeCheaper, 0, true},
        {"time cheaper but forced: frequency", &timeCheaper, 1, false},
    };
    const float noIcc[PS_ICC_BANDS] = {};
    for (const directionCase& c : cases) {
        coder k(0, 1);
        std::vector<int32_t> bits;
        // The first frame only sets the reference for both coder and parser. Its bits are
        // overwritten by the second call, which is the one examined.
        k.code(noIcc, valuesOf(c.sets->prev).data(), 0, &bits);
        const parsedPsData d = k.code(noIcc, valuesOf(c.sets->cur).data(), c.force, &bits);
        EXPECT_EQ(1, d.mode) << c.what;
        EXPECT_EQ(c.inTime, d.iidInTime) << c.what;
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
            EXPECT_EQ(c.sets->cur[size_t(b)], d.iidIndex[b]) << c.what << ", band " << b;
            // The reference has to follow even when the frame was coded in the frequency
            // direction, as the next frame may choose time.
            EXPECT_EQ(c.sets->cur[size_t(b)], k.ps->prevIidIndex[b]) << c.what << ": the reference moves on";
        }
    }
}

TEST(PsCoding, FirstFrameAndAFullPayload) {
    coder k;
    EXPECT_EQ(0, psWriteParameters(k.ps.get(), 0)) << "no entry measured yet: nothing written";
    EXPECT_EQ(0, bitBufGetBitCount(k.ps->payload.get()));
    EXPECT_EQ(0, psCopyPayload(nullptr, nullptr));

    k.ps->envelopes[1] = 1;
    // One nonzero index is enough to make the IID set present. If 0.5 quantised to 0 in band 3,
    // the payload would be just the two 0 bits and the check for more than 2 would fail.
    k.ps->iid[0][3][1] = 0.5f;
    const int32_t n = psWriteParameters(k.ps.get(), 0);
    EXPECT_GT(n, 2);
    EXPECT_EQ(-1, psWriteParameters(k.ps.get(), 0)) << "the payload still holds the frame's bits";
    bitBufOwner target(bitBufCreate(1024));
    // Copying hands over all n bits and empties the payload, which is what lets the write after it
    // succeed where the one before returned -1.
    EXPECT_EQ(n, psCopyPayload(k.ps.get(), target.get()));
    EXPECT_EQ(n, bitBufGetBitCount(target.get()));
    EXPECT_GT(psWriteParameters(k.ps.get(), 0), 2) << "emptied: the next frame is coded";
}

}  // namespace
