// qmMn's console on the running unit, through its FIFO: a number a command does not take
// (no number, text after it, out of the command's range) and a wrong argument count are
// each refused in one line with nothing after it. The stored items and the audio settings
// keep their values, no data packet is spoiled, the stream goes on and what it lost or made
// late meanwhile is told: a tone too long for one audio message is never built.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "outputText.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"

namespace {

constexpr int quietBlocks = 30;  // about three seconds of the stream after the last line

// The reply's line that holds the text, "" when none does.
std::string lineWith(const std::string& reply, const std::string& text) {
    for (const std::string& line : lines(reply))
        if (contains(line, text)) return line;
    return "";
}

TEST(consoleNumbers, aNumberACommandDoesNotTakeIsRefusedAloneAndTheStreamGoesOn) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    latenessTold lateness(u);
    configClient client;
    ASSERT_TRUE(client.ready());
    const int32_t items[] = {129, 130, 131};  // the DAC value, internal 1PPS, time announcement
    std::vector<int32_t> stored;
    for (const int32_t item : items) stored.push_back(client.item(item));
    // "vol" and "blnd" alone print what they hold.
    const std::string volume = lineWith(u.console->ask("vol"), "Volume adjust = ");
    const std::string blend = lineWith(u.console->ask("blnd"), "Blend = ");
    EXPECT_NE(volume, "");
    EXPECT_NE(blend, "");
    const uint64_t crcFailures = u.exciter.crcFailures();
    const int64_t startUs = monotonicUs();

    const std::string samples = " takes a whole number from 0 to 24987 (stereo pairs of one audio message); ";
    const std::string dac = " takes a whole number from 0 to 65535 (SYNC_10MHZ_DAC_VALUE holds 4096 times it); ";
    const std::string flag = " takes a whole number from -2147483648 to 2147483647 (0 off, any other on); ";
    const std::string vol = "ERROR: vol takes a whole number from -8 to 7 (dB); ";
    const std::string blnd = "ERROR: blnd takes a whole number from 0 to 2 (0 disabled, 1 select, 2 enabled); ";
    const struct {
        const char* line;
        std::string refusal;
    } cases[] = {
        {"ta nosuch 1073741824", "ERROR: ta" + samples + "\"1073741824\" refused."},
        {"ta nosuch 50000000", "ERROR: ta" + samples + "\"50000000\" refused."},
        {"ddrop -1", "ERROR: ddrop takes a whole number from 0 to 2147483647 (data packets); \"-1\" refused."},
        {"setdac 1048577", "ERROR: setdac" + dac + "\"1048577\" refused."},
        {"setdac abc", "ERROR: setdac" + dac + "\"abc\" refused."},
        {"setdac -1", "ERROR: setdac" + dac + "\"-1\" refused."},
        {"setdac 65536", "ERROR: setdac" + dac + "\"65536\" refused."},
        {"intpps abc", "ERROR: intpps" + flag + "\"abc\" refused."},
        {"tannounce xyz", "ERROR: tannounce" + flag + "\"xyz\" refused."},
        {"vol 99999999999999999999", vol + "\"99999999999999999999\" refused."},
        {"vol abc", vol + "\"abc\" refused."},
        {"blnd -5", blnd + "\"-5\" refused."},
        {"blnd x", blnd + "\"x\" refused."},
        {"vol 1 2", " Too many arguments (maximum=1)"},
        {"m", " Too few arguments (minimum=1)"},
        {"ff", " Too few arguments (minimum=1)"},
        {"h h h", " Too many arguments (maximum=1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string reply = u.console->ask(c.line);
        EXPECT_TRUE(hasLines(reply, c.refusal + "\n")) << reply;
        // Nothing of the command's own beside it; the other threads' lines may be there.
        EXPECT_EQ(occurrences(reply, "ERROR: ") + occurrences(reply, " Too "), 1u) << reply;
        for (const char* more : {"unknown command", "New volume adjust", "New blend", "Sending request"})
            EXPECT_FALSE(contains(reply, more)) << reply;
    }

    const size_t blocksAfter = u.exciter.blocks() + quietBlocks;
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= blocksAfter; }, unitDeadlineMs)) << "the stream goes on";
    EXPECT_TRUE(u.run.running());
    EXPECT_EQ(u.exciter.crcFailures(), crcFailures) << "no data packet spoiled";
    for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(client.item(items[i]), stored[i]) << items[i];
    EXPECT_EQ(lineWith(u.console->ask("vol"), "Volume adjust = "), volume);
    EXPECT_EQ(lineWith(u.console->ask("blnd"), "Blend = "), blend);
    printBlocksPerSecond(u.exciter.blocksPerSecond(startUs, static_cast<int>((monotonicUs() - startUs) / 1000000)),
                         "while the console refused");
    lateness.expectAllTold("while the console refused");
}

}  // namespace
