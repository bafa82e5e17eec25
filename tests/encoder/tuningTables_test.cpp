// The encoder's tuning: row searches with their borders, element tuning and its
// low-rate switches, the two-stream merge, and the completion of a configuration.
#include "encoder/interface/tuningTables.h"

#include "encoder/sbr/sbrBandTables.h"

#include <gtest/gtest.h>

namespace {

sbrConfig defaults() {
    sbrConfig cfg;
    // This checks with EXPECT because ASSERT needs a void function. Success is 0 here, whereas the
    // ruqcEnc configuration calls in these tests return 1 for success.
    EXPECT_EQ(0, sbrConfigDefaults(&cfg, 0, 2, 1024));
    return cfg;
}

// Turns a frame size in bytes into a bit rate over 2048 samples at 44100 Hz: 562 bytes are 4496
// bits, and 4496 x 44100 / 2048 is about 96813.
uint32_t bitRateOfBytes(uint32_t bytes) { return ruqcEncStreamBitRate(bytes * 8, 44100); }

TEST(TuningTables, RowSearch) {
    struct rowCase {
        uint32_t bitRate;
        int32_t tuningCode;
        int32_t row;
    };
    // Neighbouring values pin down where one row ends and the next begins: 11368 is still row 18
    // and 11369 already row 19. A rate outside the rows of its class gives -1 instead of the
    // nearest row, as 15999 does for stereo.
    const rowCase cases[] = {
        {bitRateOfBytes(562), 3, 85},  // 96813 bit/s stereo
        {bitRateOfBytes(93), 3, 77},   // 16020
        {bitRateOfBytes(47), 1, 18},   // 8096 mono
        {bitRateOfBytes(371), 1, 25},  // 63910
        {bitRateOfBytes(100) - 2000, 2, 19},  // parametric stereo: 17226 - 2000
        {40000, 4, 21},                // separate channels: class 1 at half the rate
        {11368, 1, 18},
        {11369, 1, 19},
        {15999, 1, 19},
        {16000, 1, 20},
        {15999, 3, -1},
        {16000, 3, 77},
        {7999, 1, -1},
        {64001, 1, -1},
        {128001, 3, -1},
    };
    for (const rowCase& c : cases) {
        const int32_t channelClass = ruqcEncTuningClass(c.tuningCode);
        // Code 4 sets the separate-channels flag, which halves the rate before the search: 40000
        // is looked up as 20000 in the mono rows and lands in row 21.
        EXPECT_EQ(c.row, sbrTuningFindRow(0, c.bitRate, channelClass, 22050, c.tuningCode == 4, 0)) << c.bitRate;
    }
    EXPECT_EQ(96813u, bitRateOfBytes(562));
    EXPECT_EQ(-1, sbrTuningFindRow(0, 20000, 1, 22050, 0, 1));  // no row of option 1 is carried
    EXPECT_EQ(-1, sbrTuningFindRow(1, 20000, 1, 22050, 0, 0));

    int32_t coreRate = 0;
    // This search returns 1 on success and hands the core rate back through the pointer. It fails
    // when no row covers the bit rate, as 70000 for mono, or the output rate, as 15999.
    EXPECT_EQ(1, sbrTuningFindCoreRate(0, 32000, 1, 44100, &coreRate, 0));
    EXPECT_EQ(22050, coreRate);
    EXPECT_EQ(0, sbrTuningFindCoreRate(0, 70000, 1, 44100, &coreRate, 0));
    EXPECT_EQ(0, sbrTuningFindCoreRate(0, 32000, 1, 15999, &coreRate, 0));
}

TEST(TuningTables, ListEntries) {
    // A record starts with its core rate. The second number is filler, since the test compares
    // pointers and not contents.
    const int32_t at22050[] = {22050, 7};
    const int32_t at24000[] = {24000, 7};
    const sbrTuningListEntry list[] = {
        {8000, 16000, 0, 22050, 1, at22050},
        {16000, 32000, 0, 22050, 1, at24000},  // a record of another core rate
        {8000, 32000, 1, 22050, 1, at22050},
        {8000, 32000, 0, 22050, 2, nullptr},
    };
    // The lower bound of an entry is included and the upper is not: 15999 finds the first entry,
    // but 16000 moves to the second, whose record is for 24000, and gets null. Option 5 matches
    // the entry marked 1, so a nonzero option counts as set.
    struct entryCase {
        uint32_t bitRate;
        int32_t option, key;
        const int32_t* record;
    };
    for (const entryCase c : {entryCase{8000, 0, 1, at22050}, entryCase{15999, 0, 1, at22050},
                              entryCase{16000, 0, 1, nullptr}, entryCase{16000, 5, 1, at22050},
                              entryCase{9000, 0, 2, nullptr}, entryCase{7999, 0, 1, nullptr},
                              entryCase{9000, 0, 3, nullptr}})
        EXPECT_EQ(c.record, sbrTuningFindListEntry(list, 4, c.bitRate, 22050, c.option, c.key)) << c.bitRate;
    EXPECT_EQ(nullptr, sbrTuningFindListEntry(list, 4, 9000, 24000, 0, 1));
}

TEST(TuningTables, ModeMappingsAndDefaultRates) {
    // Both arrays are indexed by channel mode. Modes 0 and 6 give 0 in each, which marks them as
    // having no channel count or tuning.
    const int32_t channels[7] = {0, 1, 2, 2, 1, 2, 0};
    const int32_t codes[7] = {0, 1, 3, 4, 2, 4, 0};
    for (int32_t mode = 0; mode < 7; ++mode) {
        EXPECT_EQ(channels[mode], ruqcEncModeChannels(mode)) << mode;
        EXPECT_EQ(codes[mode], ruqcEncTuningCode(mode)) << mode;
    }
    EXPECT_EQ(0, ruqcEncTuningClass(0));
    EXPECT_EQ(2, ruqcEncDefaultChannelMode(2));
    EXPECT_EQ(0, ruqcEncDefaultChannelMode(3));
    EXPECT_EQ(24000, ruqcEncDefaultBitRate(16000, 2));  // the channel count counts from 22050 Hz on
    EXPECT_EQ(56000, ruqcEncDefaultBitRate(44100, 2));
    EXPECT_EQ(0, ruqcEncDefaultBitRate(44000, 2));

    ruqcEncConfig config;
    ASSERT_EQ(1, ruqcEncDefaultConfig(44100, 2, 1, &config));
    EXPECT_EQ(1300u, config.frameBits[0]);
    // 1300 bits are counted per 2048 samples by the completion: 27993 bit/s, mono.
    EXPECT_EQ(1, config.channelMode[0]);
    // Only the output rate or the channel count differs from the accepted call, so these show that
    // 48000 Hz and three channels have no default.
    EXPECT_EQ(0, ruqcEncDefaultConfig(48000, 2, 1, &config));
    EXPECT_EQ(0, ruqcEncDefaultConfig(44100, 3, 1, &config));

    sbrConfig cfg;
    EXPECT_EQ(-1, sbrConfigDefaults(&cfg, 0, 3, 1024));
    EXPECT_EQ(-1, sbrConfigDefaults(&cfg, 1, 2, 1024));
}

TEST(TuningTables, ElementTuning) {
    struct tuneCase {
        const char* what;
        uint32_t bitRate;
        int32_t tuningCode;
        int32_t channels;
        int32_t alternative;
        int32_t start, stop, stereoMode, staticFraming, lowRateSwitchA;
    };
    // Pairs of rates one step apart show that the switches act inside a row: 20000 and 19999 share
    // start 4 and stop 8 but differ in framing. With the alternative columns that limit moves, so
    // 24000 is still low-rate and 24001 is not.
    const tuneCase cases[] = {
        {"mono row 21", 20000, 1, 1, 0, 4, 8, 0, 1, 1},
        {"mono just below 20000: low-rate framing", 19999, 1, 1, 0, 4, 8, 0, 0, 1},
        {"mono below 16000: no harmonic compensation", 15999, 1, 1, 0, 3, 4, 0, 0, 0},
        {"mono 24000 with the alternative columns", 24000, 1, 1, 1, 6, 6, 0, 0, 0},
        {"mono 24001 with the alternative columns", 24001, 1, 1, 1, 6, 6, 0, 1, 0},
        {"stereo 28000 (14000 per channel)", 28000, 3, 2, 0, 5, 8, 3, 1, 1},
        {"stereo 27998 (13999 per channel)", 27998, 3, 2, 0, 5, 6, 3, 0, 1},
        {"stereo 19999 (9999 per channel)", 19999, 3, 2, 0, 2, 1, 3, 0, 0},
        {"separate channels at 40000: row 21, independent", 40000, 4, 2, 0, 4, 8, 1, 1, 1},
        {"separate channels at 39998: low-rate framing", 39998, 4, 2, 0, 4, 8, 1, 0, 1},
        {"parametric stereo 15226: row 19", 15226, 2, 1, 0, 3, 4, 0, 0, 0},
    };
    for (const tuneCase& c : cases) {
        sbrConfig cfg = defaults();
        ASSERT_EQ(0, sbrConfigTune(&cfg, c.bitRate, c.tuningCode, c.channels, 22050, 24000, 0, c.alternative, 2, 0))
            << c.what;
        EXPECT_EQ(c.start, cfg.startFreq) << c.what;
        EXPECT_EQ(c.stop, cfg.stopFreq) << c.what;
        EXPECT_EQ(c.stereoMode, cfg.stereoMode) << c.what;
        EXPECT_EQ(c.staticFraming, cfg.staticFraming) << c.what;
        // The framing choice is held in three places that must agree: staticFraming and entries 3
        // and 4 of the frame settings.
        EXPECT_EQ(c.staticFraming, cfg.frameGenSettings[3]) << c.what;
        EXPECT_EQ(c.staticFraming, cfg.frameGenSettings[4]) << c.what;
        EXPECT_EQ(1, cfg.frameGenSettings[2]) << c.what;
        EXPECT_EQ(c.lowRateSwitchA, cfg.lowRateSwitchA) << c.what;
        EXPECT_EQ(c.alternative, cfg.optionFlag) << c.what;
        // The division comes first, so an odd stereo rate loses a bit: 19999 becomes 9999 x 2 =
        // 19998. Separate channels are class 1, and 40000 counts for both, giving 80000.
        EXPECT_EQ(static_cast<int32_t>(c.bitRate) / ruqcEncTuningClass(c.tuningCode) * c.channels, cfg.totalBitRate);
    }
    sbrConfig cfg = defaults();
    // Tuning code 0, a rate below the lowest row and an unknown variant are refused separately, so
    // each call breaks just one condition.
    EXPECT_EQ(-1, sbrConfigTune(&cfg, 20000, 0, 1, 22050, 24000, 0, 0, 2, 0));
    EXPECT_EQ(-1, sbrConfigTune(&cfg, 5000, 1, 1, 22050, 24000, 0, 0, 2, 0));
    cfg.variant = 99;
    EXPECT_EQ(-1, sbrConfigTune(&cfg, 20000, 1, 1, 22050, 24000, 0, 0, 2, 0));
}

ruqcEncConfig configOf(int32_t mode1, uint32_t bytes1, int32_t mode2, uint32_t bytes2) {
    ruqcEncConfig c{};
    c.sampleRate = 44100;
    c.codingMode = 1;
    c.channelMode[0] = mode1;
    c.channelMode[1] = mode2;
    c.frameBits[0] = bytes1 * 8;
    c.frameBits[1] = bytes2 * 8;
    return c;
}

TEST(TuningTables, ElementTuningOfAConfiguration) {
    // Parametric stereo: 2000 bit/s less, with a floor that differs between the callers.
    sbrConfig cfg = defaults();
    ruqcEncConfig ps = configOf(4, 47, 0, 0);  // 8096 bit/s
    ASSERT_EQ(0, sbrTuneElement(&cfg, &ps, 1, 0, sbrTuningCaller::configure));
    EXPECT_EQ(1, cfg.parametricStereo);
    EXPECT_EQ(8000, cfg.totalBitRate);
    // The same 8096 bit/s falls to 6096 after the deduction and is then raised to the caller's
    // floor, 8000 when configuring and 16000 when creating.
    ASSERT_EQ(0, sbrTuneElement(&cfg, &ps, 1, 0, sbrTuningCaller::create));
    EXPECT_EQ(16000, cfg.totalBitRate);

    // After a merge, start is that of the core stream, and lowestStart that of the second stream,
    // despite its name: the first case expects 4 and 7.
    struct mergeCase {
        const char* what;
        ruqcEncConfig config;
        int32_t channels1, channels2;
        int32_t start, lowestStart, stop, freqScale, noiseBands, splitMode, stereoMode, parametric;
    };
    const mergeCase cases[] = {
        // Mono 19982 bit/s (row 21: start 4, stop 8); both streams 39965 x 0.9 = 35968
        // stereo (row 80: start 7): split into a coupled pair.
        {"mono core, stereo enhancement", configOf(1, 116, 2, 116), 1, 2, 4, 7, 8, 2, 2, 1, 2, 0},
        // Stereo 28079 (row 79: start 5, scale 2, noise 2), then 56158 (row 83: start 13,
        // stop 10, scale 1, noise 3): scale 1 after 2 becomes 2, noise 3 after 2 becomes
        // 2, stop 10 clamped to 9, the last that fits above start 5.
        {"stereo, stereo", configOf(2, 163, 2, 163), 2, 2, 5, 13, 9, 2, 2, 0, 3, 0},
        // Parametric core 15226 (row 19: start 3, scale 3), then mono 34453 - 2000 (row
        // 23: start 10, stop 9): 16193 Hz lies 1 Hz beyond start 3's range, so stop 8;
        // scale 3 is kept only at a start of 1 or less.
        {"parametric core, mono", configOf(4, 100, 1, 100), 1, 1, 3, 10, 8, 2, 2, 0, 0, 0},
        // Parametric core at its floor 8000 (row 18: start 1, scale 3), then stereo
        // (42553 - 2000) x 0.9 = 36497 (row 81: start 10, scale 2): start 1 keeps scale 3.
        {"parametric core, stereo enhancement", configOf(4, 47, 2, 200), 1, 2, 1, 10, 8, 3, 2, 1, 2, 0},
    };
    for (const mergeCase& c : cases) {
        sbrConfig merged = defaults();
        ASSERT_EQ(0, sbrTuneElement(&merged, &c.config, c.channels1, c.channels2, sbrTuningCaller::configure))
            << c.what;
        EXPECT_EQ(c.start, merged.startFreq) << c.what;
        EXPECT_EQ(c.lowestStart, merged.lowestStartFreq) << c.what;
        EXPECT_EQ(c.stop, merged.stopFreq) << c.what;
        EXPECT_EQ(c.freqScale, merged.freqScale) << c.what;
        EXPECT_EQ(c.noiseBands, merged.noiseBands) << c.what;
        EXPECT_EQ(c.splitMode, merged.splitMode) << c.what;
        EXPECT_EQ(c.stereoMode, merged.stereoMode) << c.what;
        EXPECT_EQ(c.parametric, merged.parametricStereo) << c.what;
        // Checks the rule behind the clamping apart from the table: the merged stop index must be
        // reachable from the merged start at 44100 Hz.
        EXPECT_LE(merged.stopFreq, sbrMaxStopIndex(merged.startFreq, 44100, 0)) << c.what;
    }
}

TEST(TuningTables, Completion) {
    struct completionCase {
        const char* what;
        int32_t inputChannels;
        ruqcEncConfig config;
        int32_t result;
        int32_t mode;
    };
    auto withOption = [](ruqcEncConfig c) {
        c.optionWord = 1;
        return c;
    };
    // Sets the frame size in bits, since configOf works in whole bytes and the limits tested here
    // lie one bit apart, as 1486 and 1487 do.
    auto bits = [](int32_t mode, uint32_t frameBits) {
        ruqcEncConfig c = configOf(mode, 0, 0, 0);
        c.frameBits[0] = frameBits;
        return c;
    };
    // Mode 0 leaves the choice between mono and stereo to the completion; the option moves that
    // switch from 1487 bits up to 1672. On a refusal the mode is expected to stay as given. The
    // limits 376 and 4496 bits are 47 and 562 bytes, the ends used in the row search.
    const completionCase cases[] = {
        {"31999 bit/s: mono", 2, bits(0, 1486), 1, 1},
        {"32020 bit/s: stereo", 2, bits(0, 1487), 1, 2},
        {"35982 bit/s with the option: mono", 2, withOption(bits(0, 1671)), 1, 1},
        {"36003 bit/s with the option: stereo", 2, withOption(bits(0, 1672)), 1, 2},
        {"one input channel: mono", 1, bits(0, 2000), 1, 1},
        {"three input channels", 3, bits(0, 2000), 0, 0},
        {"frame below 376 bits", 2, bits(2, 375), 0, 2},
        {"frame above 4496 bits", 2, bits(2, 4497), 0, 2},
        {"mono above the mono rows", 1, bits(1, 4000), 0, 1},
        {"stereo at 86132 bit/s", 2, bits(2, 4000), 1, 2},
        {"parametric stereo from one input", 1, bits(4, 800), 0, 4},
        {"parametric stereo from two inputs", 2, bits(4, 800), 1, 4},
        {"channel mode 6", 2, bits(6, 800), 0, 6},
    };
    for (const completionCase& c : cases) {
        // The completion writes its choice into the configuration, so it works on a copy of the
        // constant case.
        ruqcEncConfig config = c.config;
        EXPECT_EQ(c.result, ruqcEncCompleteConfig(c.inputChannels, 44100, &config)) << c.what;
        EXPECT_EQ(c.mode, config.channelMode[0]) << c.what;
    }
    ruqcEncConfig core = bits(2, 2000);
    core.codingMode = 2;
    EXPECT_EQ(0, ruqcEncCompleteConfig(2, 44100, &core));
    ruqcEncConfig other = bits(2, 2000);
    // The stream itself is acceptable, but its configured 44100 Hz does not match the 48000 Hz
    // passed for the input.
    EXPECT_EQ(0, ruqcEncCompleteConfig(2, 48000, &other));
}

}  // namespace
