// The card platform's configuration file, control commands and control server.
#include <gtest/gtest.h>

#include <cerrno>

#include "exporterRig.h"
#include "hardware/sim/simCardConfigFile.h"
#include "hardware/sim/simCardControl.h"
#include "refusingThreadStarter.h"
#include "tempDir.h"

// Checks the card platform's settings and commands inside the test process, without a client
// program. Configuration text goes through the parser, which fills a settings structure and
// collects one message for each line it skips. Command lines go straight to the interpreter, and
// their effect is read back from the replies, the card's registers and its counters. Rows of a
// command table run in order on the same cards, so their effects add up and later checks depend on
// earlier rows. The last test starts and stops the control server itself and looks only at its
// return values and socket file.
TEST(simCardConfigFile, readsEveryKeyAndReportsWhatItSkips) {
    const std::string text =
        "# a comment\n"
        "cards = 2\n"
        "vendor = 0x10ee   # trailing comment\n"
        "analog.source = tone 1000 -20\n"
        "digital.source = wav music.wav\n"
        "digital.rate = 48000\n"
        "analog.locked = 0\n"
        "digital.start = 0xFFF000\n"
        "flash.image = /tmp/flash.bin\n"
        "flash.id = 0x202015\n"
        "bypass.switch = 1\n"
        "serial.busyReads = 5\n"
        "realtime = 0\n"
        "control.socket = ctl.sock\n"
        "cards = 3\n"
        "analog.start = 0x1000000\n"
        "analog.source = tone 1000 +3\n"
        "colour = blue\n"
        "no equals sign\n"
        "interface.board = pty\n"
        "interface.board = wire\n"
        "flash.eraseUs = 0\n"
        "flash.releaseMs = 250\n";
    std::vector<std::string> errors;
    const simPlatformConfig c = parseSimPlatformConfig(text, "/opt/run", errors);
    EXPECT_EQ(c.cards, 2);
    EXPECT_EQ(c.card.vendorId, 0x10EEu);
    EXPECT_EQ(c.card.sources[simAnalog].kind, simSourceKind::tone);
    EXPECT_EQ(c.card.sources[simAnalog].toneDbfs, -20.0);
    EXPECT_FALSE(c.card.sources[simAnalog].locked);
    EXPECT_EQ(c.card.sources[simDigital].kind, simSourceKind::wavFile);
    // Relative paths are joined to the directory given to the parser; the absolute flash image
    // path below stays as written.
    EXPECT_EQ(c.card.sources[simDigital].wavPath, "/opt/run/music.wav");
    EXPECT_EQ(c.card.sources[simDigital].rateHz, 48000.0);
    EXPECT_EQ(c.card.startOffsets[simDigital], 0xFFF000u);
    EXPECT_EQ(c.card.startOffsets[simAnalog], 0u);
    EXPECT_EQ(c.card.flashImage, "/tmp/flash.bin");
    EXPECT_EQ(c.card.flash.id, 0x202015u);
    EXPECT_EQ(c.card.flash.eraseBusyUs, 0);
    // The key is in milliseconds and the field in microseconds: 250 * 1000 = 250000. An erase time
    // of 0 is a valid value, not an error.
    EXPECT_EQ(c.card.flash.releaseWaitUs, 250000);
    EXPECT_TRUE(c.bypassSwitch);
    EXPECT_EQ(c.serialBusyReads, 5u);
    EXPECT_FALSE(c.realTime);
    EXPECT_EQ(c.controlSocket, "/opt/run/ctl.sock");
    EXPECT_EQ(c.interfaceBoard, simPlatformConfig::board::pty);
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0], "line 15: bad value for cards: \"3\"");
    EXPECT_EQ(errors[3], "line 18: unknown key \"colour\"");
    EXPECT_EQ(errors[4], "line 19: not \"key = value\"");
    EXPECT_EQ(errors[5], "line 21: bad value for interface.board: \"wire\"");
}

TEST(simCardControl, commandsActOnTheChosenCard) {
    simCardConfig config;
    config.recordPairs = 8;
    config.sources[simAnalog].kind = simSourceKind::positionRamp;
    simCard first(config);
    simCard second(config);
    const std::vector<simCard*> cards = {&first, &second};
    // Only the first card captures, and only digitally. This must come before the table, whose
    // first row advances the time that is to be counted.
    first.write32(cardRegister::audioControl, cardBit::digitalCapture);
    struct caseRow {
        const char* line;
        const char* reply;  // the first line of the reply
    };
    // A line without a "card N" prefix acts on the first card. The advance rows stand before
    // "capture-stop digital", so all 1024 samples are captured before the stop.
    const caseRow rows[] = {
        {"advance 1024", "ok"},
        {"card 1 advance 512", "ok"},
        {"card 2 counters", "error: no such card"},
        {"source digital tone 440 -6", "ok"},
        {"source digital tone 440", "error: bad source"},
        {"source digital mix -20", "ok"},
        {"source analog mix", "error: bad source"},
        {"source analog mix +3", "error: bad source"},
        {"source digital wav /nonexistent.wav", "error: /nonexistent.wav: no such file"},
        {"bypass-switch on", "ok"},
        {"receive-error 1 2", "ok"},
        {"receive-error 3 0", "error: unknown command or arguments (try help)"},
        {"serial-busy 3", "ok"},
        {"interrupt-line hold", "ok"},
        {"interrupt-line shut", "error: unknown command or arguments (try help)"},
        {"capture-stop digital", "ok"},
        {"capture-stop both", "error: unknown command or arguments (try help)"},
        {"protocol-error analog", "ok"},
        {"unlock digital", "ok"},
        {"", "error: empty command"},
        {"frobnicate", "error: unknown command or arguments (try help)"},
    };
    for (const caseRow& row : rows) {
        const std::vector<std::string> reply = runControlCommand(row.line, cards, true);
        ASSERT_FALSE(reply.empty()) << row.line;
        // Compares only as many characters as the row gives, so a reply may say more after the
        // expected beginning.
        EXPECT_EQ(reply[0].substr(0, std::string(row.reply).size()), row.reply) << row.line;
    }
    EXPECT_EQ(first.counters().samples, 1024);
    EXPECT_EQ(second.counters().samples, 512);
    EXPECT_EQ(first.read32(cardRegister::boardStatus), 0u);
    // The command "receive-error 1 2" shows up as uartReceiveError(2, 1), with the two numbers in
    // the opposite order. The refused "receive-error 3 0" leaves no bit behind.
    EXPECT_EQ(first.read32(cardRegister::intStatus), cardBit::uartReceiveError(2, 1));
    // Unmasking the pending bit would raise the line, but the "interrupt-line hold" row keeps it
    // down until the release below.
    first.write32(cardRegister::intMask, cardBit::uartReceiveError(2, 1));
    EXPECT_FALSE(first.waitForInterruptLine(0)) << "the line held";
    EXPECT_EQ(runControlCommand("interrupt-line release", cards, true)[0], "ok");
    EXPECT_TRUE(first.waitForInterruptLine(0));
    // The third argument says whether commands may move time. With false the advance is refused,
    // and the sample count is still 1024 in the next reply.
    EXPECT_EQ(runControlCommand("advance 1", cards, false)[0], "error: time follows the clock");
    const std::vector<std::string> counters = runControlCommand("counters", cards, true);
    EXPECT_EQ(counters[0], "samples 1024");
    EXPECT_NE(counters[2].find("protocol-errors 1"), std::string::npos) << counters[2];
    EXPECT_EQ(first.read32(cardRegister::audioControl) & cardBit::digitalCapture, 0u) << "the card stopped it";
    // The space after 1024 keeps a longer number such as 10240 from matching.
    EXPECT_NE(counters[3].find("capture-count 1024 "), std::string::npos) << counters[3];
    EXPECT_NE(counters[3].find(" still-for 0"), std::string::npos) << counters[3];
    // Time goes on after the stop but the capture does not: the count stays at 1024 and still-for
    // grows from 0 to 100.
    EXPECT_EQ(runControlCommand("advance 100", cards, true)[0], "ok");
    const std::string digital = runControlCommand("counters", cards, true)[3];
    EXPECT_NE(digital.find("capture-count 1024 "), std::string::npos) << digital;
    EXPECT_NE(digital.find(" still-for 100"), std::string::npos) << digital;
}

TEST(simCardControl, boardCommandsReachTheInProcessBoard) {
    simCard card;
    const std::vector<simCard*> cards = {&card};
    std::vector<uint8_t> sent;
    // The board hands its outgoing bytes to this callback, which holds sent by reference; sent is
    // therefore declared first and outlives the board.
    simInterfaceBoard board([&sent](const uint8_t* bytes, size_t count) { sent.insert(sent.end(), bytes, bytes + count); });
    struct caseRow {
        const char* line;
        const char* reply;
    };
    // The inputs are read as hexadecimal without a prefix: f0f7 fits in sixteen bits, while 10000
    // is 0x10000, one more than they hold.
    const caseRow rows[] = {
        {"board inputs f0f7", "ok"},
        {"board inputs 10000", "error: bad board command"},
        {"board request", "ok"},
        {"board power-request", "ok"},
        {"board spoil sideways", "error: bad board command"},
        {"board silent on", "ok"},
    };
    for (const caseRow& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(runControlCommand(row.line, cards, true, &board).at(0), row.reply);
    }
    // A request (0) and a power request (8) as the board frames them.
    EXPECT_EQ(sent, (std::vector<uint8_t>{0x01, 0x02, 0x00, 0x00, 0xFF, 0xFD, 0x01, 0x02, 0x08, 0x01, 0x01, 0xFF, 0xF3}));
    // The board is an optional last argument; without it board commands get an error instead of
    // reaching a null board.
    EXPECT_EQ(runControlCommand("board request", cards, true).at(0), "error: no interface board in process");
}

TEST(simCardControl, theDspsFaultsAreSetByFileAndByCommand) {
    std::vector<std::string> errors;
    const simPlatformConfig c = parseSimPlatformConfig(
        "dsp.busyReads = 3\ndsp.portStuck = 1\ndsp.stuckHigh = 0x80000000\ndsp.stuckLow = 1\n"
        "dsp.neverReady = 1\ndsp.neverAnswers = 1\ndsp.sdramFails = 1\ndsp.fifoFails = 1\n"
        "dsp.answerDelayMs = 35000\ndsp.colour = 1\ndsp.fifoFails = 2\n",
        "", errors);
    const simDspConfig& dsp = c.card.dsp;
    EXPECT_EQ(dsp.busyReads, 3u);
    EXPECT_TRUE(dsp.hostPortStuck);
    EXPECT_EQ(dsp.stuckHigh, 0x80000000u);
    EXPECT_EQ(dsp.stuckLow, 1u);
    EXPECT_TRUE(dsp.neverReady && dsp.neverAnswers && dsp.sdramFails && dsp.fifoFails);
    EXPECT_EQ(dsp.answerDelayMs, 35000u);
    EXPECT_EQ(errors, (std::vector<std::string>{"line 10: bad value for dsp.colour: \"1\"",
                                                "line 11: bad value for dsp.fifoFails: \"2\""}));

    // A fresh card, so the settings read back below can come only from the commands and not from
    // the parsed text.
    simCard card;
    const std::vector<simCard*> cards = {&card};
    for (const char* line : {"dsp-busy 7", "dsp-port-stuck on", "dsp-stuck-bits 0x10 0x1", "dsp-fail sdram on",
                             "dsp-fail fifo on", "dsp-never ready on", "dsp-never answers on", "dsp-delay 250"}) {
        EXPECT_EQ(runControlCommand(line, cards, true), std::vector<std::string>{"ok"}) << line;
    }
    const simDspConfig set = card.dspConfig();
    EXPECT_EQ(set.busyReads, 7u);
    EXPECT_TRUE(set.hostPortStuck && set.sdramFails && set.fifoFails && set.neverReady && set.neverAnswers);
    EXPECT_EQ(set.stuckHigh, 0x10u);
    EXPECT_EQ(set.stuckLow, 1u);
    EXPECT_EQ(set.answerDelayMs, 250u);
    // Each line breaks one rule: an unknown part, a word other than on or off, an argument too
    // many, and one missing.
    for (const char* line : {"dsp-fail dram on", "dsp-never ready maybe", "dsp-writes 1", "dsp-delay"}) {
        EXPECT_EQ(runControlCommand(line, cards, true)[0], "error: unknown command or arguments (try help)") << line;
    }
    card.setDspWord(0x01800000, 0x3078);
    card.setDspWord(0xFF04, 0xEA470000);
    // The bits set high are added to the stored word: 0xEA470000 | 0x10 = 0xEA470010. Bit 0, set
    // low, is 0 already. The word is answered although the port is set stuck and busy above.
    EXPECT_EQ(runControlCommand("dsp-word 0xff04", cards, true), std::vector<std::string>{"0xea470010"})
        << "as the host reads it, with the bit stuck at 1";
    EXPECT_TRUE(runControlCommand("dsp-writes", cards, true).empty()) << "words put in directly are no host writes";
}

// A server whose thread the system refuses says why and leaves no socket that would take
// connections nobody answers; a later start serves.
TEST(simCardControl, aServerWhoseThreadCannotStartLeavesNoSocket) {
    tempDir dir;
    const std::string path = dir.file("cardsim.sock");
    simControlServer server;
    {
        // The refusal lasts only as long as this object, so the inner block must end before the
        // start that is meant to succeed.
        refusingThreadStarter refuse = refusingThreadStarter::named("simCardControl");
        EXPECT_EQ(server.start(path, {}, true), EAGAIN);
    }
    EXPECT_FALSE(fileExists(path));
    // The same server object is used again, so a failed start must leave it able to start once
    // more.
    EXPECT_EQ(server.start(path, {}, true), 0);
    EXPECT_TRUE(fileExists(path));
    server.stop();
    EXPECT_FALSE(fileExists(path));
}
