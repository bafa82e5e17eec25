// Parametric stereo decoding: every codeword of the encoder's codes, the encoder's payloads
// read back index by index and value against measured value, the index rules (clamping,
// absent sets) and the processing on synthetic QMF slots (level balance, decorrelation,
// unchanged copies).
#include "decoder/ps/psDecoder.h"
#include "encoder/ps/psEncoder.h"
#include "psPayloadParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Packs bits MSB first and reads them as the SBR extension would hand them over.
struct payload {
    std::vector<int32_t> bits;
    std::vector<uint8_t> bytes;

    void put(uint32_t value, int32_t n) {
        for (int32_t i = n - 1; i >= 0; --i) bits.push_back(static_cast<int32_t>((value >> i) & 1u));
    }
    void putDelta(const psCode& code, int32_t d) {
        const huffCodeword& codeword = code.codes[d + code.lav];
        put(codeword.code, codeword.length);
    }
    int32_t readInto(PsDecoder& ps) {
        bytes.assign(bits.size() / 8 + 4, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (0x80u >> (i % 8)));
        CSbrBitReader reader;
        reader.init(bytes.data(), static_cast<int32_t>(bits.size()));
        ps.readPsData(reader, static_cast<int32_t>(bits.size()));
        return reader.bitsRead();
    }
};

// A decoder as the SBR decoder makes it: 44100 Hz, 64 bands, 32 slots.
std::unique_ptr<PsDecoder> newDecoder() {
    std::unique_ptr<PsDecoder> ps;
    EXPECT_EQ(nullptr, createPsDecoder(ps, 44100, 64, 32));
    return ps;
}

// A frame with frequency-coded (or time-coded) differences for the sets given.
int32_t readFrame(PsDecoder& ps, const std::vector<int32_t>* icc, const std::vector<int32_t>* iid, bool inTime = false) {
    payload p;
    p.put((icc ? 2u : 0u) | (iid ? 1u : 0u), 2);
    if (icc) {
        p.put(inTime, 1);
        for (int32_t d : *icc) p.putDelta(inTime ? psIccTimeCode : psIccFreqCode, d);
    }
    if (iid) {
        p.put(inTime, 1);
        for (int32_t d : *iid) p.putDelta(inTime ? psIidTimeCode : psIidFreqCode, d);
    }
    const int32_t read = p.readInto(ps);
    EXPECT_EQ(static_cast<int32_t>(p.bits.size()), read);
    ps.decodePsParameters();
    return read;
}

TEST(PsDecoder, EveryCodewordOfTheEncodersCodes) {
    struct codeCase {
        const psCode* code;
        bool iid;
        bool inTime;
    };
    const codeCase cases[] = {{&psIccFreqCode, false, false},
                              {&psIccTimeCode, false, true},
                              {&psIidFreqCode, true, false},
                              {&psIidTimeCode, true, true}};
    for (const codeCase& c : cases) {
        for (int32_t d = -c.code->lav; d <= c.code->lav; ++d) {
            const auto owner = newDecoder();
            PsDecoder& ps = *owner;
            const std::vector<int32_t> deltas(c.iid ? PS_IID_BANDS : PS_ICC_BANDS, d);
            readFrame(ps, c.iid ? nullptr : &deltas, c.iid ? &deltas : nullptr, c.inTime);
            const PsFrameData& f = ps.frameData();
            EXPECT_EQ(c.iid ? 1 : 2, f.mode);
            EXPECT_EQ(c.inTime, (c.iid ? f.iidInTime : f.iccInTime) != 0);
            for (size_t b = 0; b < deltas.size(); ++b)
                EXPECT_EQ(d, c.iid ? f.iidDelta[b] : f.iccDelta[b]) << "lav " << c.code->lav << " time " << c.inTime;
        }
    }
}

// The decoded values against what the encoder measured: an IID value is the class's value
// nearest to the measured one (same sign, same log2 scale); an ICC value is the largest one
// not above it, and 0 below the first.
void expectNearestToMeasured(const psEncoder& enc, const PsDecoder& ps, int32_t frame) {
    for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
        const float measured = enc.iid[0][b][1];
        const float error = std::fabs(ps.iidValue()[b] - measured);
        EXPECT_LE(error, std::fabs(measured) + 1e-4f) << "frame " << frame << " IID " << b << ": 0 is nearer";
        for (float v : psDecIidValues[psIidClass[b]])
            for (float candidate : {v, -v})
                EXPECT_LE(error, std::fabs(candidate - measured) + 1e-4f) << "frame " << frame << " IID " << b;
    }
    for (int32_t b = 0; b < PS_ICC_BANDS; ++b) {
        const float measured = enc.icc[0][b][1];
        const float decoded = ps.iccValue()[b];
        EXPECT_LE(decoded, std::max(measured, 0.0f)) << "frame " << frame << " ICC " << b;
        for (float v : psIccValues[psIccClass[b]])
            EXPECT_TRUE(v <= decoded || v >= measured) << "frame " << frame << " ICC " << b << ": " << v << " fits below";
    }
}

// The encoder's payloads over frames of random parameters: indices and values as the
// independent reader of the syntax rebuilds them.
TEST(PsDecoder, EncoderPayloadsReadBackFieldByField) {
    psEncoderOwner enc;
    ASSERT_EQ(nullptr, psOpen(&enc, 44100, 64, 32, 0, 1, 1));
    const auto owner = newDecoder();
    PsDecoder& ps = *owner;
    parsedPsData reference;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> iccValue(0.0f, 1.1f), iidValue(-6.0f, 6.0f), drift(-0.3f, 0.3f);
    for (int32_t frame = 0; frame < 40; ++frame) {
        enc->envelopes[1] = 1;
        const bool still = frame % 4 == 3;  // repeat with small moves: time coding wins
        for (int32_t b = 0; b < PS_ICC_BANDS; ++b) {
            float& v = enc->icc[0][b][1];
            v = frame % 5 == 4 ? 0.0f : still ? v + 0.1f * drift(random) : iccValue(random);
        }
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
            float& v = enc->iid[0][b][1];
            v = frame % 7 == 6 ? 0.0f : still ? v + drift(random) : iidValue(random);
        }
        const int32_t n = psWriteParameters(enc.get(), 0);
        ASSERT_GE(n, 2);
        payload p;
        for (int32_t i = 0; i < n; ++i) p.put(bitBufReadBits(enc->payload.get(), 1), 1);
        const parsedPsData expected = parsePsData(p.bits, &reference);
        ASSERT_TRUE(expected.ok);
        EXPECT_EQ(n, p.readInto(ps)) << "frame " << frame;
        ps.decodePsParameters();
        EXPECT_EQ(expected.mode, ps.frameData().mode);
        EXPECT_EQ(expected.iccInTime, ps.frameData().iccInTime != 0);
        EXPECT_EQ(expected.iidInTime, ps.frameData().iidInTime != 0);
        for (int32_t b = 0; b < PS_ICC_BANDS; ++b) {
            EXPECT_EQ(expected.iccIndex[b], ps.iccIndex()[b]) << "frame " << frame << " ICC " << b;
            EXPECT_EQ(psDecodedIcc(expected.iccIndex[b], b), ps.iccValue()[b]);
        }
        for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
            EXPECT_EQ(expected.iidIndex[b], ps.iidIndex()[b]) << "frame " << frame << " IID " << b;
            EXPECT_EQ(psDecodedIid(expected.iidIndex[b], b), ps.iidValue()[b]);
        }
        expectNearestToMeasured(*enc, ps, frame);
    }
}

TEST(PsDecoder, IndexRules) {
    struct indexCase {
        const char* what;
        std::vector<int32_t> firstIcc, firstIid;   // frequency-coded frame
        std::vector<int32_t> secondIcc, secondIid;  // empty: set absent; else time-coded
        int32_t iccBand, iccIndex, iidBand, iidIndex;
    };
    const std::vector<int32_t> none;
    auto iidWith = [](int32_t band, int32_t d0, int32_t d1) {
        std::vector<int32_t> v(PS_IID_BANDS, 0);
        v[size_t(band)] = d0;
        v[size_t(band) + 1] = d1;
        return v;
    };
    auto iccWith = [](int32_t band, int32_t d) {
        std::vector<int32_t> v(PS_ICC_BANDS, 0);
        v[size_t(band)] = d;
        return v;
    };
    const indexCase cases[] = {
        {"frequency +7 +7 stays 7", iccWith(0, 0), iidWith(3, 7, 7), none, none, 0, 0, 4, 0},
        {"frequency -7 -7 stays -7", iccWith(0, 0), iidWith(3, -7, -7), none, none, 0, 0, 4, 0},
        {"ICC time delta below 0 clamps", iccWith(2, 3), iidWith(0, 0, 0), iccWith(2, -7), iidWith(0, 0, 0), 2, 0, 0, 0},
        {"ICC time delta above 7 clamps", iccWith(2, 3), iidWith(0, 0, 0), iccWith(2, 7), iidWith(0, 0, 0), 2, 7, 0, 0},
        {"IID time from the previous frame", iccWith(0, 0), iidWith(5, -4, 4), iccWith(0, 0), iidWith(5, 2, -14), 0, 0, 6, -7},
    };
    for (const indexCase& c : cases) {
        const auto owner = newDecoder();
        PsDecoder& ps = *owner;
        readFrame(ps, &c.firstIcc, &c.firstIid);
        if (c.secondIcc.empty()) {
            EXPECT_EQ(7 * (c.firstIid[3] > 0 ? 1 : -1), ps.iidIndex()[3]) << c.what;
            EXPECT_EQ(7 * (c.firstIid[3] > 0 ? 1 : -1), ps.iidIndex()[4]) << c.what;
            readFrame(ps, nullptr, nullptr);
        } else {
            readFrame(ps, &c.secondIcc, &c.secondIid, true);
        }
        EXPECT_EQ(c.iccIndex, ps.iccIndex()[c.iccBand]) << c.what;
        EXPECT_EQ(c.iidIndex, ps.iidIndex()[c.iidBand]) << c.what;
        if (c.secondIcc.empty()) {
            for (int32_t b = 0; b < PS_IID_BANDS; ++b) EXPECT_EQ(0.0f, ps.iidValue()[b]) << c.what << ": absent set";
        }
    }
}

// 32 slots x 64 bands of both channels; channel 0 filled from a generator.
struct qmfSlots {
    std::vector<float> store = std::vector<float>(4 * 32 * 64);
    std::vector<float*> rows[4];
    qmfSlots() {
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t n = 0; n < 32; ++n) rows[a].push_back(&store[size_t((a * 32 + n) * 64)]);
    }
    void fill(std::mt19937& random) {
        std::normal_distribution<float> g;
        for (int32_t n = 0; n < 32; ++n)
            for (int32_t k = 0; k < 64; ++k) {
                rows[0][size_t(n)][k] = g(random);
                rows[1][size_t(n)][k] = g(random);
                rows[2][size_t(n)][k] = rows[3][size_t(n)][k] = 99.0f;
            }
    }
    void apply(PsDecoder& ps) { ps.applyPs(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()); }
    float at(int32_t array, int32_t n, int32_t k) const { return rows[array][size_t(n)][k]; }
};

TEST(PsDecoder, LevelBalanceGivesTheRatioOfItsValue) {
    struct panCase {
        int32_t band, index;  // IID index reached by one frequency difference at band
        int32_t qmf;          // a QMF band inside it
    };
    const panCase cases[] = {{19, 7, 40}, {0, -3, 0}, {12, 5, 12}, {16, -7, 19}};
    for (const panCase& c : cases) {
        const auto owner = newDecoder();
        PsDecoder& ps = *owner;
        std::vector<int32_t> iid(PS_IID_BANDS, 0);
        iid[size_t(c.band)] = c.index;
        if (c.band + 1 < PS_IID_BANDS) iid[size_t(c.band) + 1] = -c.index;
        std::mt19937 random(3);
        qmfSlots q;
        for (int32_t frame = 0; frame < 2; ++frame) {
            readFrame(ps, nullptr, &iid);
            q.fill(random);
            const std::vector<float> input(q.store.begin(), q.store.begin() + 2 * 32 * 64);
            q.apply(ps);
            const float x = ps.iidValue()[c.band];
            const float r = std::exp2(x), g = 2.0f / (r + 1.0f);
            const int32_t first = frame == 0 ? 31 : 0;  // the first frame reaches x at its last slot
            for (int32_t n = first; n < 32; ++n) {
                const float in = input[size_t(n * 64 + c.qmf)];
                EXPECT_NEAR(r * g * in, q.at(0, n, c.qmf), 1e-4f * (1.0f + std::fabs(in)));
                EXPECT_NEAR(g * in, q.at(2, n, c.qmf), 1e-4f * (1.0f + std::fabs(in)));
                EXPECT_NEAR(std::exp2(x), q.at(0, n, c.qmf) / q.at(2, n, c.qmf), 1e-3f * r);
            }
        }
    }
    // The known answer: +7 in the top band, 5.8134, gives gains 1.965 and 0.035.
    const float r = std::exp2(psDecIidValues[4][6]);
    EXPECT_NEAR(1.965f, 2.0f * r / (r + 1.0f), 5e-4f);
    EXPECT_NEAR(0.035f, 2.0f / (r + 1.0f), 5e-4f);
}

TEST(PsDecoder, WithoutParametersBothChannelsCopyTheInput) {
    const auto owner = newDecoder();
    PsDecoder& ps = *owner;
    std::mt19937 random(5);
    qmfSlots q;
    // ICC and IID present but all 0, then mode 0 twice running: copies in every frame.
    const std::vector<int32_t> icc(PS_ICC_BANDS, 0), iid(PS_IID_BANDS, 0);
    for (int32_t frame = 0; frame < 3; ++frame) {
        if (frame == 0) {
            readFrame(ps, &icc, &iid);
        } else {
            readFrame(ps, nullptr, nullptr);
        }
        q.fill(random);
        const std::vector<float> input(q.store.begin(), q.store.begin() + 2 * 32 * 64);
        q.apply(ps);
        for (int32_t n = 0; n < 32; ++n)
            for (int32_t k = 0; k < 64; ++k)
                for (int32_t part = 0; part < 2; ++part) {
                    const float in = input[size_t((part * 32 + n) * 64 + k)];
                    ASSERT_FLOAT_EQ(in, q.at(part, n, k)) << "frame " << frame << " slot " << n << " band " << k;
                    ASSERT_FLOAT_EQ(in, q.at(2 + part, n, k)) << "frame " << frame << " slot " << n << " band " << k;
                }
    }
}

TEST(PsDecoder, FullCoherenceValueLeavesOnlyTheDecorrelatedSignal) {
    const auto owner = newDecoder();
    PsDecoder& ps = *owner;
    std::vector<int32_t> icc(PS_ICC_BANDS, 0);
    icc[1] = 7;   // band 1 (QMF band 1), class 1: value 1.0
    icc[2] = -7;  // back to 0 for the rest
    std::mt19937 random(9);
    qmfSlots q;
    float decorrelatedEnergy = 0.0f;
    for (int32_t frame = 0; frame < 2; ++frame) {
        readFrame(ps, &icc, nullptr);
        ASSERT_EQ(1.0f, ps.iccValue()[1]);
        q.fill(random);
        q.apply(ps);
        for (int32_t n = frame == 0 ? 31 : 0; n < 32; ++n) {
            // a = 0: the channels are +D and -D of the same decorrelated signal.
            EXPECT_FLOAT_EQ(q.at(0, n, 1), -q.at(2, n, 1));
            EXPECT_FLOAT_EQ(q.at(1, n, 1), -q.at(3, n, 1));
            decorrelatedEnergy += q.at(0, n, 1) * q.at(0, n, 1);
        }
        // Untouched bands: equal copies.
        EXPECT_FLOAT_EQ(q.at(0, 20, 5), q.at(2, 20, 5));
        EXPECT_FLOAT_EQ(q.at(0, 20, 40), q.at(2, 20, 40));
    }
    EXPECT_GT(decorrelatedEnergy, 0.0f) << "the delay lines pass the signal on";
}

// The decorrelator is time-invariant across frame borders: an impulse at slot 30 answers in
// the next frame exactly as one at slot 0 answers within its frame, in every band.
TEST(PsDecoder, DecorrelatorDelaysDoNotDependOnTheFrameBorder) {
    std::vector<int32_t> icc(PS_ICC_BANDS, 0);
    icc[4] = 4;  // bands 4..7 at 0.5623: a and the decorrelated part both present
    auto responseTo = [&](int32_t impulseSlot) {
        const auto owner = newDecoder();
        PsDecoder& ps = *owner;
        qmfSlots q;
        std::vector<float> response;  // channel 1, real, of the 32 slots from the impulse on
        for (int32_t frame = 0; frame < 3; ++frame) {
            readFrame(ps, &icc, nullptr);  // the first frame settles the interpolation
            std::fill(q.store.begin(), q.store.end(), 0.0f);
            if (frame == 1)
                for (int32_t k = 0; k < 64; ++k) q.rows[0][size_t(impulseSlot)][k] = 1.0f;
            q.apply(ps);
            for (int32_t n = 0; n < 32; ++n) {
                const int32_t since = (frame - 1) * 32 + n - impulseSlot;
                if (since < 0 || since >= 32) continue;
                for (int32_t k = 0; k < PS_DEC_ICC_TOP; ++k) response.push_back(q.at(2, n, k));
            }
        }
        return response;
    };
    const std::vector<float> within = responseTo(0);
    const std::vector<float> across = responseTo(30);
    ASSERT_EQ(within.size(), across.size());
    for (size_t i = 0; i < within.size(); ++i)
        ASSERT_FLOAT_EQ(within[i], across[i]) << "slot " << i / PS_DEC_ICC_TOP << " band " << i % PS_DEC_ICC_TOP;
}

}  // namespace
