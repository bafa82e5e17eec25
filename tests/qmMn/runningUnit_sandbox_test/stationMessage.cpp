// In MA1 the station message that an operator sets with qmCU.x reaches the exciter, and
// the station parameters go on air too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runningUnit.h"
#include "sandbox.h"
#include "sisTestDecoder.h"

namespace {

TEST(stationMessage, inMa1TheStationMessageAndTheStationParametersReachTheExciter) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    EXPECT_EQ(u.stationMessageSetting.status, 0) << u.stationMessageSetting.output();
    const bool aired = waitFor([&] { return u.exciter.stationMessage() == stationMessageSet; }, 30000);
    EXPECT_TRUE(aired) << "heard \"" << u.exciter.stationMessage() << "\"";
    if (aired) {
        std::printf("the station message reached the exciter %.2f s after the setting\n",
                    static_cast<double>(u.exciter.stationMessageSinceUs() - u.stationMessageSetUs) / 1e6);
    }
    EXPECT_TRUE(u.exciter.heard(SIS_TEST_PARAMETER)) << "the station parameters go on air too";
}

}  // namespace
