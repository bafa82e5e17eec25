// The card as the data link manager sees it (pciCardAudioSource) over the card model: the
// counter the exciter link paces by is the digital capture counter, which starts again
// with every start of the digital capture, counted with it and with where it stood before;
// the bypass state follows both
// the software request and the relay's hand switch.
#include <gtest/gtest.h>

#include <functional>

#include "fakeClock.h"
#include "hardware/audioStatusRecord.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"
#include "links/pciCardAudioSource.h"

namespace {

struct cardRig {
    fakeClock clock;
    simCard model{simCardConfig{}};
    simPciKit kit{{&model}};
    exporterPciInterface card{kit};
    pciCardAudioSource source{card};

    cardRig() {
        testing::internal::CaptureStdout();
        card.initializeFpga();  // the relay goes to bypass
        testing::internal::GetCapturedStdout();
    }
};

TEST(pciCardAudioSource, theCounterIsTheDigitalCapture) {
    struct captureCase {
        const char* name;
        int analogMode, digitalMode;
        uint32_t expected;  // after 1000 samples
    };
    const captureCase cases[] = {
        {"digital only", 0, 1, 1000},
        {"analog only", 1, 0, 0},
        {"both", 1, 1, 1000},
    };
    for (const captureCase& c : cases) {
        SCOPED_TRACE(c.name);
        cardRig rig;
        rig.card.configureCapture(c.analogMode, 0, c.digitalMode, 0);
        rig.model.advanceSamples(1000);
        cardAudioStatus status;
        uint32_t counter = 0xDEADBEEF;
        captureStartRecord start;
        ASSERT_EQ(rig.source.getAudioStatus(&status, &counter, &start), 0);
        EXPECT_EQ(counter, c.expected);
        EXPECT_EQ(counter, status.digitalCaptureCount) << "the status is filled on the way";
        EXPECT_EQ(status.analogCaptureCount, c.analogMode != 0 ? 1000u : 0u);
    }
}

// Each switching on of the digital capture starts its counter again and is counted, the
// DMA master reset's restart of the captures included, with where the counter stood
// before: it stands still from the capture's stop, by the host or by the card itself, to
// its next start. What leaves it running, or touches only the analog capture, is not
// counted.
TEST(pciCardAudioSource, theCounterStartsAgainWithEveryStartOfTheDigitalCapture) {
    constexpr uint32_t startsAt = 0x3000;
    struct step {
        const char* name;
        std::function<void(cardRig&)> action;
        uint32_t starts;
        uint32_t counter;    // 1000 samples later
        uint32_t stoppedAt;  // before the last start
    };
    const auto restart = [](cardRig& r) {
        r.card.configureCapture(0, 0, 0, 0);
        r.card.configureCapture(1, 4, 1, 4);
    };
    const step steps[] = {
        {"the start's captures", [](cardRig& r) { r.card.configureCapture(1, 4, 1, 4); }, 1, 1000, 0},
        {"switched on again", [](cardRig& r) { r.card.configureCapture(1, 4, 1, 4); }, 1, 2000, 0},
        {"routing rewrites the bits", [](cardRig& r) { r.card.setAnalogToDigitalRouting(1); }, 1, 3000, 0},
        {"analog off and on",
         [](cardRig& r) {
             r.card.configureCapture(0, 0, 1, 4);
             r.card.configureCapture(1, 4, 1, 4);
         },
         1, 4000, 0},
        {"the DMA master reset's restart",
         [&](cardRig& r) {
             r.card.renewDmaEngines();
             restart(r);
         },
         2, 1000, startsAt + 4000},
        {"the console's DMA master reset alone", [](cardRig& r) { r.card.resetDmaMaster(); }, 2, 1000,
         startsAt + 4000},
        {"and the captures' restart", restart, 3, 1000, startsAt + 1000},
        {"the card stopping its capture", [](cardRig& r) { r.model.stopCapture(simDigital); }, 3, 1000,
         startsAt + 1000},
        {"and the captures' restart", restart, 4, 1000, startsAt + 1000},
    };
    cardRig rig;
    rig.model.setStartOffset(simDigital, startsAt);
    for (const step& s : steps) {
        s.action(rig);
        rig.model.advanceSamples(1000);
        cardAudioStatus status;
        uint32_t counter = 0;
        captureStartRecord start;
        ASSERT_EQ(rig.source.getAudioStatus(&status, &counter, &start), 0) << s.name;
        EXPECT_EQ(start.starts, s.starts) << s.name;
        EXPECT_EQ(start.count, startsAt) << s.name;
        EXPECT_EQ(start.stoppedAt, s.stoppedAt) << s.name;
        EXPECT_EQ(counter, startsAt + s.counter) << s.name;
    }
}

TEST(pciCardAudioSource, bypassFollowsTheRequestAndTheHandSwitch) {
    struct bypassCase {
        int requested;
        bool handSwitch;
        bool active;
    };
    const bypassCase cases[] = {
        {0, false, false},
        {1, false, true},
        {0, true, true},
        {1, true, true},
    };
    cardRig rig;
    EXPECT_TRUE(rig.source.isBypassActive()) << "the card starts in bypass";
    for (const bypassCase& c : cases) {
        rig.card.setBypass(c.requested);
        rig.model.setBypassSwitch(c.handSwitch);
        EXPECT_EQ(rig.source.isBypassActive(), c.active) << c.requested << " " << c.handSwitch;
    }
}

}  // namespace
