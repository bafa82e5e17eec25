// The decoder's TNS filter undoes the encoder's: coefficients of 3 and 4 bits, compressed
// or not, upwards and downwards; and the band limits that bound it.
#include "decoder/streamStorage.h"
#include "decoder/tnsDecoder.h"

#include "encoder/psy/psyConfig.h"
#include "encoder/tns/tns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Holds one tuning per block type, since the long and the short block each carry their own band
// table and TNS settings.
struct tuningPair {
    psyTuning longT;
    psyTuning shortT;
};

// Mono at 22050 Hz, 24000 bit/s, TNS on for both block types, the band wide enough that
// the encoder filters up to its TNS band limit.
const tuningPair& tunings() {
    // Built once, on the first call; later calls return the same constant object, so the tests can
    // keep references into it.
    static const tuningPair pair = [] {
        tuningPair p{};
        psyTuningInit(24000, 24000, 22050, 11025, 11025, 1, 11025, 0, 0, 0, &p.longT);
        psyTuningInit(24000, 24000, 22050, 11025, 11025, 1, 11025, PSY_BLOCK_SHORT, 0, 0, &p.shortT);
        // The tuning passed in is also the one that owns the tnsChannel being written, so
        // psyTuningInit has to fill it first.
        tnsConfigInit(24000, 22050, 1, 0, &p.longT.tnsChannel, p.longT, -1, 1);
        tnsConfigInit(24000, 22050, 1, PSY_BLOCK_SHORT, &p.shortT.tnsChannel, p.shortT, -1, 1);
        return p;
    }();
    return pair;
}

// The record the frame carries for the encoder's filter of window 0, read back upside down
// when the encoder filtered reversed lines.
TnsRecord recordOf(const tnsResult& result, int32_t numSwb, bool downwards) {
    // Only window 0 and its first filter are filled in; everything else keeps what the record's
    // constructor gave it.
    TnsRecord record;
    record.tnsPresent.value = 1;
    record.filterCount[0] = result.nFilt[0];
    TnsFilter& f = record.filters[0][0];
    f.top = numSwb;
    // The encoder's length counts bands downwards from the top: with 47 bands and a length of 30
    // the filter starts at band 17.
    f.bottom = numSwb - result.length[0];
    f.order = result.order[0];
    f.direction = downwards ? -1 : 1;
    f.coefBits = result.coefRes[0];
    // The quantised values are copied as they are, order of them. The compress flag has no place
    // here, so a compressed case must decode from the values and coefBits alone.
    std::copy_n(result.coef[0], f.order, f.coefficients);
    return record;
}

TEST(TnsDecoder, UndoesTheEncodersFilter) {
    struct Case {
        const char* name;
        bool isShort;
        std::vector<float> parcor;
        int32_t coefCompress;
        bool downwards;
    };
    // The parcor values decide compression: the cases containing 0.9 expect a flag of 0, those
    // with smaller values only expect 1.
    const Case cases[] = {
        {"long, 4 bits", false, {0.9f, 0.5f, 0.05f, 0.3f, -0.4f}, 0, false},
        {"long, 4 bits compressed", false, {-0.7f, 0.6f}, 1, false},
        {"long, downwards", false, {0.9f, -0.5f, 0.3f}, 0, true},
        {"long, compressed downwards", false, {-0.7f, 0.6f, 0.2f}, 1, true},
        {"short, 3 bits", true, {0.9f, 0.5f, 0.05f, 0.3f}, 0, false},
        {"short, 3 bits compressed", true, {0.5f, -0.4f}, 1, false},
        {"short, downwards", true, {0.9f, 0.5f, -0.3f}, 0, true},
    };
    // One generator serves all cases in turn, so adding or moving a case changes the input of
    // those after it.
    std::mt19937 rng(106);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const psyTuning& tuning = c.isShort ? tunings().shortT : tunings().longT;
        const tnsConfig& config = tuning.tnsChannel;
        const int32_t lines = c.isShort ? 128 : 1024;
        // Always a full 1024 lines; in a short case those from 128 up stay zero.
        std::vector<float> original(1024, 0.0f);
        for (int32_t i = 0; i < lines; ++i) original[size_t(i)] = uniform(rng);

        // The encoder filters upwards from where its result says; a downward filter is an
        // upward one over reversed lines.
        std::vector<float> energy(128, 1e6f);
        std::vector<float> scratch(1024);
        tnsResult result{};
        // Sets the wanted flag and the coefficients by hand, so the case chooses the filter rather
        // than an analysis of the signal. Work and result start from zero on each call, which
        // leaves no trace of a previous run. The parameter hides the outer line count.
        const auto encode = [&](std::vector<float>& lines) {
            tnsWork work{};
            work.window[0].filterWanted = 1;
            std::copy(c.parcor.begin(), c.parcor.end(), work.window[0].parcor);
            result = tnsResult{};
            return tnsApply(&result, &work, config, lines.data(), scratch.data(), tuning, energy.data(), 0,
                            c.isShort ? CIcsInfo::EIGHT_SHORT : CIcsInfo::ONLY_LONG, 1);
        };
        // This upward run is needed for downward cases too, because its length tells where the
        // range to reverse begins.
        std::vector<float> filtered(original);
        ASSERT_EQ(encode(filtered), 1);
        const int32_t first = tuning.swbOffset[tuning.bandCount - result.length[0]];
        const int32_t end = config.maxLine;
        if (c.downwards) {
            // The first run has already filtered this copy, so it starts again from the original.
            filtered = original;
            // Only the filtered range is turned round, and turned back afterwards, so the lines
            // outside it keep their places.
            std::reverse(filtered.begin() + first, filtered.begin() + end);
            ASSERT_EQ(encode(filtered), 1);
            std::reverse(filtered.begin() + first, filtered.begin() + end);
        }
        ASSERT_EQ(result.coefCompress[0], c.coefCompress);
        ASSERT_EQ(result.coefRes[0], c.isShort ? 3 : 4);

        CCoreIcsInfo ics;
        ics.windowSequence.value = c.isShort ? CIcsInfo::EIGHT_SHORT : CIcsInfo::ONLY_LONG;
        ics.numSwb = ics.bandCountOf(!c.isShort);
        ics.maxSfb.value = ics.numSwb;
        // The encoder's and the decoder's band tables must agree on both edges. In a downward case
        // the length is that of the second run, so this also shows that it began at the same line
        // as the first.
        ASSERT_EQ(ics.bandOffsets()[ics.numSwb - result.length[0]], first);
        ASSERT_EQ(ics.bandOffsets()[ics.tnsMaxBands()], end);
        CStreamStorage storage;
        CChannelStream& stream = storage.construct(ics, 0);
        std::copy_n(filtered.begin(), lines, stream.spectrum(0));
        CTnsDecoder::apply(recordOf(result, ics.numSwb, c.downwards), ics, ics.maxSfb.value, stream);
        // The comparison is by magnitude but the element keeps its sign, hence the fabs in the
        // tolerance. Input within 1000 allows an error of at most about 0.01.
        const float peak = *std::max_element(original.begin(), original.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        for (int32_t i = 0; i < lines; ++i)
            ASSERT_NEAR(stream.spectrum(0)[i], original[size_t(i)], 1e-5 * std::fabs(peak)) << "line " << i;
    }
}

// Where the filter acts: nowhere at order 0 or without TNS, and not above maxSfb.
TEST(TnsDecoder, BandLimits) {
    CCoreIcsInfo ics;
    ics.windowSequence.value = CIcsInfo::ONLY_LONG;
    ics.numSwb = ics.bandCountOf(true);
    TnsRecord record;
    record.tnsPresent.value = 1;
    record.filterCount[0] = 1;
    TnsFilter& f = record.filters[0][0];
    // The filter claims every band, so what stops it is maxSfb or the TNS band limit, not its own
    // range.
    f.top = ics.numSwb;
    f.bottom = 0;
    f.order = 2;
    f.coefBits = 4;
    f.coefficients[0] = 5;
    f.coefficients[1] = -3;
    struct Case {
        const char* name;
        int32_t present;
        int32_t order;
        int32_t maxSfb;
        // Lines below this one must change and those from it upwards must not; 0 means that
        // nothing changes.
        int32_t changedUpTo;  // line
    };
    const Case cases[] = {
        {"no TNS", 0, 2, 47, 0},
        {"order 0", 1, 0, 47, 0},
        {"maxSfb 10 ends the filter", 1, 2, 10, ics.bandOffsetsOf(true)[10]},
        {"the TNS band limit ends it", 1, 2, 47, ics.bandOffsetsOf(true)[ics.tnsMaxBands()]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is shared by the cases and f refers into it, so both varying fields are set
        // again on each pass.
        record.tnsPresent.value = c.present;
        f.order = c.order;
        CStreamStorage storage;
        CChannelStream& stream = storage.construct(ics, 0);
        std::fill_n(stream.spectrum(0), 1024, 1.0f);
        CTnsDecoder::apply(record, ics, c.maxSfb, stream);
        for (int32_t i = 0; i < 1024; ++i) {
            if (i < c.changedUpTo)
                ASSERT_NE(stream.spectrum(0)[i], i == 0 ? 0.0f : 1.0f) << "line " << i;
            else
                ASSERT_EQ(stream.spectrum(0)[i], 1.0f) << "line " << i;
        }
    }
}

}  // namespace
