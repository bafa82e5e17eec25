// The card as the data link manager sees it (pciCardAudioSource) over the card model: the
// counter the exciter link paces by is the digital capture counter, and the bypass state
// follows both the software request and the relay's hand switch.
#include <gtest/gtest.h>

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
        ASSERT_EQ(rig.source.getAudioStatus(&status, &counter), 0);
        EXPECT_EQ(counter, c.expected);
        EXPECT_EQ(counter, status.digitalCaptureCount) << "the status is filled on the way";
        EXPECT_EQ(status.analogCaptureCount, c.analogMode != 0 ? 1000u : 0u);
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
