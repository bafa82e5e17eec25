// The card object's DSP host port against the card model: word access with its busy
// limit, reset and run, and the memory-interface set-up.
#include <gtest/gtest.h>

#include <memory>

#include "capturedOutput.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/noCardPciKit.h"
#include "hardware/sim/simPciKit.h"

namespace {

// The card object over one card model in manual time.
struct dspCard {
    explicit dspCard(const simDspConfig& dsp = {}) : model(withDsp(dsp)), kit({&model}) {
        captureOutput([&] { card = std::make_unique<exporterPciInterface>(kit); });
    }
    ~dspCard() {
        captureOutput([&] { card.reset(); });
    }
    static simCardConfig withDsp(const simDspConfig& dsp) {
        simCardConfig config;
        config.dsp = dsp;
        return config;
    }
    fakeClock clock;
    simCard model;
    simPciKit kit;
    std::unique_ptr<exporterPciInterface> card;
};

}  // namespace

TEST(cardDsp, wordsGoThroughTheHostPort) {
    dspCard rig;
    EXPECT_EQ(rig.card->dspWriteWord(0, 0x1000, 0x12345678), 0);
    EXPECT_EQ(rig.model.dspWord(0x1000), 0x12345678u);
    rig.model.setDspWord(0x2004, 0xCAFEF00D);
    uint32_t value = 0;
    EXPECT_EQ(rig.card->dspReadWord(0, 0x2004, &value), 0);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(rig.card->dspReadWord(0, 0x2006, &value), 0) << "the low address bits are ignored";
    EXPECT_EQ(value, 0xCAFEF00Du);
}

// The port may stay busy for up to 99 reads of its status; the 100th busy read fails the
// operation.
TEST(cardDsp, aBusyPortFailsAtTheHundredthRead) {
    struct busyCase {
        uint32_t busyReads;
        bool stuck;
        int result;
    };
    const busyCase cases[] = {{0, false, 0}, {99, false, 0}, {100, false, -1}, {0, true, -1}};
    for (const busyCase& c : cases) {
        simDspConfig dsp;
        dsp.busyReads = c.busyReads;
        dsp.hostPortStuck = c.stuck;
        dspCard rig(dsp);
        rig.model.setDspWord(0x40, 7);
        uint32_t value = 0;
        EXPECT_EQ(rig.card->dspWriteWord(0, 0x44, 9), c.result) << c.busyReads << (c.stuck ? " stuck" : "");
        EXPECT_EQ(rig.card->dspReadWord(0, 0x40, &value), c.result) << c.busyReads << (c.stuck ? " stuck" : "");
        EXPECT_EQ(rig.card->dspHpiControl(1), c.result) << c.busyReads << (c.stuck ? " stuck" : "");
    }
}

TEST(cardDsp, withoutACardThePortNeverAnswers) {
    fakeClock clock;
    noCardPciKit none;
    std::unique_ptr<exporterPciInterface> card;
    captureOutput([&] { card = std::make_unique<exporterPciInterface>(none); });
    uint32_t value = 1;
    EXPECT_EQ(card->dspReadWord(0, 0, &value), -1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(card->dspWriteWord(0, 0, 1), -1);
    EXPECT_EQ(card->dspReset(), -1);
    EXPECT_EQ(card->dspProgram("/nonexistent"), -1);
    captureOutput([&] { card.reset(); });
}
