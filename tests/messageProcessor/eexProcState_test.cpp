// The message processor's state from the configuration items: every row of the item
// table against the core's own layout of the INIT image and the requests it marks, the
// call sign, the schedule normalisation and its sending, the schedule presets and their
// validation, the clock in the image, bounded texts, and channel tables the core refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "radioCore/eexpxState.h"
#include "radioCore/sisRecords.h"
#include "fakeClock.h"
#include "hardware/audioBypassHook.h"
#include "processorRig.h"

namespace {

// Drains the pending requests: nextDirtyHandler() is called until it returns null, so a second
// call reports just what was marked since this one. The set drops the order in which handlers come
// out, and lets the tests compare for equality, where an extra request fails as surely as a
// lacking one.
std::set<uint32_t> takeDirty(eexProc& p) {
    std::set<uint32_t> ids;
    while (eexMsgHndl_Base* h = p.nextDirtyHandler()) ids.insert(h->msgId());
    return ids;
}

// Returns a copy, so an image taken before a poll stays as it was and can be compared with one
// taken afterwards. The copy goes through memcpy into a typed struct, and the fields are then read
// by the core's own layout and not by offsets repeated here.
EEXPX_INIT_t imageOf(eexProc& p) {
    EEXPX_INIT_t init;
    memcpy(&init, p.stateData()->image, sizeof init);
    return init;
}

// The offset counts bytes from the start of serviceInfo. The unsigned word becomes signed so that
// it compares directly with an item's int32_t value.
int32_t serviceWord(eexProc& p, uint32_t offset) {
    return static_cast<int32_t>(loadHost32(p.stateData()->serviceInfo + offset));
}

// A value of the item other than its present one, within its limits.
int32_t otherValue(generic_cfg& cfg, int32_t id) {
    // Goes one up, or one down where the upper limit is reached: with a limit of 1, a present 0
    // gives 1 and a present 1 gives 0. The lower limit is not looked at, so an item used here
    // needs room for at least two values.
    int32_t now = 0;
    EXPECT_EQ(cfg.getIntValue(id, &now), 0) << id;
    return now + 1 <= static_cast<int32_t>(cfg.getMaxLimit(id)) ? now + 1 : now - 1;
}

// strnlen stops at the field's size, so a field filled to its last byte without a NUL, as the two
// letters of the country code are, is still read within its bounds.
std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// ---- every row of the item table --------------------------------------------------------

using fieldReader = std::function<int64_t(eexProc&, const EEXPX_INIT_t&)>;

// One item and the place where its value must arrive. The dirty set is the exact set of message
// ids the change marks; an empty one says that the value reaches the image and no request follows.
struct itemRow {
    int32_t id;
    fieldReader read;
    std::set<uint32_t> dirty;
};

constexpr uint32_t STATION = 0x03020002, ALL_SERVICE = 0x03020006, SET_INFO = 0x04020001, CHANMODE = 0x04020005,
                   SIS_UPDATE = 0x03010001;

// Some rows read the typed INIT image, others the service information by byte offset. The latter
// is a run of words at 0, 4 and 8, eight records of 16 bytes from 12, a word at 140, and 24
// records of 12 bytes from 144; 12 + 8 * 16 = 140 is where the first group of records ends.
std::vector<itemRow> numberRows() {
    std::vector<itemRow> rows = {
        {75, [](eexProc&, const EEXPX_INIT_t& i) { return i.coreState.logLevel; }, {}},
        {77, [](eexProc&, const EEXPX_INIT_t& i) { return i.coreState.primaryCarrierCfg; }, {}},
        {78, [](eexProc&, const EEXPX_INIT_t& i) { return i.coreState.audioSamplesPerXfer; }, {}},
        {79, [](eexProc&, const EEXPX_INIT_t& i) { return i.coreState.audioStrobeLocked; }, {}},
        {80, [](eexProc&, const EEXPX_INIT_t& i) { return i.coreState.audioSamplesPerStrobe; }, {}},
        {81, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.logLevel; }, {}},
        {84, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.stationInfoProgType; }, {ALL_SERVICE, SET_INFO}},
        {85, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.decodeDigital; }, {}},
        {86, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.stationInfoProcessingInfo; },
         {ALL_SERVICE, SET_INFO}},
        {89, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.analogSrcCfg; }, {}},
        {123, [](eexProc&, const EEXPX_INIT_t& i) { return i.smxState.logLevel; }, {}},
        {124, [](eexProc&, const EEXPX_INIT_t& i) { return i.smxState.bufferDelayInAlfn; }, {}},
        {134, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.fccId; }, {STATION}},
        {136, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.stnNameShort.appendInfo; }, {STATION}},
        {139, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.unvStnNameShort.appendInfo; }, {STATION}},
        {143, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.slogan.enableBothSloganFormats; }, {STATION}},
        {145, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.stationMsg.priority; }, {STATION}},
        {198, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.logLevel; }, {STATION}},
        {199, [](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, 0); }, {SET_INFO}},
        {200, [](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, 4); }, {SET_INFO}},
        {201, [](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, 8); }, {ALL_SERVICE}},
        {234, [](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, 140); }, {ALL_SERVICE}},
        {307, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.enh; }, {CHANMODE}},
        {308, [](eexProc&, const EEXPX_INIT_t& i) { return i.mpsState.core; }, {CHANMODE}},
        {317, [](eexProc&, const EEXPX_INIT_t& i) { return i.sisState.easNumSisBlks; }, {SIS_UPDATE}},
    };
    // Numbered rows: their first and last entries. The channel rows change what the core
    // still takes in FM hybrid: sizes of the programme's channel 0, and channel 10's flag.
    rows.push_back({90 + 30, [](eexProc&, const EEXPX_INIT_t& i) { return i.smxState.smxActChan[10]; }, {}});
    // The channel items come in threes, 90 + 3n for the flag, 91 + 3n and 92 + 3n for the two
    // sizes. That is why channel 10's flag above is 90 + 30, while 91 and 92 belong to channel 0.
    rows.push_back({91, [](eexProc&, const EEXPX_INIT_t& i) { return i.smxState.smxCfg[0].mpsSize; }, {}});
    rows.push_back({92, [](eexProc&, const EEXPX_INIT_t& i) { return i.smxState.smxCfg[0].aasSize; }, {}});
    // The first and the last record are enough to show a wrong stride or base. For n = 7 the items
    // are 230 to 233 and the record starts at byte 124, so it ends right before the word at 140
    // that item 234 fills.
    for (uint32_t n : {0u, 7u}) {
        const auto id = static_cast<int32_t>(4 * n);
        const uint32_t at = 12 + 16 * n;
        rows.push_back({202 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, at); }, {ALL_SERVICE}});
        rows.push_back({203 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, at + 4); }, {ALL_SERVICE}});
        rows.push_back({204 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, at + 8); }, {ALL_SERVICE}});
        // The fourth value of a record is a single byte, so it is read as one; a word read here
        // would take in the three bytes behind it as well.
        rows.push_back({205 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return p.stateData()->serviceInfo[at + 12]; },
                        {ALL_SERVICE}});
    }
    // Three items a record here, against four above. For n = 23 the items are 304 to 306, the last
    // before item 307, and the record starts at byte 144 + 276 = 420.
    for (uint32_t n : {0u, 23u}) {
        const auto id = static_cast<int32_t>(3 * n);
        const uint32_t at = 144 + 12 * n;
        rows.push_back({235 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, at); }, {ALL_SERVICE}});
        rows.push_back({236 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return serviceWord(p, at + 4); }, {ALL_SERVICE}});
        rows.push_back({237 + id, [at](eexProc& p, const EEXPX_INIT_t&) { return p.stateData()->serviceInfo[at + 8]; },
                        {ALL_SERVICE}});
    }
    return rows;
}

// One rig serves all rows, so the changes pile up from row to row. Each row therefore has to be
// acceptable together with those before it, and takeDirty() at the end of a row keeps its marks
// out of the next row's set.
TEST(eexProcState, everyNumberItemReachesItsField) {
    processorRig rig;
    for (const itemRow& row : numberRows()) {
        const int32_t value = otherValue(rig.cfg, row.id);
        ASSERT_EQ(rig.cfg.setIntValue(row.id, value), 0) << row.id;
        rig.proc.pollChangedItems();
        int32_t inConfig = 0;
        rig.cfg.getIntValue(row.id, &inConfig);
        // A poll can put an item back to its former value, as it does for a channel table that is
        // refused. This check stops the test there, before the image is compared with a value the
        // configuration no longer holds.
        ASSERT_EQ(inConfig, value) << "item " << row.id;
        EXPECT_EQ(row.read(rig.proc, imageOf(rig.proc)), value) << "item " << row.id;
        EXPECT_EQ(takeDirty(rig.proc), row.dirty) << "item " << row.id;
    }
}

// The station's texts reach the image in ISO-8859-1, a byte a character, and go on air
// in 8 bits: whatever a text-encoding item holds, its field says 0, which the core sends.
// A change still sends the station information.
TEST(eexProcState, textEncodingItemsReachTheImageAs8Bits) {
    processorRig rig;
    const struct {
        int32_t id;
        std::function<int32_t(const EEXPX_INIT_t&)> read;
    } rows[] = {
        {138, [](const EEXPX_INIT_t& i) { return i.sisState.unvStnNameShort.encode; }},
        {142, [](const EEXPX_INIT_t& i) { return i.sisState.slogan.encode; }},
        {146, [](const EEXPX_INIT_t& i) { return i.sisState.stationMsg.encode; }},
    };
    for (const auto& row : rows) {
        // The 0 between 1 and the upper limit keeps neighbouring values different even where that
        // limit is 1, so each step after the first is a real change and has to mark the station
        // information again.
        for (const int32_t value : {1, 0, static_cast<int32_t>(rig.cfg.getMaxLimit(row.id))}) {
            SCOPED_TRACE(std::to_string(row.id) + " at " + std::to_string(value));
            ASSERT_EQ(rig.cfg.setIntValue(row.id, value), 0);
            rig.proc.pollChangedItems();
            // Starts at -1, which is none of the values tried, so a read that fails to fill it
            // cannot pass for a match.
            int32_t inConfig = -1;
            rig.cfg.getIntValue(row.id, &inConfig);
            EXPECT_EQ(inConfig, value) << "the item keeps what it was given";
            EXPECT_EQ(row.read(imageOf(rig.proc)), SIS_ENCODE_8BIT);
            EXPECT_EQ(takeDirty(rig.proc), std::set<uint32_t>{STATION});
        }
    }
}

TEST(eexProcState, textItemsReachTheirFields) {
    processorRig rig;
    struct textRow {
        int32_t id;
        const char* value;
        std::function<std::string(const EEXPX_INIT_t&)> read;
    };
    // The number given to text() is the size of the field in bytes, the bound within which the
    // reader looks for the NUL.
    const textRow rows[] = {
        {133, "CA", [](const EEXPX_INIT_t& i) { return text(i.sisState.countryCode, 2); }},
        {137, "WXYZ-HD", [](const EEXPX_INIT_t& i) { return text(i.sisState.unvStnNameShort.name, 16); }},
        {140, "Zovaravu Radio", [](const EEXPX_INIT_t& i) { return text(i.sisState.stnNameLong, 96); }},
        {141, "The valley's sound", [](const EEXPX_INIT_t& i) { return text(i.sisState.slogan.name, 100); }},
        {144, "Welcome", [](const EEXPX_INIT_t& i) { return text(i.sisState.stationMsg.msg, 196); }},
    };
    for (const textRow& row : rows) {
        rig.cfg.changeValue(row.id, row.value);
        rig.proc.pollChangedItems();
        EXPECT_EQ(row.read(imageOf(rig.proc)), row.value);
        EXPECT_EQ(takeDirty(rig.proc), std::set<uint32_t>{STATION}) << row.id;
    }
    EXPECT_EQ(imageOf(rig.proc).sisState.pad0[0], 0) << "the country code's NUL";
}

// The configuration holds the station's texts in UTF-8; the image carries them in
// ISO-8859-1, one byte a character, as they go on air. A text without that form (which
// the items' verdict keeps out) leaves the field as it was.
TEST(eexProcState, stationTextsReachTheImageInIso88591) {
    processorRig rig;
    const struct {
        int32_t id;
        const char* typed;
        std::string carried;
    } rows[] = {
        {137, "Caf\u00e9 C", "Caf\xe9 C"},
        {141, "\u00dcn\u00ef D", "\xdcn\xef D"},
        {144, "no\u00a0break \u00ff", "no\xa0" "break \xff"},
        {144, "\u03a9mega", "no\xa0" "break \xff"},
    };
    // The order of the rows matters. They share one rig, and the last row, whose first letter has
    // no ISO-8859-1 form, expects the text that the row before it left in the same field.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        rig.cfg.changeValue(row.id, row.typed);
        rig.proc.pollChangedItems();
        // The reference binds to the copy that imageOf() returns and keeps it alive to the end of
        // the loop body.
        const EEXPX_INIT_t& image = imageOf(rig.proc);
        EXPECT_EQ(row.id == 137   ? text(image.sisState.unvStnNameShort.name, 16)
                  : row.id == 141 ? text(image.sisState.slogan.name, 100)
                                  : text(image.sisState.stationMsg.msg, 196),
                  row.carried);
    }
}

TEST(eexProcState, callSignWithoutBlanks) {
    processorRig rig;
    // Blanks go wherever they stand, inside the text as well as at its ends. Where nothing is
    // left, for an empty text or one of blanks alone, the field takes KQVR.
    const std::pair<const char*, const char*> cases[] = {{"A B", "AB"}, {"WXYZ", "WXYZ"}, {"", "KQVR"}, {"   ", "KQVR"},
                                                         {" Q ", "Q"}};
    for (const auto& c : cases) {
        rig.cfg.changeValue(135, c.first);
        // Applies this one item directly, without going through the list of changed items that
        // pollChangedItems() works from.
        rig.proc.updateItem(135);
        EXPECT_EQ(text(imageOf(rig.proc).sisState.stnNameShort.name, 8), c.second) << '"' << c.first << '"';
    }
}

TEST(eexProcState, settingsAndTheBypassHook) {
    // Keeps each value passed to the hook in order, so the test can tell how often it was called
    // and what came last. It is declared before the rig that gets its address, and so is destroyed
    // after it.
    struct recordingBypass : audioBypassHook {
        void emptyHook(uint8_t enable) override { calls.push_back(enable); }
        std::vector<uint8_t> calls;
    } bypass;
    processorRig rig(&bypass);
    // The one call comes from setting up the rig, before the test changes an item: the hook learns
    // the configured state at the start and not only at a change.
    EXPECT_EQ(bypass.calls.size(), 1u);
    rig.cfg.setIntValue(3, -7);
    rig.cfg.setIntValue(4, 1);
    rig.cfg.setIntValue(10, 1);
    rig.proc.pollChangedItems();
    EXPECT_EQ(rig.proc.volumeAdjust(), -7);
    EXPECT_EQ(rig.proc.blendControl(), 1);
    EXPECT_EQ(bypass.calls.back(), 1);
    // These three items act inside the processor or on the hook, so no request is left waiting for
    // the core.
    EXPECT_FALSE(rig.proc.isDirty());
    EXPECT_EQ(rig.proc.updateItem(5), 0) << "an item outside the table";
    EXPECT_EQ(rig.proc.updateItem(400), 0);
}

TEST(eexProcState, dayOfTheYearCountsFromOne) {
    // 2026-01-01 00:00:07 UTC: the core reads day 1 as 1 January.
    fakeClock clock(1000000, 1767225607);
    // The rig comes after the clock because the image takes its date and time while the rig is set
    // up; nothing is polled before the image is read.
    processorRig rig;
    const EEXPX_INIT_t image = imageOf(rig.proc);
    EXPECT_EQ(image.coreState.alfnTime[0], 2026u);
    EXPECT_EQ(image.coreState.alfnTime[1], 1u);
    EXPECT_EQ(image.coreState.alfnTime[2], 0u);
    EXPECT_EQ(image.coreState.alfnTime[3], 0u);
    EXPECT_EQ(image.coreState.alfnTime[4], 7u);
}

// ---- the schedule -------------------------------------------------------------------------

TEST(eexProcState, scheduleIsSentOnlyAfterTheInitAnswer) {
    // Each pair is a value of item 77 and the number of schedule blocks that go with it: 16 for
    // modes 1 and 3, 8 for modes 4 and 5. The rig is new for each pair, since the first half of
    // the test needs a processor that has no handle yet.
    for (const auto& mode : {std::pair<int32_t, int32_t>{1, 16}, {4, 8}, {5, 8}, {3, 16}}) {
        processorRig rig;
        rig.cfg.setIntValue(77, mode.first);
        rig.cfg.setIntValue(160, 4);  // block 3's first payload
        rig.proc.pollChangedItems();
        const EEXPX_INIT_t before = imageOf(rig.proc);
        EXPECT_EQ(before.sisState.schedule[3].plid[0], 4);
        EXPECT_EQ(before.sisState.schedule[3].noOfPlids, 1);
        EXPECT_FALSE(rig.proc.isDirty()) << "nothing is sent before the INIT answer";
        // From here on the processor has the core's handle, and a change of the schedule marks its
        // own request. Before this point the same kind of change was only written into the image.
        rig.giveHandle();
        rig.cfg.setIntValue(161, 8);  // block 3's second payload: allowed with 4
        rig.proc.pollChangedItems();
        const EEXPX_INIT_t after = imageOf(rig.proc);
        // Item 159, the count of block 3, is never set in this test. The count goes from 1 to 2
        // because the validation derives it from the second payload.
        EXPECT_EQ(after.sisState.schedule[3].noOfPlids, 2);
        EXPECT_EQ(after.sisState.schedule[3].plid[1], 8);
        EXPECT_EQ(takeDirty(rig.proc), std::set<uint32_t>{0x03020004});
        EXPECT_EQ(rig.proc.stateData()->scheduleBlocks, mode.second) << "operating mode " << mode.first;
    }
}

// The payload types of the image's first blocks of the schedule.
std::set<int32_t> payloadsOf(const EEXPX_INIT_t& image, int blocks) {
    std::set<int32_t> types;
    for (int b = 0; b < blocks; ++b) {
        const sisScheduleEntry_t& entry = image.sisState.schedule[b];
        // Only the first noOfPlids entries count. Without that bound the -1 of an unused second
        // place would enter the set as if it were a payload type.
        for (int k = 0; k < entry.noOfPlids; ++k) types.insert(entry.plid[k]);
    }
    return types;
}

// A preset works in two polls. The first sees the trigger, rewrites the 48 schedule items and sets
// the trigger back to 0; the second takes the rewritten items into the image. A test that looks at
// the image after one poll still sees the former schedule.
TEST(eexProcState, presetsRewriteTheScheduleAndClearTheirTrigger) {
    processorRig rig;
    rig.cfg.setIntValue(310, 1);
    rig.proc.pollChangedItems();
    int32_t value = -1;
    rig.cfg.getIntValue(310, &value);
    EXPECT_EQ(value, 0);
    // Block b owns items 150 + 3b to 152 + 3b: the count, the first payload and the second. Block
    // 15 thus ends at item 197.
    for (int32_t b = 0; b < 16; ++b) {
        int32_t block[3];
        for (int32_t k = 0; k < 3; ++k) rig.cfg.getIntValue(150 + 3 * b + k, &block[k]);
        EXPECT_EQ(block[0], 1);
        EXPECT_EQ(block[1], 0);
        EXPECT_EQ(block[2], -1);
    }
    EXPECT_NE(imageOf(rig.proc).sisState.schedule[0].plid[0], 0) << "the rewritten items come back as changes";
    rig.proc.pollChangedItems();
    for (const sisScheduleEntry_t& entry : imageOf(rig.proc).sisState.schedule) {
        EXPECT_EQ(entry.noOfPlids, 1);
        EXPECT_EQ(entry.plid[0], 0);
        EXPECT_EQ(entry.plid[1], -1);
    }
    rig.cfg.setIntValue(311, 1);
    rig.proc.pollChangedItems();
    rig.proc.pollChangedItems();
    rig.cfg.getIntValue(311, &value);
    EXPECT_EQ(value, 0);
    // Each entry is the count, the first payload and the second. A second payload of 0 is a real
    // one and goes with a count of 2, while -1 means none and goes with a count of 1.
    const int32_t expected[16][3] = {{2, 1, 0},  {2, 8, 8}, {2, 1, 0}, {1, 6, -1}, {2, 1, 0}, {2, 9, 0},
                                     {1, 7, -1}, {2, 4, 4}, {2, 1, 0}, {2, 1, 0}, {2, 8, 8}, {1, 6, -1},
                                     {2, 8, 8},  {1, 7, -1}, {2, 1, 0}, {2, 8, 8}};
    const EEXPX_INIT_t image = imageOf(rig.proc);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(image.sisState.schedule[b].noOfPlids, expected[b][0]) << b;
        EXPECT_EQ(image.sisState.schedule[b].plid[0], expected[b][1]) << b;
        EXPECT_EQ(image.sisState.schedule[b].plid[1], expected[b][2]) << b;
    }
    // The AM system sends the first eight blocks only: they carry every message the
    // sixteen of the FM system carry, the station message and parameters among them.
    EXPECT_EQ(payloadsOf(image, 8), payloadsOf(image, 16));
    EXPECT_EQ(payloadsOf(image, 8), (std::set<int32_t>{0, 1, 4, 6, 7, 8, 9}));
    // One more poll with nothing set by the test. Had the validation corrected a block of the
    // preset, the correction would be in the list of changed items.
    rig.proc.pollChangedItems();
    EXPECT_TRUE(rig.cfg.changedItems().empty()) << "the default schedule validates without change";
}

// The schedule items with limits wide enough for values the validation must correct.
struct wideSchedule {
    // Builds a processor on a configuration of 49 items only: the operating mode and the 48 of the
    // schedule. The order is fixed: the items have to exist before initEexProc() reads them, and
    // the list of changes is cleared last so that a test sees only its own.
    wideSchedule() {
        cfg.context().bind(generic_cfg::masterMode, &level, nullptr);
        const int file = cfg.addCfgFile(nullptr, "test", 0, -1);
        cfg.addIntItem(file, 77, 1, 255, 1, 1, 5, "PrmryCarrierCfg", nullptr, nullptr, nullptr, nullptr, nullptr);
        for (int32_t id = 150; id < 198; ++id) {
            const std::string name = "S" + std::to_string(id);
            // The remainder picks the place within a block, so each block starts as {1, 0, -1}:
            // item 153 gives 3 % 3 = 0 and with it the count 1 of block 1.
            const int32_t basic[3] = {1, 0, -1};
            cfg.addIntItem(file, id, 1, 255, basic[(id - 150) % 3], -100, 100, name.c_str(), nullptr, nullptr, nullptr,
                           nullptr, nullptr);
        }
        testing::internal::CaptureStdout();  // every item the configuration lacks is reported
        proc.initEexProc({&cfg, nullptr, nullptr, nullptr, nullptr, &mem}, nullptr, &level);
        testing::internal::GetCapturedStdout();
        cfg.changedItems().clear();
    }
    // Writes the three items as given and validates nothing, so a test can store a block that
    // contradicts itself. Block 2, for example, is items 156 to 158.
    void set(int32_t block, int32_t count, int32_t first, int32_t second) {
        cfg.setIntValue(150 + 3 * block, count);
        cfg.setIntValue(151 + 3 * block, first);
        cfg.setIntValue(152 + 3 * block, second);
    }
    // Reads the items and not the image, because validateSisSchedule() makes its corrections in
    // the configuration.
    std::vector<int32_t> block(int32_t b) {
        std::vector<int32_t> v(3);
        for (int32_t k = 0; k < 3; ++k) cfg.getIntValue(150 + 3 * b + k, &v[static_cast<size_t>(k)]);
        return v;
    }
    // The processor is given the addresses of the members above it. Declared last, it is built
    // after them and destroyed before them; keep that order.
    traceLevel level{0};
    videvi_config cfg;
    memManagerBase mem;
    eexProc proc;
};

TEST(sisScheduleValidation, casesAndASecondRunChangesNothing) {
    struct validationCase {
        const char* what;
        std::vector<std::vector<int32_t>> blocks;  // {block, count, first, second}
        std::vector<std::vector<int32_t>> expected;
    };
    // Payloads 1 and 5 exclude each other over the whole schedule, and the block that comes first
    // decides: with 5 in block 0, a 1 in block 3 becomes 5. The other rules look at one block: 6
    // and 2 do not share it, 2 stands alone, a first payload out of range becomes 0, a second
    // becomes -1, and the count follows from what is left.
    const validationCase cases[] = {
        {"basic schedule", {}, {{0, 1, 0, -1}, {15, 1, 0, -1}}},
        {"universal short name first wins", {{0, 1, 5, -1}, {3, 1, 1, -1}}, {{0, 1, 5, -1}, {3, 1, 5, -1}}},
        {"classic short name first wins", {{0, 1, 1, -1}, {3, 1, 5, -1}}, {{0, 1, 1, -1}, {3, 1, 1, -1}}},
        {"long name with slogan in one block", {{2, 2, 6, 2}}, {{2, 1, 6, -1}}},
        {"2 allows no second payload", {{4, 2, 2, 2}}, {{4, 1, 2, -1}}},
        {"first payload out of range", {{5, 1, 12, -1}}, {{5, 1, 0, -1}}},
        {"count follows a second payload", {{6, 1, 1, 3}}, {{6, 2, 1, 3}}},
        {"second payload out of range", {{7, 2, 1, -7}}, {{7, 1, 1, -1}}},
    };
    for (const validationCase& c : cases) {
        // A new schedule for each case, because the rule on short names looks across blocks and a
        // block left from the case before could decide this one.
        wideSchedule s;
        for (const auto& b : c.blocks) s.set(b[0], b[1], b[2], b[3]);
        EXPECT_EQ(s.proc.validateSisSchedule(), 0);
        for (const auto& e : c.expected) {
            EXPECT_EQ(s.block(e[0]), (std::vector<int32_t>{e[1], e[2], e[3]})) << c.what << ", block " << e[0];
        }
        // Drops the corrections of the first run, so that what the list holds below can come from
        // the second run alone. The validation has to settle in this way because its corrections
        // come back as changes at the next poll; one that kept correcting would never leave the
        // list empty.
        s.cfg.changedItems().clear();
        EXPECT_EQ(s.proc.validateSisSchedule(), 0);
        EXPECT_TRUE(s.cfg.changedItems().empty()) << c.what << ": a second run changes nothing";
    }
}

TEST(sisScheduleValidation, presetsValidateUnchanged) {
    wideSchedule s;
    s.proc.setDefaultSisSchedule();
    s.cfg.changedItems().clear();
    s.proc.validateSisSchedule();
    EXPECT_TRUE(s.cfg.changedItems().empty());
    // Shows that the default preset was really written: the basic one, with which the fixture
    // starts, has {1, 0, -1} here.
    EXPECT_EQ(s.block(3), (std::vector<int32_t>{1, 6, -1}));
    s.proc.setBasicSisSchedule();
    s.cfg.changedItems().clear();
    s.proc.validateSisSchedule();
    EXPECT_TRUE(s.cfg.changedItems().empty());
}

TEST(eexProcState, scheduleStateIsNormalised) {
    wideSchedule s;
    s.set(2, 2, 3, 1);
    s.proc.pollChangedItems();
    const EEXPX_INIT_t image = imageOf(s.proc);
    EXPECT_EQ(image.sisState.schedule[2].noOfPlids, 2);
    // Items 158 and 156 are the second payload and the count of block 2. Together they ask for two
    // payloads while naming one.
    s.cfg.setIntValue(152 + 6, -1);
    s.cfg.setIntValue(150 + 6, 2);  // the validation puts the count back to 1
    s.proc.pollChangedItems();
    // The second poll is for the correction: the validation writes the count into the item during
    // the first, and the item then comes back as a change of its own.
    s.proc.pollChangedItems();
    EXPECT_EQ(imageOf(s.proc).sisState.schedule[2].noOfPlids, 1);
    EXPECT_EQ(imageOf(s.proc).sisState.schedule[2].plid[1], -1);
}

// ---- bounds and refusals --------------------------------------------------------------------

TEST(eexProcState, textCopiesStopAtTheirField) {
    traceLevel level{0};
    videvi_config cfg;
    cfg.context().bind(generic_cfg::masterMode, &level, nullptr);
    const int file = cfg.addCfgFile(nullptr, "test", 0, -1);
    // 300 characters are more than the largest of the fields, 196 bytes, can hold, and the items
    // below are declared with a limit of 300 so that the configuration does not shorten the text
    // first.
    const std::string longText(300, 'L');
    for (int32_t id : {133, 135, 137, 140, 141, 144}) {
        const std::string name = "T" + std::to_string(id);
        cfg.addStringItem(file, id, 1, 255, longText.c_str(), 0, 300, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    memManagerBase mem;
    eexProc proc;
    testing::internal::CaptureStdout();  // every item the configuration lacks is reported
    proc.initEexProc({&cfg, nullptr, nullptr, nullptr, nullptr, &mem}, nullptr, &level);
    testing::internal::GetCapturedStdout();
    const EEXPX_INIT_t image = imageOf(proc);
    EXPECT_EQ(text(image.sisState.countryCode, 2), "LL");
    EXPECT_EQ(image.sisState.pad0[0], 0);
    // Eight bytes hold seven characters and the NUL. The country code above is the exception: both
    // its bytes are letters, and the NUL is the pad byte behind them.
    EXPECT_EQ(text(image.sisState.stnNameShort.name, 8), "LLLLLLL");
    EXPECT_EQ(image.sisState.unvStnNameShort.name[15], '\0');
    EXPECT_EQ(image.sisState.stnNameLong[95], '\0');
    EXPECT_EQ(image.sisState.slogan.name[99], '\0');
    EXPECT_EQ(image.sisState.stationMsg.msg[195], '\0');
    EXPECT_EQ(text(image.sisState.stationMsg.msg, 196), std::string(195, 'L'));
    EXPECT_EQ(image.sisState.slogan.enableBothSloganFormats, 0) << "the field behind the long name is untouched";
    EXPECT_EQ(image.sisState.stationMsg.priority, 0);
}

TEST(eexProcState, channelTableTheCoreWouldRefuseIsNotTaken) {
    processorRig rig;
    const EEXPX_INIT_t before = imageOf(rig.proc);
    rig.cfg.setIntValue(91 + 3 * 7, 1);  // MpsSize_07
    rig.cfg.setIntValue(91 + 3 * 8, 1);  // MpsSize_08
    // Both sizes are set before the one poll, so the table is judged with the two changes
    // together.
    rig.proc.pollChangedItems();
    // The channel table's state starts at byte 48 of the image. Comparing the whole of it shows
    // that a refused table leaves nothing behind, not even the part that would have been
    // acceptable.
    EXPECT_EQ(memcmp(rig.proc.stateData()->image + 48, &before.smxState, sizeof before.smxState), 0);
    int32_t value = -1;
    rig.cfg.getIntValue(91 + 3 * 7, &value);
    EXPECT_EQ(value, 0) << "the item is back at the value the core keeps";
    EXPECT_TRUE(rig.reported().count(11011));
    bool named = false;
    for (const auto& e : rig.sink.entries()) {
        // Both names have to stand in the same entry: one refusal reports each item it puts back,
        // with the value asked for and the value kept.
        named = named || (e.text.find("MpsSize_07 1 (kept 0)") != std::string::npos &&
                          e.text.find("MpsSize_08 1 (kept 0)") != std::string::npos);
    }
    EXPECT_TRUE(named);
    // Putting the items back counts as a change too. This poll takes those changes up and must
    // leave none, or the refusal would go on from poll to poll.
    rig.proc.pollChangedItems();
    EXPECT_TRUE(rig.cfg.changedItems().empty());

    // AAS bytes on four channels beside the programme.
    for (int32_t n : {5, 6, 7, 8}) rig.cfg.setIntValue(92 + 3 * n, 1);
    rig.proc.pollChangedItems();
    EXPECT_EQ(memcmp(rig.proc.stateData()->image + 48, &before.smxState, sizeof before.smxState), 0);

    // Bytes above a channel's room, and importer bytes on a channel that is not active.
    const struct {
        int32_t id;
        int32_t value;
        const char* named;
    } refused[] = {{92, 300, "AasSize_00 300 (kept 0)"}, {92 + 3 * 2, 400, "AasSize_02 400 (kept 0)"}};
    // One value at a time, with a poll after each, so each is refused for itself. The sink still
    // holds the entries of earlier refusals, which is why the search is for the item together with
    // its value.
    for (const auto& r : refused) {
        rig.cfg.setIntValue(r.id, r.value);
        rig.proc.pollChangedItems();
        EXPECT_EQ(memcmp(rig.proc.stateData()->image + 48, &before.smxState, sizeof before.smxState), 0) << r.named;
        bool itemNamed = false;
        for (const auto& e : rig.sink.entries()) itemNamed = itemNamed || e.text.find(r.named) != std::string::npos;
        EXPECT_TRUE(itemNamed) << r.named;
    }

    // A table the core takes is taken.
    rig.cfg.setIntValue(92, 20);  // AasSize_00
    rig.proc.pollChangedItems();
    // The same item was refused at 300 above. That 20 arrives now shows that a refusal does not
    // block the item for later values.
    EXPECT_EQ(imageOf(rig.proc).smxState.smxCfg[0].aasSize, 20);
}

TEST(eexProcState, serviceInfoPrintStopsAtItsRecords) {
    processorRig rig;
    uint8_t* info = rig.proc.stateData()->serviceInfo;
    // The words at 8 and 140 say how many records follow, and are set far beyond the 8 and 24
    // there is room for. The dump prints the count as stored, but must stop at the last record,
    // since going on to 50 would read other data as records.
    storeHost32(info + 8, 50);
    storeHost32(info + 140, 99);
    std::ostringstream out;
    rig.proc.dumpEexData(out);
    const std::string dump = out.str();
    EXPECT_NE(dump.find("noOfSpsAudioInfo: 50\n"), std::string::npos);
    EXPECT_NE(dump.find("       caLevel[7]: "), std::string::npos);
    EXPECT_EQ(dump.find("progNum[8]"), std::string::npos);
    EXPECT_NE(dump.find(" caLevel[23]: "), std::string::npos);
    EXPECT_EQ(dump.find("dataType[24]"), std::string::npos);
    // rfind() with position 0 can match only at the very start, so this checks that the dump
    // begins with its heading.
    EXPECT_EQ(dump.rfind("-------- data structure dump begin -----------\n", 0), 0u);
    EXPECT_NE(dump.find("Blend Control: 2 (ENABLED)\n"), std::string::npos);
}

}  // namespace
