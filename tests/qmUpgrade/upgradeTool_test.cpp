// The maintenance tool's card and board actions on the simulated card and board, in
// simulated time, with the machine's commands recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "config/exporterConfigFlash.h"
#include "config/flashArea.h"
#include "config/qmFlashManager.h"
#include "exporterRig.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/interfaceBoard.h"
#include "hardware/sim/simInterfaceBoardPeer.h"
#include "hardware/sim/simPciKit.h"
#include "qmUpgrade/fpgaImage.h"
#include "qmUpgrade/upgradeTool.h"
#include "recorders.h"
#include "simFlashCard.h"
#include "tempDir.h"

namespace {

constexpr uint32_t imageEnd = 0xC0000;
constexpr int commandDeadlineMs = 10000;  // for the card model's thread, however loaded the machine

simCardConfig cardWithFlash(uint32_t flashId) {
    simCardConfig config;
    config.flash.id = flashId;
    return config;
}

// The recorded commands, each with the simulated time it ran at.
class timedMachine final : public systemActions {
public:
    explicit timedMachine(const fakeClock& clock) : clock_(clock) { setSystemActions(this); }
    ~timedMachine() override { setSystemActions(&recorder); }
    int runCommand(const std::vector<std::string>& argv) override {
        times.push_back(clock_.nowUs());
        return recorder.runCommand(argv);
    }
    int runCommandWith(const std::vector<std::string>& argv, const commandSetup& setup) override {
        times.push_back(clock_.nowUs());
        return recorder.runCommandWith(argv, setup);
    }
    recordingMachine recorder;  // installed first, then replaced by this
    std::vector<int64_t> times;

private:
    const fakeClock& clock_;
};

// The tool over a simulated card with a flash chip and the board on its UART 1.
struct toolRig {
    explicit toolRig(uint32_t flashId = 0x898912)
        : model(cardWithFlash(flashId)), tool(link, [this] {
              ++cardsMade;
              return std::make_unique<exporterPciInterface>(kit);
          }) {
        // The card, its UARTs and the board follow the simulated clock the tool sleeps on.
        model.startRealTime();
    }

    capturedOutput run(const std::vector<std::string>& words) {
        std::vector<const char*> argv{"qmUpgrade.x"};
        for (const std::string& w : words) argv.push_back(w.c_str());
        return captureOutput([&] { status = tool.run(static_cast<int>(argv.size()), argv.data()); });
    }
    std::vector<uint8_t> flashBytes(uint32_t address, uint32_t count) { return model.flash().peek(address, count); }

    fakeClock clock;
    timedMachine machine{clock};
    simCard model;
    simPciKit kit{{&model}};
    simInterfaceBoardPeer peer{model};
    interfaceBoard link;
    int cardsMade = 0;
    upgradeTool tool;
    int status = -1;
};

std::string writeFile(const tempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The tool's own lines among standard error's (the card code reports there too).
std::string toolLines(const std::string& err) {
    std::string lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("qmUpgrade:", 0) == 0) lines += line + "\n";
    }
    return lines;
}

const std::string usageText =
    "Usage: qmUpgrade [OPTION]\n"
    "   Argument                       Description\n"
    "   --------------------------------------------------------------------------------------\n"
    "   -r, --reboot                         reboot the embedded exporter\n"
    "   -s, --shutdown                       shutdown the embedded exporter\n"
    "   -v, --version                        retrieve the software versions of the \n"
    "                                        embedded exporter\n"
    "   -p, --program [filename]             program the FPGA with the given bit file and reboot\n\n"
    "   -t, --transfer [host] [filename]     Transfer from host the given tgz file\n\n"
    "   -d, --default                        Sets the FLASH back to factory default configuration\n"
    "   --verify_only [filename]             Verify the FPGA image against the given bit file\n"
    "   --run_update                         Run the transferred update's update.sh\n\n";

TEST(upgradeTool, usageAndStatus255ForNoWordAnUnknownWordOrAMissingArgument) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-x"}, {"reboot"}, {"-p"}, {"--verify_only"}, {"-t", "10.0.0.1"}, {"-t"}, {"-v", "--bogus"},
    };
    for (const auto& words : cases) {
        toolRig rig;
        const capturedOutput printed = rig.run(words);
        EXPECT_EQ(rig.status, 255) << words.size();
        EXPECT_NE(printed.out.find(usageText), std::string::npos) << printed.out;
        EXPECT_EQ(rig.cardsMade, 0);
        EXPECT_TRUE(rig.machine.recorder.commands().empty());
    }
}

TEST(upgradeTool, programsARandomImageOnceAndLeavesTheConfigurationArea) {
    toolRig rig;
    tempDir dir;
    const std::vector<uint8_t> image = randomBytes(300000, 7);
    const std::string file = writeFile(dir, "fpga.bit", image);
    const std::vector<uint8_t> config = randomBytes(4096, 8);
    rig.model.flash().preload(imageEnd, config);

    const capturedOutput first = rig.run({"-p", file});
    EXPECT_EQ(rig.status, 0);
    EXPECT_NE(first.out.find("Verifying FPGA ...\n ERROR at index 0 Expected: "), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Programming FPGA\nFlash ID: 00898912\nWrote 300000 bytes\nVerifying FPGA ...\n"
                             "300000 bytes OK\n  \nFPGA is up-to-date\n"),
              std::string::npos)
        << first.out;
    EXPECT_EQ(count(first.out, "Programming FPGA"), 1);
    EXPECT_EQ(rig.flashBytes(0, 300000), image);
    EXPECT_EQ(rig.flashBytes(imageEnd, 4096), config);
    EXPECT_EQ(rig.machine.recorder.commandLines(), std::vector<std::string>{"killall qmMn.x -9 > /dev/null"});

    const uint64_t programs = rig.model.flash().counters().programs;
    const uint64_t erases = rig.model.flash().counters().erases;
    const capturedOutput again = rig.run({"-p", file});
    EXPECT_EQ(rig.status, 0);
    EXPECT_EQ(again.out.find("Programming"), std::string::npos);
    EXPECT_NE(again.out.find("300000 bytes OK\n  \nFPGA is up-to-date\n"), std::string::npos);
    EXPECT_EQ(rig.model.flash().counters().programs, programs);
    EXPECT_EQ(rig.model.flash().counters().erases, erases);
    EXPECT_EQ(rig.cardsMade, 1);
}

TEST(upgradeTool, refusesAnImageItCannotProgramBeforeAnythingIsErased) {
    tempDir dir;
    const struct {
        const char* name;
        size_t size;
        const char* text;
    } cases[] = {
        {"empty.bit", 0, "must hold 1 to 786432 bytes, not 0"},
        {"big.bit", imageEnd + 1, "must hold 1 to 786432 bytes, not 786433"},
        {"missing.bit", 0, "ERROR: unable to open bit file"},
    };
    for (const auto& c : cases) {
        toolRig rig;
        const std::string path =
            std::string(c.name) == "missing.bit" ? dir.file(c.name) : writeFile(dir, c.name, randomBytes(c.size, 3));
        const capturedOutput printed = rig.run({"-p", path});
        EXPECT_EQ(rig.status, 255) << c.name;
        EXPECT_NE(printed.err.find(c.text), std::string::npos) << printed.err;
        EXPECT_EQ(rig.model.flash().counters().erases, 0u) << c.name;
        EXPECT_EQ(rig.model.flash().counters().programs, 0u) << c.name;
    }
}

TEST(upgradeTool, aFlashThatNeverProgramsEndsAfterFiveRoundsWith255) {
    toolRig rig;
    tempDir dir;
    const std::string file = writeFile(dir, "fpga.bit", randomBytes(70000, 5));
    rig.model.flash().failPrograms(1000000);
    const capturedOutput printed = rig.run({"-p", file});
    EXPECT_EQ(rig.status, 255);
    EXPECT_EQ(count(printed.out, "Programming FPGA\n"), 5);
    EXPECT_EQ(count(printed.out, "Write error detected: -3\n"), 5);
    EXPECT_EQ(count(printed.out, "Verifying FPGA ...\n"), 6);
    EXPECT_EQ(toolLines(printed.err), "qmUpgrade: the FPGA image in flash does not match " + file + " after 5 rounds\n");
}

TEST(upgradeTool, verifyOnlyNamesTheFirstDifferenceByItsOffsetGoesOnAndFails) {
    toolRig rig;
    tempDir dir;
    std::vector<uint8_t> image = randomBytes(300000, 9);
    rig.model.flash().preload(0, image);
    image[200000] ^= 0x5A;  // in the fourth 64 KiB block, named by its place in the image
    const std::string file = writeFile(dir, "fpga.bit", image);
    const capturedOutput printed = rig.run({"--verify_only", file, "-v"});
    EXPECT_EQ(rig.status, 1);
    EXPECT_NE(printed.err.find("qmUpgrade: the FPGA image in flash does not match " + file + "\n"), std::string::npos)
        << printed.err;
    char expected[80];
    std::snprintf(expected, sizeof expected, " ERROR at index 200000 Expected: %02x Actual: %02x\n", image[200000],
                  image[200000] ^ 0x5A);
    EXPECT_NE(printed.out.find("Serial Flash ID:  00898912\nVerifying FPGA flash image against file: " + file +
                               "\nVerifying FPGA ...\n" + expected),
              std::string::npos)
        << printed.out;
    EXPECT_NE(printed.err.find("OSVersion.txt"), std::string::npos);  // the next word ran
    EXPECT_EQ(rig.model.flash().counters().programs, 0u);
}

// A configuration record written by the exporter's own flash code, then read back by a
// fresh start-up scan.
struct configScan {
    explicit configScan(exporterPciInterface* card, const fakeClock& clock) {
        EXPECT_EQ(startConfigFlash(manager, card, &trace, &trace, nullptr, &area), 0);
        (void)clock;
    }
    bool hasRecord() {
        uint32_t length = 0;
        return manager.latestRecord(area, 0, &length) != nullptr;
    }
    // A save of the exporter's: one record queued and written, as its main loop does.
    void save(const std::string& text, const fakeClock& clock) {
        EXPECT_EQ(manager.queueFlashRecord(area, text.data(), static_cast<uint32_t>(text.size()), nullptr), 3);
        for (int pass = 0; pass < 100000 && manager.hasWorkPending(); ++pass) {
            clock.advanceUs(500);
            manager.flashService();
        }
        EXPECT_FALSE(manager.hasWorkPending());
    }
    traceLevel trace{-2};
    qmFlashManager manager;
    int32_t area = -1;
};

TEST(upgradeTool, factoryDefaultsEraseFromTheConfigurationAreaToTheEnd) {
    toolRig rig;
    const std::vector<uint8_t> image = randomBytes(imageEnd, 11);
    rig.model.flash().preload(0, image);
    {
        testing::internal::CaptureStdout();
        exporterPciInterface card(rig.kit);
        card.initializeFpga();
        configScan before(&card, rig.clock);
        const std::string record = "EXCITER_PORT,9001\n";
        EXPECT_EQ(before.manager.queueFlashRecord(before.area, record.data(), static_cast<uint32_t>(record.size()),
                                                  nullptr),
                  3);
        for (int pass = 0; pass < 100000 && before.manager.hasWorkPending(); ++pass) {
            rig.clock.advanceUs(500);
            before.manager.flashService();
        }
        configScan written(&card, rig.clock);
        EXPECT_TRUE(written.hasRecord());
        testing::internal::GetCapturedStdout();
    }
    const uint64_t erasedBefore = rig.model.flash().counters().sectorsErased;
    const capturedOutput printed = rig.run({"-d"});
    EXPECT_EQ(rig.status, 0);
    EXPECT_NE(printed.out.find("Reset configuration\nto factory defaults\n reset complete    \n"), std::string::npos)
        << printed.out;
    const uint32_t size = rig.model.flash().capacity();
    EXPECT_EQ(rig.flashBytes(imageEnd, size - imageEnd), std::vector<uint8_t>(size - imageEnd, 0xFF));
    EXPECT_EQ(rig.flashBytes(0, imageEnd), image);
    EXPECT_EQ(rig.model.flash().counters().sectorsErased - erasedBefore, (size - imageEnd) / 0x10000);
    testing::internal::CaptureStdout();
    configScan after(rig.tool.card(), rig.clock);
    EXPECT_FALSE(after.hasRecord());
    testing::internal::GetCapturedStdout();
}

TEST(upgradeTool, factoryDefaultsOnAnUnknownFlashReportTheFailure) {
    toolRig rig(0x123456);
    const capturedOutput printed = rig.run({"-d"});
    EXPECT_EQ(rig.status, 1);
    EXPECT_EQ(printed.out.find("reset complete"), std::string::npos);
    EXPECT_EQ(printed.err, "ERROR: configuration area not reset\n");
    EXPECT_EQ(rig.model.flash().counters().erases, 0u);
}

TEST(upgradeTool, aFailingEraseIsNotRetriedWithoutLimit) {
    toolRig rig;
    rig.model.flash().failErases(1000000);
    const capturedOutput printed = rig.run({"-d"});
    EXPECT_EQ(rig.status, 1);
    EXPECT_EQ(count(printed.out, "Write error detected"), 1);
    EXPECT_LE(rig.model.flash().counters().erases, 2u);
}

// The erase order rests on the area's records: an area that cannot be read is not erased
// in an order that could bring an older configuration back, it is not erased at all.
TEST(upgradeTool, aFactoryResetWhoseAreaCannotBeReadErasesNothing) {
    toolRig rig;
    rig.model.setFlashReadsStuck(true);
    const capturedOutput printed = rig.run({"-d"});
    EXPECT_EQ(rig.status, 1);
    EXPECT_EQ(printed.out.find("reset complete"), std::string::npos) << printed.out;
    EXPECT_EQ(count(printed.out, "Read error detected: -1\n"), 1) << printed.out;
    EXPECT_EQ(count(printed.err, "ERROR: configuration area not reset\n"), 1) << printed.err;
    EXPECT_EQ(rig.model.flash().counters().erases, 0u);
}

// The record a start-up scan of the configuration area's bytes applies; empty for none
// (the defaults).
std::string appliedRecord(const std::vector<uint8_t>& area) {
    using namespace exporterConfigFlash;
    traceLevel quiet{-1};
    flashArea scan({areaName, areaId, areaAddress, areaLength, sectorSize, recordsKept, signature1, signature2,
                    signatureShort},
                   &quiet);
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* image = scan.startAreaRead(&address, &length);
    std::copy(area.begin(), area.end(), image);
    EXPECT_EQ(scan.scanAreaData(image, length), 3);
    const uint8_t* text = scan.latestRecord(0, &length);
    return text ? std::string(reinterpret_cast<const char*>(text), length) : std::string();
}

// Once saves have wrapped the configuration area every block holds a record, the newest
// anywhere in the ring. A reset cut short (as a power cut would) during any of its erases
// leaves the configuration the unit had or the factory defaults, never an earlier save.
TEST(upgradeTool, aFactoryResetCutShortLeavesTheCurrentConfigurationOrTheDefaults) {
    using namespace exporterConfigFlash;
    // The reset writes each block whole: its erase, then a program for every 256-byte page.
    constexpr uint64_t operationsPerBlock = 1 + fpgaImage::blockBytes / 256;
    const auto saved = [](int save) { return "SYSTEM_NAME: save " + std::to_string(save) + "\n"; };
    spiNorFlashConfig chip;
    chip.id = 0x898911;  // a 2 MiB part, which ends with the area
    chip.eraseBusyUs = 1000;  // the order of the erases matters here, not their time
    chip.programBusyUs = 0;
    const uint32_t blocks = areaLength / fpgaImage::blockBytes;
    for (const int saves : {23, 39}) {  // the newest record in block 2, in block 18
        fakeClock clock;
        std::vector<uint8_t> wrapped;
        {
            simFlashCard sim(chip);
            configScan scan(&sim.card, clock);
            for (int save = 0; save < saves; ++save) scan.save(saved(save), clock);
            wrapped = sim.flash.peek(areaAddress, areaLength);
        }
        for (uint32_t erased = 0; erased <= blocks; ++erased) {
            simFlashCard sim(chip);
            sim.flash.preload(areaAddress, wrapped);
            sim.flash.cutPowerAfter(erased * operationsPerBlock);
            captureOutput([&] { resetConfigArea(&sim.card); });
            ASSERT_EQ(sim.flash.poweredOff(), erased < blocks) << "cut in erase " << erased + 1;
            const std::string applied = appliedRecord(sim.flash.peek(areaAddress, areaLength));
            EXPECT_TRUE(applied == saved(saves - 1) || applied.empty())
                << saves << " saves, cut in erase " << erased + 1 << ": " << applied;
            if (erased == blocks) {
                EXPECT_EQ(applied, "");
            }
        }
    }
}

// A card that does not open (here: none on the bus) fails every card action with one
// line; a restart still ends with the system's shutdown, saying that the board (behind
// the card) did not take it.
TEST(upgradeTool, aCardThatDoesNotOpenFailsEachCardActionInOneLine) {
    tempDir dir;
    const std::string file = writeFile(dir, "fpga.bit", randomBytes(1000, 2));
    const std::string cardLine = "qmUpgrade: the card cannot be opened\n";
    const struct {
        std::vector<std::string> words;
        int status;
        std::string lines;
    } cases[] = {
        {{"-d"}, 1, cardLine},
        {{"--verify_only", file}, 1, cardLine},
        {{"-p", file}, 255, cardLine},
        {{"-r"}, 1, cardLine + "qmUpgrade: the interface board did not take the restart request; the unit will not "
                               "restart by itself\n"},
    };
    for (const auto& c : cases) {
        fakeClock clock;
        timedMachine machine{clock};
        simPciKit emptyBus;
        interfaceBoard link;
        upgradeTool tool(link, [&] { return std::make_unique<exporterPciInterface>(emptyBus); });
        std::vector<const char*> argv{"qmUpgrade.x"};
        for (const std::string& w : c.words) argv.push_back(w.c_str());
        int status = -1;
        const capturedOutput printed = captureOutput([&] { status = tool.run(static_cast<int>(argv.size()), argv.data()); });
        EXPECT_EQ(status, c.status) << c.words[0];
        EXPECT_EQ(toolLines(printed.err), c.lines) << c.words[0] << printed.err;
        EXPECT_EQ(printed.out.find("reset complete"), std::string::npos);
        const std::vector<std::string> lines = machine.recorder.commandLines();
        EXPECT_EQ(lines.back() == "shutdown -h now", c.words[0] == "-r") << c.words[0];
    }
}

TEST(upgradeTool, restartAndPowerOffGoThroughTheBoardThenTheSystemShutsDown) {
    const struct {
        const char* option;
        uint8_t commandByte;  // of the board's shutdown command: 1 restart, 0 power off
    } cases[] = {{"-r", 1}, {"--reboot", 1}, {"-s", 0}, {"--shutdown", 0}};
    for (const auto& c : cases) {
        toolRig rig;
        const int64_t start = rig.clock.nowUs();
        const capturedOutput printed = rig.run({c.option, "-v"});
        EXPECT_EQ(rig.status, 1) << "the version file is absent here";
        EXPECT_NE(printed.err.find("Unable to open OSVersion.txt"), std::string::npos) << "the next word ran";
        EXPECT_EQ(toolLines(printed.err), "") << "the board took the request";
        const std::vector<std::string> lines = rig.machine.recorder.commandLines();
        ASSERT_EQ(lines, (std::vector<std::string>{"killall qmMn.x -9", "killall qmMn.x", "shutdown -h now"}))
            << c.option;
        EXPECT_GT(rig.machine.times[2] - rig.machine.times[1], 5000000) << c.option;
        EXPECT_GE(rig.machine.times[1] - start, 10 * 100000);  // ten board passes first
        // The board heard a configuration without the watchdog, then the command.
        const std::vector<uint8_t> configuration = rig.peer.board().configuration();
        ASSERT_FALSE(configuration.empty());
        EXPECT_EQ(configuration.back() & interfaceBoard::flagWatchdog, 0);
        // The card hands its serial output to the board on its own clock's thread, which can
        // come to the last frame a moment after the tool has ended.
        const auto isCommand = [](const std::vector<uint8_t>& frame) { return frame.size() > 5 && frame[2] == 10; };
        EXPECT_TRUE(waitFor(
            [&] {
                const auto frames = rig.peer.board().heardFrames();
                return std::any_of(frames.begin(), frames.end(), isCommand);
            },
            commandDeadlineMs))
            << c.option;
        for (const auto& frame : rig.peer.board().heardFrames()) {
            if (isCommand(frame)) {
                EXPECT_EQ(frame[4], c.commandByte) << c.option;
            }
        }
    }
}

// A board on the card's UART that answers every frame it hears with bytes that never make
// a frame: a start whose check word cannot match.
class garbageBoard final : public simUartPeer {
public:
    explicit garbageBoard(simCard& card) : card_(card) { card_.attachPeer(simInterfaceBoardPeer::port, this); }
    ~garbageBoard() override { card_.attachPeer(simInterfaceBoardPeer::port, nullptr); }
    garbageBoard(const garbageBoard&) = delete;
    garbageBoard& operator=(const garbageBoard&) = delete;
    void fromCard(int port, const uint8_t*, size_t) override {
        static constexpr uint8_t noise[] = {0x01, 0x02, 0x01, 0x01, 0x07, 0x00, 0x00};
        card_.toCard(port, noise, sizeof noise);
    }

private:
    simCard& card_;
};

// A board that takes no request still sees the system shut down, but the tool says so in
// one line and fails: after a restart nothing would bring the unit back. The board's own
// report of its silence is a whole line.
TEST(upgradeTool, aBoardThatDoesNotTakeTheRequestIsOneLineAndStatus1) {
    enum class board { silent, garbage, absent };
    const struct {
        board kind;
        const char* option;
        const char* line;
    } cases[] = {
        {board::silent, "-r",
         "qmUpgrade: the interface board did not take the restart request; the unit will not restart by itself\n"},
        {board::garbage, "-r",
         "qmUpgrade: the interface board did not take the restart request; the unit will not restart by itself\n"},
        {board::absent, "-s",
         "qmUpgrade: the interface board did not take the power-off request; the unit halts without powering off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.option);
        toolRig rig;
        std::optional<garbageBoard> garbage;
        if (c.kind == board::silent) rig.peer.board().setSilent(true);
        if (c.kind == board::garbage) garbage.emplace(rig.model);
        if (c.kind == board::absent) rig.model.attachPeer(simInterfaceBoardPeer::port, nullptr);
        const capturedOutput printed = rig.run({c.option});
        EXPECT_EQ(rig.status, 1);
        EXPECT_EQ(toolLines(printed.err), c.line) << printed.err;
        EXPECT_EQ(rig.machine.recorder.commandLines(),
                  (std::vector<std::string>{"killall qmMn.x -9", "killall qmMn.x", "shutdown -h now"}));
        const std::regex wholeLine(
            "ERR #29004 in qmInterfaceBoard::getMsgToSend\\(\\)[^\n]*: IFB: 4 failures to rx response [0-9]+ for msg "
            "[0-9]+\n");
        EXPECT_TRUE(std::regex_search(printed.out, wholeLine)) << printed.out;
        rig.model.stopRealTime();  // before the garbage board leaves the card
    }
}

TEST(upgradeTool, oneCardObjectServesEveryActionOfARun) {
    toolRig rig;
    tempDir dir;
    const std::vector<uint8_t> image = randomBytes(1000, 1);
    rig.model.flash().preload(0, image);
    const std::string file = writeFile(dir, "fpga.bit", image);
    rig.run({"--verify_only", file, "-d", "--verify_only", file});
    EXPECT_EQ(rig.status, 0);
    EXPECT_EQ(rig.cardsMade, 1);
}

TEST(upgradeTool, boardVersionAndFpgaRevision) {
    toolRig rig;
    tempDir dir;
    rig.peer.board().setVersion(7);
    rig.run({"--verify_only", writeFile(dir, "fpga.bit", {1})});
    EXPECT_TRUE(rig.tool.waitBoardVersion());
    char text[16] = {};
    EXPECT_EQ(fpgaVersionText(rig.tool.card(), text, sizeof text), 0);
    EXPECT_STREQ(text, "1.2.3");
    EXPECT_EQ(fpgaVersionText(nullptr, text, sizeof text), 1);
}

TEST(upgradeTool, aSilentBoardIsAskedForItsVersionFiftyTimes) {
    toolRig silent;
    tempDir dir;
    silent.peer.board().setSilent(true);
    silent.run({"--verify_only", writeFile(dir, "fpga.bit", {1})});
    silent.model.stopRealTime();  // nothing comes back from a silent board: no need to run the card
    const int64_t before = silent.clock.nowUs();
    EXPECT_FALSE(silent.tool.waitBoardVersion());
    EXPECT_GE(silent.clock.nowUs() - before, 50 * 100000);
}

}  // namespace
