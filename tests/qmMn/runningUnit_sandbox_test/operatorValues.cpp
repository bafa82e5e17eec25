// What an operator's values meet at qmCU.x beside the running unit: an antenna position
// left unset is said in the error log and in the system status until one is set; "-s" and
// the line console's "sv" refuse, in the same words, an antenna position the station
// information cannot read, an address not read whole, a PSD port that qmMn uses itself and
// an unknown item, and keep the item's value; "sv", and qmMn's console where it sets a
// stored item, refuse a line with a control byte (a NUL too); what an operator typed
// reaches neither the console nor the error log with its control bytes; a position the
// station information cannot read is refused from the file too, in one line. The cases run
// in this order: the first reads the position that the unit started with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/exporterPorts.h"
#include "controlUnitRun.h"
#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "timeKeeper/timeKeeperItems.h"

namespace {

// No antenna position: the station information sends the core's built-in location.
TEST(operatorValues, anAntennaPositionLeftUnsetIsSaidUntilOneIsSet) {
    QM_REQUIRE_SANDBOX();
    const std::string builtIn = "Antenna position not configured";
    EXPECT_TRUE(contains(unit().run.err(), builtIn)) << unit().run.err();
    // The status is printed once the exporter has first written it, a moment after its loop starts.
    controlUnitResult status;
    ASSERT_TRUE(waitFor([&] { return (status = runControlUnit({"-v", "SystemStatus"})).status == 0; }, unitDeadlineMs))
        << status.output();
    EXPECT_TRUE(contains(status.output(), builtIn)) << status.output();
    // Once the operator sets one, the status no longer says it.
    EXPECT_EQ(runControlUnit({"-s", "AntennaLat", "N045.50000"}).status, 0);
    EXPECT_TRUE(waitFor([&] { return !contains((status = runControlUnit({"-v", "SystemStatus"})).output(), builtIn); },
                        unitDeadlineMs))
        << status.output();
}

// qmMn's own RTP port, which the PSD port may not take.
const std::string rtpPort = std::to_string(exporterPorts::rtpReceive);

struct refusedSet {
    const char* name;
    const char* value;
    const char* takes;
};

// "-s" refuses with one line naming the item and what it takes, ends with status 1 with
// nothing on standard output, and the item keeps its value.
TEST(operatorValues, setByNameRefusesWhatTheExporterCannotUseAndKeepsTheValue) {
    QM_REQUIRE_SANDBOX();
    const char* latitude = "N or S and degrees 0 to 90 in 10 characters, as N038.89000";
    const char* address = "four numbers 0 to 255 as 10.10.10.100";
    std::string accented;  // 48 characters, 96 bytes
    for (int i = 0; i < 48; ++i) accented += "\xc3\xa9";
    const std::string announcementPort = std::to_string(exporterPorts::timeAnnouncement);
    const std::string rtpPortTaken = "a port but " + rtpPort + ", which qmMn's RTP receiver holds";
    const std::string announcementPortTaken =
        "a port but " + announcementPort + ", which qmMn's time announcements use";
    const refusedSet cases[] = {
        {"AntennaLat", "N91.000000", latitude},
        {"AntennaLat", "N38.89", latitude},
        {"Slogan", accented.c_str(), "at most 95 bytes of UTF-8 on one line without tabs or other controls"},
        {"Slogan", "Radio \u03a9", "at most 95 bytes of UTF-8 in characters of ISO-8859-1 without controls, as the "
                                   "station information carries them, not U+03A9"},
        {"StationNameLong", "Caf\u00e9", "at most 56 characters of ASCII without controls, as the long name goes on "
                                         "air in 7 bits, not U+00E9"},
        {"AntennaLat", "NNNNNNNNNN", latitude},
        {"AntennaLat", "..........", latitude},
        {"AntennaLat", "38.89000N0", latitude},
        {"AntennaLong", "W181.00000", "E or W and degrees 0 to 180 in 10 characters, as W077.03000"},
        {"OstrelIp", "10.0.0.300", address},
        {"OstrelIp", "1.2.3.4.5", address},
        {"OstrelIp", "10.0", address},
        {"OstrelMac", "00:1b:2c:3d:4e", "six hex bytes as 00:1B:2C:3D:4E:5F"},
        {"PsdReceivePort", rtpPort.c_str(), rtpPortTaken.c_str()},
        {"PsdReceivePort", announcementPort.c_str(), announcementPortTaken.c_str()},
    };
    std::map<std::string, std::string> before;
    for (const refusedSet& c : cases) before.emplace(c.name, viewSetting(c.name));
    for (const refusedSet& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        const controlUnitResult set = runControlUnit({"-s", c.name, c.value});
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(set.err, "ERROR: " + std::string(c.name) + " takes " + c.takes + "; \"" + c.value + "\" not stored.\n");
        EXPECT_EQ(set.out, "") << "no value after a refusal";
    }
    for (const auto& [name, value] : before) EXPECT_EQ(viewSetting(name), value) << name << " kept";
    const controlUnitResult set = runControlUnit({"-s", "AntennaLat", "N038.89000"});
    EXPECT_EQ(set.status, 0) << set.output();
    EXPECT_EQ(set.out, "AntennaLat=N038.89000\n");
}

const std::string consoleLineTakes =
    " takes a line of at most 120 characters of printable 7-bit ASCII or tabs whose quotes close (\\\" for a quote "
    "inside them).\n";

// "sv" refuses what "-s" refuses, an unknown item too, in the same words, and a line with a
// control byte, which a NUL would otherwise cut short, and sends nothing: the items keep
// their values and the master's log hears of none of it.
TEST(operatorValues, theLineConsoleSaysEveryRefusalAsSetByNameDoes) {
    QM_REQUIRE_SANDBOX();
    const std::string exciterAddress = viewSetting("OstrelIp");
    const std::string stationName = viewSetting("StationNameShort");
    controlUnitRun console(runDir, {"-kill", "-i"});
    ASSERT_TRUE(console.waitForOutput("cfg->", unitDeadlineMs)) << console.output();
    console.type(
        "sv AntennaLatitude N91.000000\n"
        "sv Exctr_IP_Addr 10.0.0.300\n"
        "sv Exctr_IP_Addr 1.2.3.4.5\n"
        "sv Exctr_IP_Addr 10.0\n"
        "sv Exctr_IP_Addr garbage\n"
        "sv 6 10.0.0.300\n"
        "sv MPS_PSD_PORT " + rtpPort + "\n"
        "sv SIS_CsStdNme K\x1b[2J\n" +
        std::string("sv SIS_CsStdNme KX\0YZ\n", 22) +
        "sv 999 5\n"
        "sv NoSuchItem 5\n"
        "sv \x1b]0;TITLE\x07\x1b[2J 5\n"
        "x\n");
    EXPECT_EQ(console.exitStatus(), 0);
    const std::string out = console.output();
    const std::string address = " takes four numbers 0 to 255 as 10.10.10.100; ";
    const std::vector<std::string> lines = {
        "ERROR: AntennaLatitude takes N or S and degrees 0 to 90 in 10 characters, as N038.89000; \"N91.000000\" not "
        "stored.\n",
        "ERROR: Exctr_IP_Addr" + address + "\"10.0.0.300\" not stored.\n",
        "ERROR: Exctr_IP_Addr" + address + "\"1.2.3.4.5\" not stored.\n",
        "ERROR: Exctr_IP_Addr" + address + "\"10.0\" not stored.\n",
        "ERROR: Exctr_IP_Addr" + address + "\"garbage\" not stored.\n",
        "ERROR: MPS_PSD_PORT takes a port but " + rtpPort + ", which qmMn's RTP receiver holds; \"" + rtpPort +
            "\" not stored.\n",
        "ERROR: SIS_CsStdNme not stored: sv" + consoleLineTakes,
        "ERROR: SIS_CsStdNme not stored: sv" + consoleLineTakes,
        "ERROR: Item 999 not found.\n",
        "ERROR: Item NoSuchItem not found.\n",
        "ERROR: \\x1B]0;TITLE\\x07\\x1B[2J not stored: sv" + consoleLineTakes,
    };
    for (const std::string& line : lines) EXPECT_TRUE(contains(out, line)) << line << "in\n" << out;
    size_t refusals = 0;
    for (size_t at = 0; (at = out.find("ERROR: ", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, lines.size() + 1) << "one a command, the item by its number too\n" << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "an operator's escapes are shown, not sent to the terminal";
    EXPECT_EQ(viewSetting("OstrelIp"), exciterAddress);
    EXPECT_EQ(viewSetting("PsdReceivePort"), "PsdReceivePort=11000\n");
    EXPECT_EQ(viewSetting("StationNameShort"), stationName);
    const std::string err = unit().run.err();
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_FALSE(contains(err, "Invalid item identifier")) << err;
}

// qmMn's console takes a stored item only from a line taken whole: a NUL would cut the
// value typed where it stands.
TEST(operatorValues, theExporterConsoleSetsAStoredItemOnlyFromALineTakenWhole) {
    QM_REQUIRE_SANDBOX();
    configClient client;
    ASSERT_TRUE(client.ready());
    const int32_t announcing = client.item(timeKeeperItems::timeAnnounce);
    const std::string reply = unit().console->ask(std::string("tannounce ") + (announcing ? "0" : "1") + '\0' + "1");
    EXPECT_TRUE(hasLines(reply, "ERROR: SYNC_ENABLE_TIME_ANNOUNCE not stored: tannounce" + consoleLineTakes)) << reply;
    EXPECT_EQ(client.item(timeKeeperItems::timeAnnounce), announcing);
}

// A position the station information cannot read, in the file the unit started with, is
// refused as the file is read, in one line of the error log, and the item keeps the zero
// position: the time keeper never meets it.
TEST(operatorValues, aPositionFromTheFileThatCannotBeReadIsRefusedOnce) {
    QM_REQUIRE_SANDBOX();
    EXPECT_EQ(viewSetting("AntennaLong"), "AntennaLong=W000.00000\n");
    const std::vector<std::string> said = entriesNaming(errorLogEntries(unit().run.err()), {"W181.00000"});
    ASSERT_EQ(said.size(), 1u) << unit().run.err();
    EXPECT_EQ(said[0].rfind("Err #13030 in genericConfig::applyText()", 0), 0u) << said[0];
    EXPECT_TRUE(contains(said[0], "AntennaLongitude takes E or W and degrees 0 to 180 in 10 characters, as "
                                  "W077.03000; \"W181.00000\" refused, the item keeps \"W000.00000\""))
        << said[0];
}

}  // namespace
