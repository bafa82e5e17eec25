// SBR frequency band tables: the default element's tables, the start and stop bands
// against the standard's offset tables, the refusals, and the derived-table rules.
#include "encoder/sbr/sbrBandTables.h"

#include "aacTablesCsv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

sbrHeaderData header(int32_t start, int32_t stop, int32_t scale, int32_t alter, int32_t noise, int32_t xover) {
    sbrHeaderData h{};
    h.startFreq = start;
    h.stopFreq = stop;
    h.freqScale = scale;
    h.alterScale = alter;
    h.noiseBands = noise;
    h.xoverBand = xover;
    return h;
}

std::vector<int32_t> borders(const int32_t* table, int32_t bands) { return {table, table + bands + 1}; }

TEST(SbrBandTables, DefaultElementAt44100) {
    sbrBandTables t{};
    const sbrHeaderData h = header(5, 9, 2, 1, 2, 0);
    ASSERT_EQ(nullptr, sbrUpdateBandTables(&t, &h, 44100, 0, 1));
    const std::vector<int32_t> master = {14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 33, 36, 39, 43, 47};
    EXPECT_EQ(master, borders(t.masterTable, t.masterBands));
    EXPECT_EQ(master, borders(t.highTable, t.highBands));
    EXPECT_EQ((std::vector<int32_t>{14, 16, 18, 20, 24, 28, 33, 39, 47}), borders(t.lowTable, t.lowBands));
    EXPECT_EQ((std::vector<int32_t>{14, 18, 28, 47}), borders(t.noiseTable, t.noiseBandCount));
    EXPECT_EQ(14, t.kx);
    EXPECT_EQ(47, t.k2);
    EXPECT_EQ(33, t.sbrRangeBands);
    EXPECT_FLOAT_EQ(4823.4375f, static_cast<float>(t.kx) * 44100.0f / 128.0f);
    EXPECT_EQ(16193, sbrStopFreqHz(9, 44100));
    EXPECT_EQ(4823, sbrStartFreqHz(5, 44100, 0));
    // Low band 2 starts at 18, the fifth high border; the last low border maps past the table.
    EXPECT_EQ(4, sbrLowToHighBand(2, &t));
    EXPECT_EQ(16, sbrLowToHighBand(99, &t));
}

class SbrBandTablesCsv : public testing::Test {
protected:
    const std::filesystem::path folder = aacTablesFolder();
};

// k0 and k2 follow the standard's start offsets and stop offsets at 44100 Hz.
TEST_F(SbrBandTablesCsv, StartAndStopBandsAt44100) {
    bool startSeen = false;
    for (const csvRow& row : readCsv(folder / "sbr_start_freq_offsets.csv")) {
        if (row.at("rates_using_row").find("44100") == std::string::npos) continue;
        startSeen = true;
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(12 + csvInteger(row, "bs_start_freq_" + std::to_string(i)), sbrStartBand(i, 44100, 0)) << i;
    }
    EXPECT_TRUE(startSeen);
    bool stopSeen = false;
    for (const csvRow& row : readCsv(folder / "sbr_stop_freq_offsets.csv")) {
        if (csvInteger(row, "sampling_rate_hz") != 44100) continue;
        stopSeen = true;
        const int32_t stopMin = csvInteger(row, "stop_min");
        for (int32_t i = 0; i < 14; ++i)
            EXPECT_EQ(stopMin + csvInteger(row, "bs_stop_freq_" + std::to_string(i)), sbrStopBand(i, 44100)) << i;
    }
    EXPECT_TRUE(stopSeen);
}

TEST(SbrBandTables, Refusals) {
    struct refusalCase {
        const char* what;
        sbrHeaderData header;
    };
    const refusalCase cases[] = {
        {"start 0 with stop 0: first master width 0", header(0, 0, 2, 1, 2, 0)},
        {"stop 15 at start 10: 3 x k0 = 57, 38 bands", header(10, 15, 2, 1, 2, 0)},
        {"stop 13 at start 0: 56 bands", header(0, 13, 2, 1, 2, 0)},
        {"crossover band equal to the master band count", header(5, 9, 2, 1, 2, 16)},
        {"start index beyond its four bits", header(16, 9, 2, 1, 2, 0)},
    };
    for (const refusalCase& c : cases) {
        sbrBandTables t{};
        EXPECT_EQ(&genericError, sbrUpdateBandTables(&t, &c.header, 44100, 0, 1)) << c.what;
    }
    int32_t k0 = 0;
    int32_t k2 = 0;
    // Stop 14 doubles k0, stop 15 triples it, limited to 64.
    ASSERT_EQ(nullptr, sbrStartStopBands(44100, 5, 14, &k0, &k2, 0));
    EXPECT_EQ(28, k2);
    ASSERT_EQ(nullptr, sbrStartStopBands(44100, 8, 15, &k0, &k2, 0));
    EXPECT_EQ(51, k2);
    ASSERT_EQ(nullptr, sbrStartStopBands(44100, 15, 15, &k0, &k2, 0));
    EXPECT_EQ(64, k2);
}

// Derived-table rules on master tables of chosen shape.
TEST(SbrBandTables, DerivedTables) {
    sbrBandTables t{};
    // Crossover band 1 leaves 15 high bands: the first low band is one high band wide.
    const sbrHeaderData odd = header(5, 9, 2, 1, 2, 1);
    ASSERT_EQ(nullptr, sbrUpdateBandTables(&t, &odd, 44100, 0, 1));
    EXPECT_EQ(15, t.highBands);
    EXPECT_EQ((std::vector<int32_t>{15, 16, 18, 20, 24, 28, 33, 39, 47}), borders(t.lowTable, t.lowBands));
    // Keeping the master table redoes the rest: back to crossover band 0.
    const sbrHeaderData even = header(99, 99, 2, 1, 0, 0);
    ASSERT_EQ(nullptr, sbrUpdateBandTables(&t, &even, 44100, 0, 0));
    EXPECT_EQ(16, t.highBands);
    EXPECT_EQ(1, t.noiseBandCount);  // no noise bands per octave still gives one
    EXPECT_EQ((std::vector<int32_t>{14, 47}), borders(t.noiseTable, t.noiseBandCount));

    // Linear tables: one QMF band per band, or two with alterScale and the remainder
    // taken from the first bands.
    int32_t master[SBR_MAX_MASTER_BORDERS];
    int32_t bands = 0;
    struct linearCase {
        int32_t k2;
        int32_t alterScale;
        std::vector<int32_t> borders;
    };
    const linearCase linear[] = {
        {20, 0, {14, 15, 16, 17, 18, 19, 20}},
        {21, 0, {14, 15, 16, 17, 18, 19, 21}},  // the remainder widens the last band
        {21, 1, {14, 15, 17, 19, 21}},          // four bands of two, the first narrowed
    };
    for (const linearCase& c : linear) {
        ASSERT_EQ(nullptr, sbrMasterTable(master, &bands, 14, c.k2, 0, c.alterScale));
        EXPECT_EQ(c.borders, borders(master, bands)) << c.k2 << " " << c.alterScale;
    }
    // One logarithmic region when k2 / k0 stays within 2.2449: 10 bands per octave from
    // 14 to 28 gives ten.
    ASSERT_EQ(nullptr, sbrMasterTable(master, &bands, 14, 28, 2, 1));
    EXPECT_EQ((std::vector<int32_t>{14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28}), borders(master, bands));
}

TEST(SbrBandTables, RatesWithoutAStandardRowUseTheOwnRow) {
    // 12000 Hz: start minimum round(3000 x 128 / 12000) = 32, own offsets 0, 1, ..., 33.
    const int32_t own[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33};
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(32 + own[i], sbrStartBand(i, 12000, 0)) << i;
    EXPECT_EQ(-1, sbrStartFreqHz(16, 44100, 0));
    EXPECT_EQ(-1, sbrStopFreqHz(14, 44100));
}

TEST(SbrBandTables, MaxStopIndexKeepsTheRangeWithin35BandsAt44100) {
    for (int32_t start = 0; start < 16; ++start) {
        const int32_t stop = sbrMaxStopIndex(start, 44100, 0);
        EXPECT_LE(sbrStopFreqHz(static_cast<uint32_t>(stop), 44100),
                  sbrStartFreqHz(static_cast<uint32_t>(start), 44100, 0) + 35 * 44100 / 128);
        if (stop < 13) {
            EXPECT_GT(sbrStopFreqHz(static_cast<uint32_t>(stop + 1), 44100),
                      sbrStartFreqHz(static_cast<uint32_t>(start), 44100, 0) + 35 * 44100 / 128);
        }
    }
}

}  // namespace
