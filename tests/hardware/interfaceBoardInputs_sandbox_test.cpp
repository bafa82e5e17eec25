// The interface board's input word, driven by the simulated board: contact edges that
// step the analog diversity delay and ramp it up or down, and the words published in
// shared-memory channel 4 as the control unit's reader sees them.
#include <gtest/gtest.h>

#include <vector>

#include "boardRig.h"
#include "sandbox.h"
#include "services/qmSharedMem.h"

namespace {

constexpr int32_t itemDelay = 125;
constexpr int32_t itemDelayStep = 127;
constexpr int32_t itemRampEnable = 128;

// The shared memory comes up before the link and goes after it.
struct sharedBoardRig {
    sharedBoardRig() {
        EXPECT_EQ(shared.initSharedMem(nullptr, true), 0);
        EXPECT_EQ(reader.initSharedMem(nullptr, false), 0);
        rig = std::make_unique<boardRig>(&shared);
    }
    ~sharedBoardRig() {
        rig.reset();
        reader.closeSharedMem();
        shared.closeSharedMem();
    }
    // The board's contacts change and the exporter asks for them, as once a second.
    void report(uint16_t inputs) {
        rig->board().setInputs(inputs);
        rig->link.ifbRequestInputs();
        rig->runUs(200000);
    }

    sharedStatusMem shared;
    sharedStatusMem reader;
    std::unique_ptr<boardRig> rig;
};

}  // namespace

TEST(interfaceBoardInputs, contactEdgesStepTheDelayAndRampIt) {
    QM_REQUIRE_SANDBOX();
    struct edges {
        const char* name;
        float delay;
        int32_t step;  // microseconds
        int32_t ramp;
        std::vector<uint16_t> reports;
        float delayAfter;
        int32_t rampAfter;
    };
    const edges cases[] = {
        {"increase", 5.0f, 4096, 0, {0xFFFF, 0xFDFF}, 5.004096f, 0},
        {"decrease", 5.0f, 20, 0, {0xFFFF, 0xFEFF}, 4.99998f, 0},
        {"increase held at the item's limit", 19.999f, 4096, 0, {0xFFFF, 0xFDFF}, 20.0f, 0},
        {"decrease held at zero", 0.002f, 4096, 0, {0xFFFF, 0xFEFF}, 0.0f, 0},
        {"ramp down", 5.0f, 20, 1, {0xFFFF, 0xFBFF}, 5.0f, 0},
        {"ramp up", 5.0f, 20, 0, {0xFFFF, 0xF7FF}, 5.0f, 1},
        {"rising edges change nothing", 5.0f, 20, 0, {0xF0FF, 0xFFFF}, 5.0f, 1},
        // The first report is compared with 0xFFFFFF: its zero bits are edges.
        {"first report", 5.0f, 4096, 0, {0xF5FF}, 5.004096f, 1},
    };
    for (const edges& c : cases) {
        SCOPED_TRACE(c.name);
        sharedBoardRig rig;
        boardRig& board = *rig.rig;
        board.config->setFloatValue(itemDelay, c.delay);
        board.config->setIntValue(itemDelayStep, c.step);
        board.config->setIntValue(itemRampEnable, c.ramp);
        board.board().setInputs(c.reports.front());
        board.runUs(300000);  // the start's own input request
        for (size_t k = 1; k < c.reports.size(); ++k) rig.report(c.reports[k]);
        EXPECT_NEAR(board.floatItem(itemDelay), c.delayAfter, 1e-5);
        EXPECT_EQ(board.item(itemRampEnable), c.rampAfter);
    }
}

TEST(interfaceBoardInputs, inputTracesNameTheContact) {
    QM_REQUIRE_SANDBOX();
    sharedBoardRig rig;
    rig.rig->trace = 1;
    rig.rig->board().setInputs(0xF0F7);
    rig.rig->runUs(300000);
    const std::string& printed = rig.rig->printed;
    for (const char* text : {"External Interface: ifb_IN_AUD_RAMP_DN detected (0xffffff => 0xf0f7)",
                             "External Interface: ifb_IN_AUD_RAMP_UP detected (0xffffff => 0xf0f7)",
                             "External Interface: ifb_IN_AUD_DLY_INC detected (0xffffff => 0xf0f7) New: ",
                             "External Interface: ifb_IN_AUD_DLY_DEC detected (0xffffff => 0xf0f7) New: ",
                             "External Interface: ifb_IN_POWER detected (0xffffff => 0xf0f7)"}) {
        EXPECT_NE(printed.find(text), std::string::npos) << text;
    }
}

TEST(interfaceBoardInputs, channelFourIsWrittenOnlyWhenTheWordChanges) {
    QM_REQUIRE_SANDBOX();
    sharedBoardRig rig;
    uint32_t record[2] = {};
    rig.rig->board().setInputs(0xFFFF);
    rig.rig->runUs(300000);
    ASSERT_EQ(rig.reader.shmReadNew(4, record, sizeof record), 1) << "0xFFFF differs from the start's 0xFFFFFF";
    EXPECT_EQ(record[0], 0xFFFFu);

    rig.report(0xFFFF);
    EXPECT_EQ(rig.reader.shmReadNew(4, record, sizeof record), 0) << "the same word again";
    rig.report(0xFFF7);
    ASSERT_EQ(rig.reader.shmReadNew(4, record, sizeof record), 1);
    EXPECT_EQ(record[0], 0xFFF7u);
    EXPECT_EQ(record[1], 0x0004u) << "the output word last sent: operating";
}
