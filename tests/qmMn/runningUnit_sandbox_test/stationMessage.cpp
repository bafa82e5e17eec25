// In MA1 the station message that an operator sets with qmCU.x reaches the exciter, and
// the station parameters go on air too. Its characters go on air as typed, with the
// checksum a receiver computes of them; a text with one the air cannot carry is refused in
// one line, and the text on air stays.
#include <gtest/gtest.h>

#include <algorithm>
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
    const bool aired = waitFor([&] { return u.exciter.stationMessage() == stationMessageSet; }, unitDeadlineMs);
    EXPECT_TRUE(aired) << "heard \"" << u.exciter.stationMessage() << "\"";
    if (aired) {
        std::printf("the station message reached the exciter %.2f s after the setting\n",
                    static_cast<double>(u.exciter.stationMessageSinceUs() - u.stationMessageSetUs) / 1e6);
    }
    EXPECT_TRUE(u.exciter.heard(SIS_TEST_PARAMETER)) << "the station parameters go on air too";

    const std::string typed = "Caf\u00e9 \u00dcn\u00ef";
    const controlUnitResult set = runControlUnit({"-s", "StationMessage", typed});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(waitFor([&] { return u.exciter.stationMessage() == typed; }, unitDeadlineMs))
        << "heard \"" << u.exciter.stationMessage() << "\"";
    EXPECT_TRUE(u.exciter.stationMessageChecksumOk());

    const controlUnitResult refused = runControlUnit({"-s", "StationMessage", "\u03a9mega"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find("not U+03A9"), std::string::npos) << refused.err;
    const size_t heardBefore = u.exciter.stationMessagesHeard();
    EXPECT_TRUE(waitFor([&] { return u.exciter.stationMessagesHeard() >= heardBefore + 2; }, unitDeadlineMs));
    EXPECT_EQ(u.exciter.stationMessage(), typed) << "the text on air stays";
    EXPECT_TRUE(u.exciter.stationMessageChecksumOk());

    // The others find the message as it was set.
    EXPECT_EQ(runControlUnit({"-s", "StationMessage", stationMessageSet}).status, 0);
    EXPECT_TRUE(waitFor([&] { return u.exciter.stationMessage() == stationMessageSet; }, unitDeadlineMs));
}

}  // namespace
