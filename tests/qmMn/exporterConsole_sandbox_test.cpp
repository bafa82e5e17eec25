// The console of a running qmMn, through its real FIFOs in the sandbox: the argument
// checks of every command, recall, the prints, the settings the commands change in the
// configuration, the card and the exciter link, the core closed and opened again,
// "stdout", "x" and "halt", each of which leaves one line naming it in the error log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cardCounter.h"
#include "exporterConsoleLine.h"
#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"
#include "services/nameTables.h"
#include "statusReader.h"
#include "testExciter.h"

namespace {

// The commands and their argument counts as the console offers them.
const struct {
    const char* name;
    int minArgs, maxArgs;
} commandCounts[] = {
    {"m", 1, 1},        {"ml", 0, 1},       {"ms", 0, 1},        {"sendall", 0, 0}, {"as", 0, 0},
    {"ast", 0, 0},      {"ta", 1, 2},       {"gd", 0, 1},        {"vol", 0, 1},     {"blnd", 0, 1},
    {"digmd", 0, 4},    {"dsd", 0, 0},      {"dsbl", 0, 0},      {"dlc", 0, 2},     {"dlm", 0, 2},
    {"wcfg", 0, 0},     {"ss", 0, 0},       {"fs", 0, 0},        {"ff", 1, 2},      {"ftp", 0, 1},
    {"ftt", 1, 2},      {"mstat", 0, 0},    {"wf", 0, 0},        {"ifr", 0, 1},     {"tee", 1, 3},
    {"t", 0, 1},        {"tx", 0, 2},       {"halt", 0, 0},      {"eexprint", 0, 1}, {"h", 0, 1},
    {"x", 0, 0},        {"status", 0, 0},   {"pci", 0, 0},       {"rdma", 0, 0},    {"ec", 1, 1},
    {"ddrop", 0, 1},    {"stdout", 0, 1},   {"lp", 0, 1},        {"smx", 0, 0},     {"gsmx", 0, 0},
    {"e2xd", 0, 0},     {"setdac", 1, 1},   {"intpps", 1, 1},    {"tannounce", 1, 1}, {"smxcfg", 0, 0},
    {"gpsrst", 1, 1},   {"schedule", 0, 0}, {"testdsp", 0, 0},   {"dma", 1, 1},     {"outtest", 1, 1},
};

// How many entries of the error log are the line.
long entriesEqualTo(const exporterRun& run, const std::string& line) {
    const std::vector<std::string> entries = errorLogEntries(run.err());
    return std::count(entries.begin(), entries.end(), line);
}

std::string withArgs(const char* name, int count) {
    std::string line = name;
    for (int i = 0; i < count; ++i) line += " 1";
    return line;
}

uint32_t registerValue(const std::string& pciReply, const std::string& label) {
    const size_t at = pciReply.find(label);
    if (at == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(pciReply.substr(pciReply.find("0x", at) + 2, 8), nullptr, 16));
}

// An exciter to stream to, and qmMn started in the foreground.
struct streamingExporter {
    explicit streamingExporter(const std::string& cardLines = "") : run(cardLines) {
        if (exciter) run.start({"-fg"});
    }
    bool started() { return exciter && run.inLoop(); }

    std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    exporterRun run;
};

TEST(exporterConsoleProcess, commandsThroughTheFifo) {
    QM_REQUIRE_SANDBOX();
    streamingExporter unit;
    ASSERT_TRUE(unit.started()) << unit.run.err();
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");  // standard output now reaches the reader

    // Every row refuses one argument too few and one too many, in that line alone.
    for (const auto& row : commandCounts) {
        if (row.minArgs > 0) {
            const std::string reply = console.ask(withArgs(row.name, row.minArgs - 1));
            EXPECT_TRUE(hasLines(reply, " Too few arguments (minimum=" + std::to_string(row.minArgs) + ")\n"))
                << row.name << ": " << reply;
            EXPECT_FALSE(contains(reply, "unknown command")) << row.name << ": " << reply;
        }
        const std::string reply = console.ask(withArgs(row.name, row.maxArgs + 1));
        EXPECT_TRUE(hasLines(reply, " Too many arguments (maximum=" + std::to_string(row.maxArgs) + ")\n"))
            << row.name << ": " << reply;
        EXPECT_FALSE(contains(reply, "unknown command")) << row.name << ": " << reply;
    }
    const std::string invalid = console.ask("nosuch");
    EXPECT_TRUE(hasLines(invalid, "Invalid command\n"));
    EXPECT_FALSE(contains(invalid, "unknown command")) << invalid;

    // Prints.
    // The process's other threads may print their own lines before a reply.
    EXPECT_TRUE(hasLines(console.ask("dlc 7"), "Console display levels: Request=4 Response=4\n"));
    EXPECT_TRUE(hasLines(console.ask("dlc 3"), "Console display levels: Request=3 Response=3\n"));
    EXPECT_TRUE(hasLines(console.ask("r"), "dlc 3\nConsole display levels: Request=3 Response=3\n")) << "recall repeats";
    // "t 12" sets every row to 9, the highest level; at that level every module traces as
    // well, and the list is found in order among those lines. "t" alone sets them to 0.
    const std::string raised = console.ask("t 12");
    EXPECT_FALSE(contains(raised, "unknown command")) << raised;
    const std::string listed = console.ask("tx");
    EXPECT_TRUE(hasLines(listed, " 00: GPS 9\n 01: PCI Interface 9\n 02: Interface Board 9\n"
                                 " 03: Zovaravu Vuvedoda Core 9\n 04: Audio Control 9\n 05: Flash Interface 9\n"
                                 " 06: Memory Manager 9\n 07: Configuration 9\n 08: Message Processor 9\n"
                                 " 09: Data Link Manager 9\n"))
        << listed;
    console.ask("t");
    expectGolden(console.ask("tx"), {"*:  00: GPS 0", "*:  01: PCI Interface 0", "*:  02: Interface Board 0",
                                     "*:  03: Zovaravu Vuvedoda Core 0", "*:  04: Audio Control 0",
                                     "*:  05: Flash Interface 0", "*:  06: Memory Manager 0", "*:  07: Configuration 0",
                                     "*:  08: Message Processor 0", "*:  09: Data Link Manager 0"},
                 "tx");
    EXPECT_TRUE(hasLines(console.ask("h m"),
              "Detailed help for 'm':\n"
              "     m : Get message x                    (1 parameter)\n"
              "This creates the message and places it into the processing queue\n"
              "The console service is suspended until the response is received\n"
              "at which time both the request and response data are printed.\n"
              "(The print detail level is controlled by the 'dlc' command.)\n"));
    expectGolden(console.ask("as"),
                 {"      Audio Status   Analog  Digital", "             Lock:      YES      YES",
                  "           Bypass:      *      N/A", "       Route A->D:      *      N/A",
                  "          Silence:       NO       NO", "     Capture Loss:      *      *",
                  "     Play Undrrun:      *      *", "     Protocol Err:       NO       NO",
                  "      Sample Rate:*"},
                 "as");
    expectGolden(console.ask("ast"), {"A:* D:* Hz", "*dBFs", "*"}, "ast");
    expectGolden(console.ask("status"),
                 {"System Status", "-------------", "Data Link Manager", "  Free HDP Packets:*",
                  "  Buffered E2X Packets:*", "  E2X State:*", "  E2X Packets Sent:*", "  PSD Packets Received:*",
                  "  PSD Packets Discarded:*", "  PSD Packets CRC Errors:*", "  PSD Senders Refused:*",
                  "  RCC/EAS Requests Refused:*", "  RCC/EAS Answers Dropped:*", "  Imp Packets Received:*",
                  "  Imp Packets CRC Errors:*", "External Interface Board", "  Sent Packets:*",
                  "  Received Packets:*", "*", "  Receive Packet Timeouts:*", "  Errored Packets:", "*SRC:*",
                  "Audio Control Status", "  Free blocks:*", "  Analog capture blocks:*",
                  "  Analog diversity blocks:*", "  Digital capture blocks:*", "  Analog playback blocks:*",
                  "  Digital playback blocks:*", "  Total blocks:*", "RTP Transmitter Status:", "  Reference:*",
                  "  Current:*", "  Buffer:*"},
                 "status");

    // Settings: the configuration, the card's registers, the exciter link.
    console.ask("setdac 100");
    console.ask("intpps 1");
    console.ask("dma 3");
    const std::string pci = console.ask("pci");
    expectGolden(pci,
                 {"PCI Card Status", "---------------", "PCI Card Status", "Device Registers",
                  "  Revision ID:         0x*", "  Interrupt Status:    0x*", "  Interrupt Mask:      0x*",
                  "  DMA Status:          0x*", "  DMA Control:         0x*", "  Board Control:       0x*",
                  "  Board Status:        0x*", "  Audio Control:       0x*", "  Audio Status:        0x*",
                  "  Analog Sample Count: 0x* | 0x*", "  Digital Sample Count:0x* | 0x*",
                  "  Analog Diversity:    0x*", "  Digital Diversity:   0x*", "  10 MHz Error Count:  0x*",
                  "  HPI Address:         0x*", "  HPI Data:            0x*", "  HPI Status:          0x*"},
                 "pci");
    EXPECT_NE(registerValue(pci, "10 MHz Error Count:") & (1u << 26), 0u) << "internal 1PPS driven";
    EXPECT_EQ(registerValue(pci, "DMA Status:") >> 28, 3u) << "DMA time-out cycles";
    {
        configClient client;
        ASSERT_TRUE(client.ready());
        EXPECT_EQ(client.item(129), 409600);
        EXPECT_EQ(client.item(130), 1);
    }

    // Two data messages go out with their CRC spoiled, and only two.
    ASSERT_TRUE(unit.exciter->waitFor(20, startDeadlineMs).size() >= 20) << "the exporter streams";
    unit.exciter->clear();
    console.ask("ddrop 2");
    unit.exciter->waitFor(60, startDeadlineMs);
    const std::vector<exciterPacket> packets = unit.exciter->packets();
    int spoiled = 0;
    for (const exciterPacket& p : packets) {
        if (!p.wellFormed || p.crcOk) continue;
        ++spoiled;
        EXPECT_NE(p.clMsg, 12u) << "a data message";
        const size_t n = p.bytes.size();
        const uint16_t carried = static_cast<uint16_t>(p.bytes[n - 2] << 8 | p.bytes[n - 1]);
        EXPECT_EQ(static_cast<uint16_t>(carried - exciterCrc16(p.bytes.data(), n - 2)), 0x1234);
    }
    EXPECT_EQ(spoiled, 2) << packets.size() << " packets";

    // A core request waits for its answer.
    const std::string answered = console.ask("m xxi");
    EXPECT_NE(answered.find("Sending request for 0 / "), std::string::npos) << answered;

    console.ask("x", 2000);
    EXPECT_EQ(unit.run.exitStatus(), 0) << unit.run.err();
    EXPECT_EQ(entriesEqualTo(unit.run, "Exiting from command line: x"), 1) << unit.run.err();
}

// The core closed ("m cc") for ten seconds of the card's clock while the audio goes on, then
// initialised again ("m ci"): the input refused meanwhile is one episode in the error log,
// its start and its end with the count, and nothing is sent unpaced. The new core numbers
// its timing messages from 0 again, its block 0 being the first audio message it takes:
// none is released before the target its number names counted from where the card's
// counter stood when the command was given (not from the counter's start, as the first
// core's). How late they come after it (the new core's opening, the machine's load) is
// printed.
TEST(exporterConsoleProcess, aClosedCoreIsOneEpisodeAndTheCoreOpenedAgainIsPaced) {
    QM_REQUIRE_SANDBOX();
    constexpr int32_t closedSamples = 441000;  // ten seconds
    // The new block 0 began at most a few audio messages before the command.
    constexpr int32_t earliest = -16384;
    constexpr size_t watchedBlocks = 40;
    const std::string control = runDir + "/cardsim.sock";
    const auto cardCount = [&](uint32_t& counter) {
        const uniqueFd connection = cardControlConnect(control);
        return connection.valid() && cardDigitalCounter(connection.get(), counter, 1000);
    };
    struct release {
        uint16_t seq;
        uint32_t counter;  // read just after the arrival
        // Carried back from the reading's reply to the arrival: never later than the counter
        // then, whatever the reading waited for on a loaded machine.
        uint32_t atArrival;
    };
    std::mutex lock;
    bool watching = false;
    std::vector<release> releases;
    streamingExporter unit("control.socket = cardsim.sock\n");
    ASSERT_TRUE(unit.started()) << unit.run.err();
    const arrivalWatch watch = unit.exciter->watchArrivals([&](const exciterPacket& p) {
        if (!p.wellFormed || p.clMsg != exciterTimingMsg) return;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!watching) return;
        }
        uint32_t counter = 0;
        if (!cardCount(counter)) return;
        const int32_t sinceArrival = cardSamplesSince(p.kernelArrivalUs != 0 ? p.kernelArrivalUs : p.arrivalUs);
        std::lock_guard<std::mutex> hold(lock);
        releases.push_back({p.clSeq, counter, (counter - static_cast<uint32_t>(sinceArrival)) & 0xFFFFFF});
    });
    const auto released = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return releases;
    };
    ASSERT_FALSE(unit.exciter->waitFor(20, 20000).empty()) << "the exporter streams";
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    const size_t logBefore = unit.run.err().size();

    console.ask("m cc");
    uint32_t closedAt = 0;
    ASSERT_TRUE(cardCount(closedAt));
    uint32_t now = closedAt;
    EXPECT_TRUE(waitFor([&] { return cardCount(now) && counterDiff24(now, closedAt) >= closedSamples; }, 60000));
    {
        std::lock_guard<std::mutex> hold(lock);
        watching = true;
    }
    uint32_t openedAt = 0;
    ASSERT_TRUE(cardCount(openedAt));
    console.ask("m ci");
    ASSERT_TRUE(waitFor([&] { return released().size() >= watchedBlocks; }, 30000)) << unit.run.err();

    const std::vector<release> paced = released();
    EXPECT_EQ(paced.front().seq, 0u) << "the new core numbers from 0";
    int32_t leastLate = INT32_MAX, mostLate = INT32_MIN;
    for (const release& r : paced) {
        const uint32_t target = (openedAt + timingReleaseTarget(r.seq)) & 0xFFFFFF;
        EXPECT_GE(counterDiff24(r.counter, target), earliest) << "SEQ " << r.seq << " released early";
        leastLate = std::min(leastLate, counterDiff24(r.atArrival, target));
        mostLate = std::max(mostLate, counterDiff24(r.atArrival, target));
    }
    std::cout << "after the command's counter, the releases came " << leastLate << " to " << mostLate
              << " samples past their targets\n";
    const std::vector<std::string> entries = errorLogEntries(unit.run.err().substr(logBefore));
    const std::vector<std::string> coreLines = entriesNaming(entries, {"core", "eexpx"});
    ASSERT_EQ(coreLines.size(), 2u) << testing::PrintToString(entries);
    EXPECT_EQ(coreLines[0].rfind("core not open: input refused until an INIT opens it", 0), 0u) << coreLines[0];
    EXPECT_EQ(coreLines[1].rfind("core not open: opened by an INIT after ", 0), 0u) << coreLines[1];
    EXPECT_TRUE(entriesNaming(entries, {"unpaced"}).empty()) << testing::PrintToString(entries);
    EXPECT_EQ(errorReports(entries), "");
}

TEST(exporterConsoleProcess, haltAsksTheBoardForARestartAndTakesTheHaltPath) {
    QM_REQUIRE_SANDBOX();
    boardedRun unit;
    ASSERT_TRUE(unit.started) << unit.run.err();
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    console.ask("halt", 2000);
    EXPECT_TRUE(waitFor([&] { return contains(unit.board->said(), "restart"); }, startDeadlineMs))
        << "the board said:\n" << unit.board->said() << "the exporter's errors:\n" << unit.run.err();
    EXPECT_FALSE(contains(unit.board->said(), "power off"));
    EXPECT_TRUE(waitFor([&] { return callsOf("halt") >= unit.haltsBefore + 2; }, startDeadlineMs)) << "the halt path";
    EXPECT_TRUE(unit.run.running());
    EXPECT_EQ(entriesEqualTo(unit.run, "Initiating shutddown from command line: halt"), 1) << unit.run.err();
}

// A flash that stays busy ten minutes for every page keeps a write pending far longer than
// a reply is waited for: the console answers meanwhile.
TEST(exporterConsoleProcess, answersWhileTheFlashHasWritesPending) {
    QM_REQUIRE_SANDBOX();
    streamingExporter unit("flash.programUs = 600000000\n");
    ASSERT_TRUE(unit.started()) << unit.run.err();
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    console.ask("wf");
    // Within one page's programming: a console that waited for the whole write would not.
    const std::string reply = console.ask("mstat");
    EXPECT_NE(reply.find(" Free items:"), std::string::npos) << reply;
}

// The main loop goes on publishing its fault text every second.
bool loopServes(statusReader& status) {
    char faultText[4097];
    return status.read(7, faultText, sizeof faultText) && status.read(7, faultText, sizeof faultText);
}

// The bytes the console reports as dropped, asking until a reply gets through.
long droppedReported(consoleLine& console, int tries) {
    for (int n = 0; n < tries; ++n) {
        const std::string reply = console.ask("stdout", 3000);
        const size_t at = reply.find("Console output dropped: ");
        if (at != std::string::npos) return std::stol(reply.substr(at + 24));
    }
    return -1;
}

// The command's reply, found after whatever earlier output was still on its way.
bool answered(consoleLine& console, const std::string& command, const std::string& text) {
    return contains(console.ask(command), text) || contains(console.readUntil(text, 20000), text);
}

// Output to the FIFO never stops the main loop: not while no reader has the FIFO open, nor
// while a reader has stopped reading; what that reader could not take is counted, and
// reading again brings the replies back.
TEST(exporterConsoleProcess, outputNeverHoldsUpTheMainLoop) {
    QM_REQUIRE_SANDBOX();
    streamingExporter unit;
    ASSERT_TRUE(unit.started()) << unit.run.err();
    statusReader status;
    ASSERT_TRUE(status.opened);
    const uniqueFd commands(open((runDir + "/stdin").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(commands.valid());
    const auto type = [&](const std::string& text) {
        return write(commands.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };

    ASSERT_TRUE(type("stdout\n"));
    EXPECT_TRUE(loopServes(status)) << "with no reader";
    consoleLine console;
    ASSERT_TRUE(console.open_());
    EXPECT_TRUE(contains(console.readUntil("eex->", 20000), "Console output dropped: 0 bytes"))
        << "the reply waited for the reader";
    EXPECT_TRUE(answered(console, "mstat", " Free items:"));

    // Far more help than the FIFO and the relay hold, with nobody reading.
    std::string flood;
    for (int n = 0; n < 400; ++n) flood += "h\n";
    ASSERT_TRUE(type(flood));
    EXPECT_TRUE(loopServes(status)) << "with a stalled reader";
    EXPECT_GT(droppedReported(console, 200), 0);
    EXPECT_TRUE(answered(console, "mstat", " Free items:")) << "reading resumes the output";
}

}  // namespace
