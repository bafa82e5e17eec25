// The SBR frame generator: grids of chosen transient sequences, and over random
// sequences every grid as the monitor decoder reads and checks it, joined frame to frame.
#include "encoder/sbr/sbrFrameGenerator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Feeds transient results to a frame generator and checks the grid it returns along with the coded
// fields it leaves in grid. Chosen sequences are compared with literal grids; random ones are
// rebuilt from the coded fields by decodeGrid and compared with the returned borders. The
// generator carries borders from one frame to the next, so the frames of a sequence go in order
// through one generatorOwner, and each sequence starts with a new one.
struct generatorOwner {
    std::unique_ptr<sbrFrameGenerator> g;
    explicit generatorOwner(int32_t spread = 1) {
        const int32_t settings[5] = {spread, 0, 1, 1, 1};
        EXPECT_EQ(nullptr, sbrFrameGenCreate(&g, settings, 16, 1));
    }
};

// The tables below fill this by position, so the order of the fields must not change. A
// transientEnvelope of 0 stands for none.
struct expectedFrame {
    sbrTransientResult transient;
    int32_t frameClass;
    std::vector<int32_t> borders;
    std::vector<int32_t> freqRes;
    int32_t transientEnvelope;
    std::vector<int32_t> noiseBorders;
    int32_t pointer;
};

// There is one border more than there are envelopes, the last being the end of the final envelope.
std::vector<int32_t> bordersOf(const sbrFrameInfo* info) { return {info->borders, info->borders + info->envelopes + 1}; }
std::vector<int32_t> freqResOf(const sbrFrameInfo* info) { return {info->freqRes, info->freqRes + info->envelopes}; }
std::vector<int32_t> noiseOf(const sbrFrameInfo* info) {
    return {info->noiseBorders, info->noiseBorders + info->noiseEnvelopes + 1};
}

TEST(SbrFrameGenerator, GridsOfTransientSequences) {
    struct sequenceCase {
        const char* what;
        std::vector<expectedFrame> frames;
    };
    // The transient border lies four units after the position: 0 gives 4, 13 gives 17, 15 gives
    // 19. In the FIXVAR and VARVAR grids the pointer counts back from the end, so with four
    // envelopes pointer 4 means envelope 4 + 1 - 4 = 1, and with two envelopes pointer 1 means 2,
    // the border that opens the next frame.
    const sequenceCase cases[] = {
        {"steady, then a split",
         {{{0, 0}, SBR_FIXFIX, {0, 16}, {1}, 0, {0, 16}, 0},
          {{1, 0}, SBR_FIXFIX, {0, 8, 16}, {1, 1}, 0, {0, 8, 16}, 0}}},
        {"transient at position 0, then steady",
         {{{0, 1}, SBR_FIXVAR, {0, 4, 6, 10, 16}, {1, 0, 0, 1}, 1, {0, 4, 16}, 4},
          {{0, 0}, SBR_VARFIX, {0, 6, 16}, {1, 1}, 0, {0, 6, 16}, 0},
          {{0, 0}, SBR_FIXFIX, {0, 16}, {1}, 0, {0, 16}, 0}}},
        {"transient at position 15, then steady",
         // The transient border 19 lies in the next frame: transient envelope L.
         {{{15, 1}, SBR_FIXVAR, {0, 11, 19}, {1, 1}, 2, {0, 11, 19}, 1},
          {{0, 0}, SBR_VARFIX, {3, 5, 9, 16}, {0, 0, 1}, 0, {3, 9, 16}, 1}}},
        {"two transients at position 0",
         {{{0, 1}, SBR_FIXVAR, {0, 4, 6, 10, 16}, {1, 0, 0, 1}, 1, {0, 4, 16}, 4},
          {{0, 1}, SBR_VARVAR, {0, 4, 6, 10, 16}, {1, 0, 0, 1}, 1, {0, 4, 16}, 4}}},
        // Carried borders 1, 3, 7; the transient border 4 lies 1 unit after 3, which is
        // dropped.
        {"a transient right after the carried borders",
         {{{13, 1}, SBR_FIXVAR, {0, 9, 17}, {1, 1}, 2, {0, 9, 17}, 1},
          {{0, 1}, SBR_VARVAR, {1, 4, 6, 10, 16}, {0, 0, 0, 1}, 1, {1, 4, 16}, 4}}},
    };
    for (const sequenceCase& c : cases) {
        // A new generator per case, so no borders are carried over from the case before.
        generatorOwner owner;
        int32_t frame = 0;
        for (const expectedFrame& e : c.frames) {
            const sbrFrameInfo* info = sbrFrameGenerate(owner.g.get(), &e.transient, 0);
            EXPECT_EQ(e.frameClass, owner.g->grid->frameClass) << c.what << " frame " << frame;
            EXPECT_EQ(e.borders, bordersOf(info)) << c.what << " frame " << frame;
            EXPECT_EQ(e.freqRes, freqResOf(info)) << c.what << " frame " << frame;
            EXPECT_EQ(e.transientEnvelope, info->transientEnvelope) << c.what << " frame " << frame;
            EXPECT_EQ(e.noiseBorders, noiseOf(info)) << c.what << " frame " << frame;
            EXPECT_EQ(e.pointer, owner.g->grid->pointer) << c.what << " frame " << frame;
            ++frame;
        }
    }
}

TEST(SbrFrameGenerator, WorkedExampleFields) {
    generatorOwner owner;
    const sbrTransientResult early{0, 1};
    sbrFrameGenerate(owner.g.get(), &early, 0);
    const sbrGridParams& grid = *owner.g->grid;
    EXPECT_EQ(16, grid.absBorder);
    EXPECT_EQ(3, grid.numRel);
    // Distances back from the end border: 16 - 6 = 10, 10 - 4 = 6, 6 - 2 = 4, the last being the
    // transient border.
    EXPECT_EQ((std::vector<int32_t>{6, 4, 2}), std::vector<int32_t>(grid.relBorders, grid.relBorders + 3));
    EXPECT_EQ((std::vector<int32_t>{1, 0, 0, 1}), std::vector<int32_t>(grid.freqRes, grid.freqRes + 4));
    // These two open the next frame, whose steady grid in the table above is 0, 6, 16.
    EXPECT_EQ(2, owner.g->carriedCount);
    EXPECT_EQ(0, owner.g->carriedBorders[0]);
    EXPECT_EQ(6, owner.g->carriedBorders[1]);

    generatorOwner late;
    const sbrTransientResult last{15, 1};
    sbrFrameGenerate(late.g.get(), &last, 0);
    // The frame ends 3 units into the next one, and 19 - 8 = 11 is its one inner border. The
    // carried borders are already in the next frame's count, so the first is 19 - 16 = 3.
    EXPECT_EQ(19, late.g->grid->absBorder);
    EXPECT_EQ(1, late.g->grid->numRel);
    EXPECT_EQ(8, late.g->grid->relBorders[0]);
    EXPECT_EQ((std::vector<int32_t>{3, 5, 9}), std::vector<int32_t>(late.g->carriedBorders, late.g->carriedBorders + 3));

    // A fixed grid forces FIXFIX with its envelope count whatever the detector says.
    std::unique_ptr<sbrFrameGenerator> fixed;
    const int32_t settings[5] = {1, 1, 2, 1, 1};
    ASSERT_EQ(nullptr, sbrFrameGenCreate(&fixed, settings, 16, 0));
    // Uses the same transient as the first generator, yet the four envelopes come out equally
    // long.
    const sbrFrameInfo* info = sbrFrameGenerate(fixed.get(), &early, 0);
    EXPECT_EQ((std::vector<int32_t>{0, 4, 8, 12, 16}), bordersOf(info));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), freqResOf(info));
}

// The monitor decoder's reading of a grid: envelope and noise borders, resolutions and
// the transient envelope (-1 for none), or false where its syntax or check refuses it.
struct decodedGrid {
    std::vector<int32_t> borders, freqRes, noise;
    int32_t transient;
};

// Allows distances of 2, 4, 6 and 8. The callers test the count first, and short-circuiting keeps
// this loop from reading more than three entries.
bool relativeOk(const int32_t* rel, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (rel[i] < 2 || rel[i] > 8 || rel[i] % 2) return false;
    }
    return true;
}

// Gives the width of the coded pointer: 1 bit for one envelope, 2 for two or three, 3 for four or
// five.
int32_t pointerBits(int32_t envelopes) { return envelopes == 1 ? 1 : (envelopes <= 3 ? 2 : 3); }

// Rebuilds the grid from the coded fields alone, so agreement with the generator's own borders
// shows that both sides read the fields alike. A refusal uses the comma operator to store the
// reason and return false; d may then be partly filled.
bool decodeGrid(const sbrGridParams& g, decodedGrid* d, std::string* why) {
    int32_t l = 0;
    switch (g.frameClass) {
        case SBR_FIXFIX:
            if (g.fixEnvelopes != 1 && g.fixEnvelopes != 2 && g.fixEnvelopes != 4) return *why = "FIXFIX count", false;
            l = g.fixEnvelopes;
            d->borders.clear();
            for (int32_t i = 0; i <= l; ++i) d->borders.push_back(16 * i / l);
            // Holds for the generators this is run on. The fixed grid tested above has resolution
            // 0 and is not decoded here.
            d->freqRes.assign(static_cast<size_t>(l), 1);
            d->noise = l == 1 ? std::vector<int32_t>{0, 16} : std::vector<int32_t>{0, 8, 16};
            d->transient = -1;
            // Leaves before the pointer and border checks, since these borders follow from the
            // envelope count alone.
            return true;
        case SBR_FIXVAR:
            if (g.absBorder < 16 || g.absBorder > 19 || g.numRel < 0 || g.numRel > 3 || !relativeOk(g.relBorders, g.numRel))
                return *why = "FIXVAR fields", false;
            l = g.numRel + 1;
            d->borders.assign(static_cast<size_t>(l + 1), 0);
            d->borders[size_t(l)] = g.absBorder;
            // Works back from the end border, filling indices l - 1 down to 1; index 0 remains the
            // start of the frame.
            for (int32_t i = 0; i < g.numRel; ++i) d->borders[size_t(l - 1 - i)] = d->borders[size_t(l - i)] - g.relBorders[i];
            d->borders[0] = 0;
            d->freqRes.assign(static_cast<size_t>(l), 0);
            // This class codes the resolutions from the last envelope to the first, so they are
            // reversed here.
            for (int32_t i = 0; i < l; ++i) d->freqRes[size_t(l - 1 - i)] = g.freqRes[i];
            d->transient = g.pointer == 0 ? -1 : l + 1 - g.pointer;
            break;
        case SBR_VARFIX:
            if (g.absBorder < 0 || g.absBorder > 3 || g.numRel < 0 || g.numRel > 3 || !relativeOk(g.relBorders, g.numRel))
                return *why = "VARFIX fields", false;
            l = g.numRel + 1;
            d->borders = {g.absBorder};
            // Works forward from the carried border: 3 with distances 2 and 4 gives 3, 5, 9, and
            // the frame end 16 closes the grid.
            for (int32_t i = 0; i < g.numRel; ++i) d->borders.push_back(d->borders.back() + g.relBorders[i]);
            d->borders.push_back(16);
            d->freqRes.assign(g.freqRes, g.freqRes + l);
            // Here the pointer counts from the front, and both 0 and 1 mean no transient.
            d->transient = g.pointer > 1 ? g.pointer - 1 : -1;
            break;
        default:
            if (g.leadBorder < 0 || g.leadBorder > 3 || g.trailBorder < 16 || g.trailBorder > 19 || g.numRelLead < 0 ||
                g.numRelLead > 3 || g.numRelTrail < 0 || g.numRelTrail > 3 || !relativeOk(g.relLead, g.numRelLead) ||
                !relativeOk(g.relTrail, g.numRelTrail))
                return *why = "VARVAR fields", false;
            // The two groups of distances meet around one envelope between them. Three on each
            // side would make seven envelopes, hence the limit of five.
            l = g.numRelLead + g.numRelTrail + 1;
            if (l > 5) return *why = "VARVAR envelopes", false;
            d->borders.assign(static_cast<size_t>(l + 1), 0);
            d->borders[0] = g.leadBorder;
            for (int32_t i = 0; i < g.numRelLead; ++i) d->borders[size_t(i + 1)] = d->borders[size_t(i)] + g.relLead[i];
            d->borders[size_t(l)] = g.trailBorder;
            // Fills from l - 1 down to numRelLead + 1, just above the borders written from the
            // front, so the two loops never overlap.
            for (int32_t i = 0; i < g.numRelTrail; ++i) d->borders[size_t(l - 1 - i)] = d->borders[size_t(l - i)] - g.relTrail[i];
            d->freqRes.assign(g.freqResVv, g.freqResVv + l);
            d->transient = g.pointer == 0 ? -1 : l + 1 - g.pointer;
            break;
    }
    // Must come before the noise borders are derived, because the pointer is used there to index
    // the envelope borders.
    if (g.pointer < 0 || g.pointer >= (1 << pointerBits(l)) || g.pointer > l) return *why = "pointer", false;
    const auto& b = d->borders;
    int32_t middle = 0;
    if (l > 1) {
        if (g.frameClass == SBR_VARFIX) {
            middle = g.pointer == 0 ? b[1] : (g.pointer == 1 ? b[size_t(l - 1)] : b[size_t(g.pointer - 1)]);
        } else {
            // Pointer 0 would give index -1 and pointer 1 the end of the frame, which would leave
            // the second noise envelope empty; both take the last inner border instead. Otherwise
            // the noise splits at the transient.
            middle = g.pointer <= 1 ? b[size_t(l - 1)] : b[size_t(d->transient)];
        }
        d->noise = {b[0], middle, b[size_t(l)]};
    } else {
        d->noise = {b[0], b[size_t(l)]};
    }
    // The decoder's grid check.
    if (l < 1 || l > 5 || b[0] >= b[size_t(l)] || b[0] > 3 || b[size_t(l)] < 16 || b[size_t(l)] > 19)
        return *why = "envelope range", false;
    for (int32_t i = 0; i < l; ++i) {
        if (b[size_t(i)] >= b[size_t(i + 1)]) return *why = "envelope order", false;
    }
    // Equality is allowed: the transient may start at the end border, in the next frame.
    if (l < d->transient) return *why = "transient envelope", false;
    for (size_t i = 0; i + 1 < d->noise.size(); ++i) {
        if (d->noise[i] >= d->noise[i + 1]) return *why = "noise order", false;
        bool found = false;
        // A noise border has to coincide with the start of an envelope. The last one is not looked
        // up, as it was copied from the last envelope border.
        for (int32_t e = 0; e < l; ++e) found = found || d->noise[i] == b[size_t(e)];
        if (!found) return *why = "noise border off the envelopes", false;
    }
    return true;
}

TEST(SbrFrameGenerator, EveryGridPassesTheDecodersChecksAndFramesJoin) {
    for (int32_t spread : {1, 0}) {
        generatorOwner owner(spread);
        // A fixed seed per setting, so a failing frame number can be reproduced.
        std::mt19937 gen(static_cast<unsigned>(21 + spread));
        std::uniform_int_distribution<int32_t> position(0, 15);
        std::uniform_int_distribution<int32_t> coin(0, 99);
        // As if a frame ending at 16 had gone before, which makes the first grid start at 0.
        int32_t previousEnd = 16;
        int32_t transients = 0;
        for (int32_t frame = 0; frame < 20000; ++frame) {
            sbrTransientResult r{};
            // Runs of transient frames as well as isolated ones.
            const int32_t odds = frame % 1000 < 200 ? 70 : 25;
            r.flag = coin(gen) < odds ? 1 : 0;
            // Without a transient the position is drawn as 0 or 1, which selects between one
            // envelope and the split.
            r.position = r.flag ? position(gen) : coin(gen) % 2;
            transients += r.flag;
            const sbrFrameInfo* info = sbrFrameGenerate(owner.g.get(), &r, 0);
            decodedGrid d;
            std::string why;
            // Stops at the first refused grid, because later frames depend on the borders carried
            // out of it.
            ASSERT_TRUE(decodeGrid(*owner.g->grid, &d, &why)) << "frame " << frame << ": " << why;
            EXPECT_EQ(d.borders, bordersOf(info)) << "frame " << frame;
            EXPECT_EQ(d.freqRes, freqResOf(info)) << "frame " << frame;
            EXPECT_EQ(d.noise, noiseOf(info)) << "frame " << frame;
            EXPECT_EQ(d.transient < 0 ? 0 : d.transient, info->transientEnvelope) << "frame " << frame;
            // A frame that ended at 19 leaves 3 units already covered, so the next must start at
            // 3, without gap or overlap.
            ASSERT_EQ(previousEnd - 16, info->borders[0]) << "frame " << frame;
            previousEnd = info->borders[info->envelopes];
        }
        // The odds lead to about 6800 transients in 20000 frames; the bound makes sure that the
        // transient grids were really exercised.
        EXPECT_GT(transients, 4000);
    }
}

}  // namespace
