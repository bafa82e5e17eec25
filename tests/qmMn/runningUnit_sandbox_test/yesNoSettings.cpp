// Some yes/no settings are whole-number items with no and yes as their texts: qmCU.x
// beside the running unit prints them as the exporter's configuration holds them, after a
// set as after a plain view.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exporterPeers.h"
#include "runningUnit.h"
#include "sandbox.h"

namespace {

TEST(yesNoSettings, arePrintedAsTheExporterHoldsThem) {
    QM_REQUIRE_SANDBOX();
    configClient client;
    ASSERT_TRUE(client.ready());
    struct yesNoCase {
        std::vector<std::string> args;
        std::string printed;
        int32_t item;
        int32_t held;  // by the exporter afterwards
    };
    const yesNoCase cases[] = {
        {{"-v", "DstTransmitSchedule"}, "DstTransmitSchedule=yes\n", 21, 1},
        {{"-s", "InvertDigital", "yes"}, "InvertDigital=yes\n", 34, 1},
        {{"-v", "InvertDigital"}, "InvertDigital=yes\n", 34, 1},
        {{"-s", "InvertAnalog", "1"}, "InvertAnalog=yes\n", 33, 1},
        {{"-s", "InvertDigital", "no"}, "InvertDigital=no\n", 34, 0},
        {{"-s", "DstTransmitSchedule", "no"}, "DstTransmitSchedule=no\n", 21, 0},
        // Not UseGpsTime: the time keeper sets it again whenever the GPS receiver reports
        // a lock, which the unit's receiver comes to while the checks run.
        {{"-s", "OstrelMacEnable", "no"}, "OstrelMacEnable=no\n", 9, 0},
        {{"-v", "OstrelMacEnable"}, "OstrelMacEnable=no\n", 9, 0},
    };
    for (const yesNoCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const controlUnitResult shown = runControlUnit(c.args);
        EXPECT_EQ(shown.status, 0) << shown.output();
        EXPECT_EQ(shown.out, c.printed);
        EXPECT_TRUE(waitFor([&] { return client.item(c.item) == c.held; }, unitDeadlineMs)) << "the exporter holds " << c.held;
    }
}

}  // namespace
