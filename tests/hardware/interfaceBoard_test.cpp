// The interface board link against the simulated board on the simulated card's UART 1,
// in simulated time: the frames to the byte, the receive parser and its error counts,
// which message goes when, the outputs from the faults, the output test, readback,
// shutdown, the board's power requests and the watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boardFrames.h"
#include "boardRig.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/faultEpisode.h"

namespace {

using bytes = std::vector<uint8_t>;

// Runs the interface board link against a simulated board. In most tests boardRig steps the clock,
// the card and both ends together: the link queues messages by type, builds at most one every 50
// ms, and resends a request until its answer comes or its tries run out. Tests then compare what
// the board heard, what the link counted and which configuration items changed. The parser and
// queue tests use a bare link instead and feed it bytes or clock time directly. Many tests first
// run 300 ms so that the start's own exchange is over.
constexpr int32_t itemUseGpsTime = 17;
constexpr int32_t itemPowerOffRequest = 49;
constexpr int32_t itemPowerOffCommand = 50;
constexpr int32_t itemWatchdog = 65;
constexpr int32_t itemBoardVersion = 312;

// Searches from the newest frame back and compares the type, which is the third byte. The result
// is empty if no such frame was heard, so a caller that indexes into it relies on the frame having
// been sent.
bytes lastFrameOf(simInterfaceBoard& board, int type) {
    const std::vector<bytes> frames = board.heardFrames();
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        if ((*frame)[2] == type) return *frame;
    }
    return {};
}

bytes concat(std::initializer_list<bytes> pieces) {
    bytes all;
    for (const bytes& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

}  // namespace

// A frame is source, destination, type, data length, data and a two-byte check that brings the sum
// to 0x10000. The version request sums to 0x03, so its check is 0xFFFD; the output word frame sums
// to 0x8F and ends in 0xFF71.
TEST(interfaceBoard, framesToTheBoardToTheByte) {
    struct golden {
        const char* name;
        void (*act)(boardRig&);
        int type;
        bytes frame;
    };
    // The first two cases do nothing, because the link sends both requests by itself at the start.
    // The output word case sets bit 15 on top of the operating bit 0x0004, which gives 0x8004.
    const golden cases[] = {
        {"version request", [](boardRig&) {}, 0, {0x02, 0x01, 0x00, 0x00, 0xFF, 0xFD}},
        {"input request", [](boardRig&) {}, 4, {0x02, 0x01, 0x04, 0x00, 0xFF, 0xF9}},
        {"answer to the board's request", [](boardRig& rig) { rig.board().sendRequest(); }, 1,
         {0x02, 0x01, 0x01, 0x01, 0x01, 0xFF, 0xFA}},
        {"power off", [](boardRig& rig) { rig.link.ifbRequestShutdown(false, true); }, 10,
         {0x02, 0x01, 0x0A, 0x01, 0x00, 0xFF, 0xF2}},
        {"restart", [](boardRig& rig) { rig.link.ifbRequestShutdown(false, false); }, 10,
         {0x02, 0x01, 0x0A, 0x01, 0x01, 0xFF, 0xF1}},
        {"output word", [](boardRig& rig) { rig.link.ifbSetOutputBit(15, true); }, 6,
         {0x02, 0x01, 0x06, 0x02, 0x80, 0x04, 0xFF, 0x71}},
    };
    for (const golden& c : cases) {
        SCOPED_TRACE(c.name);
        boardRig rig;
        rig.runUs(300000);
        c.act(rig);
        rig.runUs(1000000);
        EXPECT_EQ(lastFrameOf(rig.board(), c.type), c.frame);
    }
}

// Only the last data byte varies: 0x04 for restart, 0x08 for the watchdog and 0x10 for GPS time.
// With all three set it is 0x1C, the frame sums to 0xC0 and the check is 0xFF40.
TEST(interfaceBoard, configurationFrameCarriesEachFlagCombination) {
    struct flags {
        int watchdog;
        int gpsTime;
        bool powerOff;  // a power-off shutdown clears the restart bit
        bytes frame;
    };
    const flags cases[] = {
        {0, 0, true, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x00, 0xFF, 0x5C}},
        {0, 0, false, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x04, 0xFF, 0x58}},
        {1, 0, true, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x08, 0xFF, 0x54}},
        {1, 0, false, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x0C, 0xFF, 0x50}},
        {0, 1, true, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x10, 0xFF, 0x4C}},
        {0, 1, false, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x14, 0xFF, 0x48}},
        {1, 1, true, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x18, 0xFF, 0x44}},
        {1, 1, false, {0x02, 0x01, 0x07, 0x04, 0x5A, 0x1E, 0x1E, 0x1C, 0xFF, 0x40}},
    };
    for (const flags& c : cases) {
        SCOPED_TRACE(testing::Message() << "watchdog " << c.watchdog << " gps " << c.gpsTime << " off " << c.powerOff);
        boardRig rig;
        // Items and shutdown are set before any simulated time passes. The last configuration
        // frame is the one compared, so earlier ones with other flags would not matter.
        rig.config->setIntValue(itemWatchdog, c.watchdog);
        rig.config->setIntValue(itemUseGpsTime, c.gpsTime);
        if (c.powerOff) rig.link.ifbRequestShutdown(false, true);
        rig.runUs(1000000);
        EXPECT_EQ(lastFrameOf(rig.board(), 7), c.frame);
    }
}

TEST(interfaceBoard, parserCountsErrorsAndKeepsGoing) {
    // The single data byte 7 becomes the board version, which lets the test see that the content
    // of the good frame was used and not only that it was counted.
    const bytes good = boardFrame(1, {7});
    bytes badCheck = good;
    badCheck.back() ^= 0x01;
    struct parse {
        const char* name;
        std::vector<bytes> pieces;  // each handed over on its own
        int received, src, dst, len, csum;
    };
    // Each stray byte is charged to one counter only. In the wrong destination case 0x01 opens a
    // frame, 0x03 fails as its destination and counts under dst, and it is not counted again as a
    // wrong source.
    const parse cases[] = {
        {"length 5 accepted", {boardFrame(1, {7, 1, 2, 3, 4})}, 1, 0, 0, 0, 0},
        // What follows a refused length is stray bytes: six of data and two of check.
        {"length 6 refused", {boardFrame(1, {7, 7, 7, 7, 7, 7})}, 0, 8, 0, 1, 0},
        {"wrong source", {concat({{0x05}, good})}, 1, 1, 0, 0, 0},
        {"wrong destination", {concat({{0x01, 0x03}, good})}, 1, 0, 1, 0, 0},
        // A lone source byte before a frame: the frame's own 0x01 fails as a destination
        // and opens the frame, in one read or split at that byte.
        {"source byte before a frame", {concat({{0x01}, good})}, 1, 0, 1, 0, 0},
        {"source byte, frame in the next read", {{0x01}, good}, 1, 0, 1, 0, 0},
        {"garbage before a frame", {concat({{0xAA, 0xBB, 0xCC, 0x00}, good})}, 1, 4, 0, 0, 0},
        {"stray bytes one at a time", {{0xAA}, {0xBB}, {0xCC}, good}, 1, 3, 0, 0, 0},
        {"frame split byte by byte", {{0x01}, {0x02}, {0x01}, {0x01}, {0x07}, {good[5]}, {good[6]}}, 1, 0, 0, 0, 0},
        // Only the frame with the bad check goes: its bytes count as nothing else.
        {"bad check", {concat({badCheck, good})}, 1, 0, 0, 0, 1},
    };
    for (const parse& c : cases) {
        SCOPED_TRACE(c.name);
        fakeClock clock;
        traceLevel quiet{0};
        interfaceBoard link;
        // No card is given to the link; bytes go straight into receive. Parser state has to
        // survive between calls, since some cases deliver a frame in pieces.
        link.ifbInit({}, nullptr, &quiet);
        for (const bytes& piece : c.pieces) link.receive(piece.data(), static_cast<int>(piece.size()));
        EXPECT_EQ(link.stats().received, c.received);
        EXPECT_EQ(link.stats().src, c.src);
        EXPECT_EQ(link.stats().dst, c.dst);
        EXPECT_EQ(link.stats().len, c.len);
        EXPECT_EQ(link.stats().csum, c.csum);
        EXPECT_EQ(link.ifbGetVersion(), c.received > 0 ? 7 : 0);
        // Whatever came before, the parser must end up waiting for a source byte, or the next
        // frame would be read out of step.
        EXPECT_EQ(link.parserState(), interfaceBoard::rxState::source);
    }
}

// A good frame behind a bad one in the same read is taken, whatever spoilt the one before
// it, even a frame cut short at any byte, which takes the good frame's head as its own.
TEST(interfaceBoard, goodFrameBehindABadOneInTheSameReadIsTaken) {
    // The two frames have the same type but different data, so an input word of 0x0F5A proves that
    // the second was taken.
    const bytes spoilt = boardFrame(5, {0x12, 0x34});
    const bytes good = boardFrame(5, {0x0F, 0x5A});
    bytes badCheck = spoilt;
    badCheck.back() ^= 0x40;
    struct before {
        std::string name;
        bytes bad;
    };
    std::vector<before> cases = {
        {"bad check word", badCheck}, {"stray byte", {0xAA}}, {"length 200", {0x01, 0x02, 0x05, 200}}};
    // Cut after four bytes, the spoilt frame still expects two data and two check bytes, and takes
    // 01 02 05 02 from the good frame. The check fails, and the good frame is found only if the
    // parser looks again at the bytes it had already taken.
    for (size_t cut = 1; cut < spoilt.size(); ++cut) {
        const bytes head(spoilt.begin(), spoilt.begin() + static_cast<std::ptrdiff_t>(cut));
        cases.push_back({"frame cut after " + std::to_string(cut) + " bytes", head});
    }
    for (const before& c : cases) {
        SCOPED_TRACE(c.name);
        fakeClock clock;
        traceLevel quiet{0};
        interfaceBoard link;
        link.ifbInit({}, nullptr, &quiet);
        const bytes read = concat({c.bad, good});
        link.receive(read.data(), static_cast<int>(read.size()));
        EXPECT_EQ(link.stats().received, 1);
        EXPECT_EQ(link.inputWord(), 0x0F5Au);
        EXPECT_EQ(link.parserState(), interfaceBoard::rxState::source);
    }
}

TEST(interfaceBoard, partialFrameIsDroppedAfterFiftyMilliseconds) {
    boardRig rig;
    rig.runUs(300000);
    // The cut frame leaves the parser in the middle. At 20 ms it must still be waiting, and at 80
    // ms the 50 ms limit has passed and the timeout is counted.
    rig.board().spoilNext(simInterfaceBoard::spoil::truncated);
    rig.board().sendRequest();
    rig.runUs(20000);
    EXPECT_EQ(rig.link.stats().timeouts, 0);
    EXPECT_NE(rig.link.parserState(), interfaceBoard::rxState::source);
    rig.runUs(60000);
    EXPECT_EQ(rig.link.stats().timeouts, 1);
    // newTypes gives the types heard since its last call, so calling it here throws away the
    // earlier ones and leaves only the answer to the next request.
    rig.newTypes();
    rig.board().sendRequest();
    rig.runUs(100000);
    EXPECT_EQ(rig.newTypes(), std::vector<int>{1}) << "the next frame is taken whole";

    char text[600];
    const int length = rig.link.ifbPrintStats(text, sizeof text);
    // The returned length must equal the text's length without its terminating zero.
    EXPECT_EQ(length, static_cast<int>(std::string(text).size()));
    EXPECT_NE(std::string(text).find("  Receive Packet Timeouts:                   1\n"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).rfind("External Interface Board\n  Sent Packets:", 0), 0u);
}

TEST(interfaceBoard, silentBoardGetsFourSendsThenTheMessageIsDropped) {
    boardRig rig;
    rig.board().setSilent(true);
    std::vector<int64_t> versionSends;
    std::vector<int64_t> inputSends;
    // Time moves in small steps so that each send can be given the time of the pass in which it
    // was heard.
    for (int ms = 0; ms < 2000; ++ms) {
        rig.step();
        for (int type : rig.newTypes()) {
            if (type == 0) versionSends.push_back(rig.clock.nowUs());
            if (type == 4) inputSends.push_back(rig.clock.nowUs());
        }
    }
    ASSERT_EQ(versionSends.size(), 4u);
    for (size_t k = 1; k < versionSends.size(); ++k) {
        EXPECT_NEAR(versionSends[k] - versionSends[k - 1], 200000, 1500) << "the first pass after the wait";
    }
    EXPECT_NE(rig.printed.find("ERR #29004 in qmInterfaceBoard::getMsgToSend()"), std::string::npos);
    EXPECT_NE(rig.printed.find("IFB: 4 failures to rx response 1 for msg 0\n"), std::string::npos) << "a whole line";
    ASSERT_EQ(inputSends.size(), 4u) << "the input request follows once the first is given up";
    // Four sends with a wait of 200 ms after each make 800 ms before the version request is
    // dropped. The input request waits behind it until then, and its own four sends still fit into
    // the two seconds.
    EXPECT_NEAR(inputSends[0] - versionSends[0], 800000, 5000);
    EXPECT_EQ(rig.link.ifbGetVersion(), 0);
}

TEST(interfaceBoard, answeredRequestsEndTheWait) {
    boardRig rig;
    rig.board().setVersion(3);
    // An answer after 150 ms arrives before the 200 ms resend, so each type may appear only once.
    rig.board().setAnswerDelayUs(150000);  // within the 0.2-s wait
    rig.runUs(1000000);
    EXPECT_EQ(rig.newTypes(), (std::vector<int>{0, 4, 6, 7})) << "no resends";
    EXPECT_EQ(rig.link.ifbGetVersion(), 3);
    // The item holds ten times the version byte: 3 is stored as 30.
    EXPECT_EQ(rig.item(itemBoardVersion), 30);
    EXPECT_FALSE(rig.link.busy());
}

TEST(interfaceBoard, oldestPendingMessageGoesFirstWithTiesToTheLowerType) {
    fakeClock clock;
    interfaceBoard link;  // not initialised: nothing else pending
    const uint8_t* frame = nullptr;
    // Gives the type of the frame just built, or -1 if nothing may go yet. Each call can use up a
    // pending message and start a new 50 ms gap, so the order of the calls is part of the test.
    auto next = [&]() { return link.getMsgToSend(&frame) > 0 ? frame[2] : -1; };

    testing::internal::CaptureStdout();
    // Message 9 is queued at 0, then 10 and 1 at 1 µs. The build at 1 µs takes 9, the only one
    // queued earlier than that moment. At 50000 µs the gap is one microsecond short; at 50001 the
    // tie between 1 and 10 goes to 1.
    link.ifbQueueMsg(9);
    clock.advanceUs(1);
    link.ifbQueueMsg(10);
    link.ifbQueueMsg(1);  // the same microsecond as 10
    EXPECT_EQ(next(), 9);
    clock.advanceUs(49999);
    EXPECT_EQ(next(), -1) << "builds are 50 ms apart";
    clock.advanceUs(1);
    EXPECT_EQ(next(), 1) << "held back, still pending without a new queueing";
    clock.advanceUs(50000);
    EXPECT_EQ(next(), 10);

    // A message queued in the very microsecond of the build is not yet due, but it is
    // sent by the next look without being queued again.
    clock.advanceUs(100000);
    link.ifbQueueMsg(1);
    EXPECT_EQ(next(), -1);
    EXPECT_TRUE(link.busy());
    clock.advanceUs(1);
    EXPECT_EQ(next(), 1);
    EXPECT_FALSE(link.busy());

    // The board's own types are never built.
    clock.advanceUs(100000);
    // Dropping has to clear the pending mark as well. A message that can never be built would
    // otherwise keep the link busy for good.
    link.ifbQueueMsg(5);
    clock.advanceUs(1);
    EXPECT_EQ(next(), -1);
    EXPECT_FALSE(link.busy()) << "dropped";
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERR #29002 in qmInterfaceBoard::getMsgToSend()"), std::string::npos);
}

TEST(interfaceBoard, haltWaitStillSendsTheShutdownAfterTheConfiguration) {
    // Nothing else is queued while the exporter waits for the halt: the command held
    // back by the build gap must still go out.
    boardRig rig;
    rig.runUs(500000);
    rig.newTypes();
    rig.link.ifbRequestShutdown(false, false);
    rig.runUs(500000);
    const std::vector<int> sent = rig.newTypes();
    // The configuration goes first, and the command follows once the 50 ms gap is over. Losing the
    // held-back command would leave the board without its shutdown order.
    EXPECT_EQ(sent, (std::vector<int>{7, 10, 6})) << "then the shutdown bit of the output word";
}

TEST(interfaceBoard, busyTransmitterHoldsTheRestOfTheFrameForLaterPasses) {
    // At 0 bytes a second the port never drains. At 960 a six-byte frame takes about 6 ms, so it
    // is spread over several passes of 1 ms.
    for (const uint32_t bytesPerSecond : {0u, 960u}) {
        SCOPED_TRACE(bytesPerSecond);
        simCardConfig narrow;
        // Four bytes is less than the shortest frame of six, so no frame fits into the transmitter
        // in one go.
        narrow.uartTxFifoBytes = 4;
        narrow.uartBytesPerSecond = bytesPerSecond;
        fakeClock clock;
        simCard model{narrow};
        simPciKit kit{{&model}};
        simInterfaceBoardPeer peer{model};
        testing::internal::CaptureStdout();
        exporterPciInterface card{kit};
        card.initializeFpga();
        interfaceBoard link;
        link.ifbInit({nullptr, &card}, nullptr, nullptr);
        for (int ms = 0; ms < 400; ++ms) {
            clock.advanceUs(1000);
            model.advanceSamples(44);
            peer.board().poll();
            link.ifbService();  // returns whether the port takes bytes or not
        }
        testing::internal::GetCapturedStdout();
        if (bytesPerSecond == 0) {
            // A frame counts as sent only when all of it has been handed over. The first bytes may
            // fit the FIFO, but the rest never do.
            EXPECT_EQ(link.stats().sent, 0);
            EXPECT_TRUE(peer.board().heardTypes().empty());
        } else {
            EXPECT_EQ(peer.board().heardTypes(), (std::vector<int>{0, 4, 7}));
            // The rest of a frame has to continue where the last pass stopped; a repeated or
            // skipped byte would show up here as a spoilt frame.
            EXPECT_EQ(peer.board().spoiltFramesHeard(), 0);
        }
    }
}

TEST(interfaceBoard, outputWordFollowsTheFaults) {
    boardRig rig;
    rig.runUs(300000);
    EXPECT_EQ(rig.board().outputWord(), 0x0004) << "operating, no alarm";
    struct fault {
        int32_t item;
        uint16_t bitsSet;
    };
    // The mask lists the bits a fault must set, and other bits may be set too. 0x0490 is 0x0400
    // and 0x0010 for bypass with 0x0080 for the alarm; 0x00A0 is the alarm with 0x0020 for
    // ramping.
    const fault cases[] = {
        {15, 0x0490},  // bypass switch: bypass, bypass control, alarm via Other Groups
        {16, 0x0490},  // software bypass
        {22, 0x00A0},  // ramping, alarm via Other Groups
        {4, 0x0080},   // a warning of the status group: alarm, still operating
        {2, 0x0080},   // an error of the status group: alarm, operation down
    };
    for (const fault& c : cases) {
        SCOPED_TRACE(c.item);
        rig.faults.setFaultFlag(c.item, 1);
        rig.runUs(300000);
        const uint16_t word = rig.board().outputWord();
        EXPECT_EQ(word & c.bitsSet, c.bitsSet);
        // Only the status group's error, item 2, takes the operating bit away; the other faults
        // leave it set.
        EXPECT_EQ((word & 0x0004) != 0, c.item != 2);
        rig.faults.setFaultFlag(c.item, 0);
        rig.runUs(300000);
        // Each fault is cleared before the next, and the word must return to plain operating, so
        // nothing carries over between cases.
        EXPECT_EQ(rig.board().outputWord(), 0x0004);
    }
    rig.config->setIntValue(128, 1);
    rig.runUs(300000);
    EXPECT_EQ(rig.board().outputWord(), 0x0044) << "ramp state";
    EXPECT_NE(rig.printed.find("Bypass Ctl: 1\n"), std::string::npos);
    EXPECT_NE(rig.printed.find("Fstate: 2 Alarm: 1 Operation: 0\n"), std::string::npos);
}

TEST(interfaceBoard, outputTestWalksOneBitASecondSkippingBitNine) {
    boardRig rig;
    rig.runUs(300000);
    rig.link.setOutputTest(true);
    // Half a second of offset puts every later sample near the middle of a one-second step, away
    // from the moments when the bit moves.
    rig.runUs(500000);
    std::vector<uint16_t> walk;
    for (int second = 0; second < 17; ++second) {
        walk.push_back(rig.board().outputWord());
        rig.runUs(1000000);
    }
    // Bit 9 keeps its second in the walk but sends 0x0000 instead of 0x0200. After bit 15 the walk
    // starts again, so the seventeenth sample equals the first.
    const std::vector<uint16_t> expected{0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100,
                                         0x0000, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000, 0x0001};
    EXPECT_EQ(walk, expected);
}

TEST(interfaceBoard, readbackDifferingFromTheLastWordSentIsReported) {
    boardRig rig;
    rig.runUs(300000);
    // The board first reads back the word it really holds, 0x0004, and that must not be reported.
    // The raw frame afterwards claims 0x1234.
    rig.board().sendReadback();
    rig.runUs(50000);
    EXPECT_EQ(rig.printed.find("ERR #29001"), std::string::npos);
    rig.board().sendRaw(boardFrame(3, {0x12, 0x34}));
    rig.board().sendRaw(boardFrame(2, {}));
    rig.runUs(50000);
    EXPECT_NE(rig.printed.find("ERR #29001 in qmInterfaceBoard::processMessage()"), std::string::npos);
    EXPECT_NE(rig.printed.find("IFB: Expected outputs to be 0004, Readback value = 1234"), std::string::npos);
    EXPECT_NE(rig.printed.find("ERR #29002 in qmInterfaceBoard::processMessage()"), std::string::npos);
    EXPECT_NE(rig.printed.find("IFB: Unhandled Msg: 2:"), std::string::npos);
}

// A board gone odd repeats its fault at the line's pace or at every request; each kind is
// one line in the error log when it begins and one with its count when it ends.
TEST(interfaceBoard, eachKindOfBoardFaultIsOneEpisodeInTheErrorLog) {
    struct kind {
        const char* name;
        void (*fault)(boardRig&);
        void (*end)(boardRig&);
        const char* begins;
        const char* ends;
    };
    constexpr int repeats = 1000;
    constexpr int silentPolls = 30;
    const kind cases[] = {
        {"unknown frame types",
         [](boardRig& r) {
             for (int k = 0; k < repeats; ++k) {
                 r.board().sendRaw(boardFrame(2, {}));
                 // Frames come in groups of ten per step, so the link has to handle many repeats
                 // in one pass and still log only one line.
                 if (k % 10 == 9) r.step();
             }
         },
         [](boardRig& r) { r.runUs((faultEpisode::quietPeriodSeconds + 1) * 1000000LL); },
         "Err #29002 in qmInterfaceBoard::processMessage(): IFB: Unhandled Msg: 2:",
         "interface board frames of unknown type: quiet again after 1000 occurrences"},
        {"readbacks differing from the outputs sent",
         [](boardRig& r) {
             for (int k = 0; k < repeats; ++k) {
                 r.board().sendRaw(boardFrame(3, {0x12, 0x34}));
                 if (k % 10 == 9) r.step();
             }
         },
         [](boardRig& r) {
             // A true readback matches the last word sent and ends the episode at once, without a
             // quiet period.
             r.board().sendReadback();
             r.runUs(10000);
         },
         "Err #29001 in qmInterfaceBoard::processMessage(): IFB: Expected outputs to be 0004, Readback value = 1234\n",
         "interface board readback differing from the outputs sent: matching again after 1000 occurrences"},
        {"a silent board",
         [](boardRig& r) {
             r.board().setSilent(true);
             for (int poll = 0; poll < silentPolls; ++poll) {
                 r.link.ifbRequestInputs();
                 // One second per request is enough for four sends of 200 ms, so every poll ends
                 // in one failure and 30 polls give the 30 occurrences in the closing line.
                 r.runUs(1000000);
             }
         },
         [](boardRig& r) {
             r.board().setSilent(false);
             r.link.ifbRequestInputs();
             r.runUs(1000000);
         },
         "Err #29004 in qmInterfaceBoard::getMsgToSend(): IFB: 4 failures to rx response 5 for msg 4\n",
         "interface board silent: answering again after 30 occurrences"},
    };
    for (const kind& c : cases) {
        SCOPED_TRACE(c.name);
        recordingSyslog sink;
        ErrTrcLog log{&sink};
        processLogScope installed{log};
        boardRig rig(nullptr, &log);
        rig.runUs(300000);
        c.fault(rig);
        c.end(rig);
        // The comparison is exact: one extra line, from a repeat or from the start's exchange,
        // fails the case.
        EXPECT_EQ(sink.reports(), (std::vector<std::string>{c.begins, c.ends}));
    }
}

TEST(interfaceBoard, shutdownTellsTheBoardAndTheBoardActs) {
    struct shutdown {
        bool powerOff;
        uint8_t commandData;
        uint8_t flags;
        simInterfaceBoard::eventKind event;
    };
    // The flag bytes contain 0x18 for the watchdog and GPS time, which are on in this rig; the
    // restart case adds 0x04.
    const shutdown cases[] = {
        {true, 0, 0x18, simInterfaceBoard::eventKind::powerOff},
        {false, 1, 0x1C, simInterfaceBoard::eventKind::restart},
    };
    for (const shutdown& c : cases) {
        SCOPED_TRACE(c.powerOff);
        boardRig rig;
        rig.runUs(300000);
        rig.link.ifbRequestShutdown(false, c.powerOff);
        // Half a second is enough for the configuration, the command and the output word, but ends
        // before the board's own delay. The further second below lets the board act.
        rig.runUs(500000);
        EXPECT_EQ(lastFrameOf(rig.board(), 10)[4], c.commandData);
        EXPECT_EQ(rig.board().configuration().at(3), c.flags);
        EXPECT_EQ(rig.board().outputWord(), 0x0008) << "shutdown status, operation down";
        EXPECT_TRUE(rig.board().events().empty()) << "the board waits its delay";
        rig.runUs(1000000);
        ASSERT_EQ(rig.board().events().size(), 1u);
        EXPECT_EQ(rig.board().events()[0].kind, c.event);
        EXPECT_NE(rig.printed.find(c.powerOff ? "shutdown command with poweroff\n" : "shutdown command with restart\n"),
                  std::string::npos);

        // Once marked, the board's power requests change nothing; a second request
        // without force only answers with 9.
        rig.newTypes();
        rig.board().sendPowerRequest(true);
        rig.board().sendPowerRequest(false);
        // This asks for the opposite kind of shutdown without force, so a change of mind would
        // show. The two power requests and this call together may produce a single 9 and no new
        // command.
        rig.link.ifbRequestShutdown(false, !c.powerOff);
        rig.runUs(300000);
        EXPECT_EQ(rig.item(itemPowerOffRequest), 0);
        EXPECT_EQ(rig.item(itemPowerOffCommand), 0);
        EXPECT_EQ(rig.newTypes(), std::vector<int>{9});
    }
}

// The shutdown command has no answer of its own: the board took it when the command went
// out and the board then acknowledged a configuration built since the request, never on an
// acknowledgement of one sent before it.
TEST(interfaceBoard, shutdownIsTakenOnlyWhenTheBoardAcknowledgesWhatFollowedTheRequest) {
    const struct {
        const char* name;
        void (*before)(boardRig&);  // after the start's exchange, just before the request
        bool taken;
    } cases[] = {
        {"an answering board", [](boardRig&) {}, true},
        {"a silent board", [](boardRig& r) { r.board().setSilent(true); }, false},
        {"a board falling silent after answering a configuration sent before the request",
         [](boardRig& r) {
             // The 50 ms delay leaves time to silence the board between hearing the configuration
             // and answering it. The old answer then arrives after the shutdown request and must
             // not be taken for the new one.
             r.board().setAnswerDelayUs(50000);
             r.newTypes();
             r.config->setIntValue(itemWatchdog, 0);
             for (int ms = 0; ms < 1000; ++ms) {
                 r.step();
                 const std::vector<int> heard = r.newTypes();
                 if (std::find(heard.begin(), heard.end(), 7) != heard.end()) break;
             }
             r.board().setSilent(true);  // the configuration's answer is already on its way
         },
         false},
        // Its answer comes after the link has sent the configuration again, and the answer to
        // the second send comes while the shutdown's own configuration waits for its answer.
        {"a board answering later than the link waits, falling silent once it was sent a configuration again",
         [](boardRig& r) {
             // An answer after 250 ms misses the 200 ms wait, so the same configuration is sent
             // twice and two answers are owed. Waiting for the second type 7 makes sure that both
             // are under way before the silence.
             r.board().setAnswerDelayUs(250000);
             r.newTypes();
             r.config->setIntValue(itemWatchdog, 0);
             int sent = 0;
             for (int ms = 0; ms < 1000 && sent < 2; ++ms) {
                 r.step();
                 const std::vector<int> heard = r.newTypes();
                 sent += static_cast<int>(std::count(heard.begin(), heard.end(), 7));
             }
             r.board().setSilent(true);  // both answers are already on their way
         },
         false},
        {"a board answering every frame later than the link waits",
         [](boardRig& r) { r.board().setAnswerDelayUs(250000); }, true},
        // Answers lost long before the request are owed by no one.
        {"a board that left a configuration unanswered for a while, then answers again",
         [](boardRig& r) {
             r.board().setSilent(true);
             r.config->setIntValue(itemWatchdog, 0);
             // Two seconds outlast the four sends of 200 ms, so the link has given the
             // configuration up before the board speaks again.
             r.runUs(2000000);
             r.board().setSilent(false);
             r.runUs(300000);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boardRig rig;
        rig.runUs(300000);
        c.before(rig);
        rig.link.ifbRequestShutdown(true, false);
        rig.runUs(2000000);
        // The command must be heard even from a link whose board is silent. This separates a
        // command never sent from one sent but not acknowledged.
        EXPECT_NE(lastFrameOf(rig.board(), 10), bytes{}) << "the command went out";
        EXPECT_EQ(rig.link.shutdownTaken(), c.taken);
    }
}

TEST(interfaceBoard, boardPowerRequestsSetTheItems) {
    boardRig rig;
    rig.runUs(300000);
    rig.newTypes();
    // The two kinds of request go to different items: true sets item 49 and leaves 50 alone, and
    // false then sets item 50.
    rig.board().sendPowerRequest(true);
    rig.runUs(100000);
    EXPECT_EQ(rig.item(itemPowerOffRequest), 1);
    EXPECT_EQ(rig.item(itemPowerOffCommand), 0);
    EXPECT_EQ(rig.newTypes(), std::vector<int>{9}) << "the request is answered";
    rig.board().sendPowerRequest(false);
    rig.runUs(100000);
    EXPECT_EQ(rig.item(itemPowerOffCommand), 1);
}

TEST(interfaceBoard, watchdogEnableDisableAndTemporaryDisable) {
    boardRig rig;
    rig.board().setWatchdogPeriodUs(2500000);
    // One input request a second feeds the watchdog. With feed false the link still runs but sends
    // no such request.
    auto exporterSeconds = [&rig](int count, bool feed) {
        for (int s = 0; s < count; ++s) {
            if (feed) rig.link.ifbRequestInputs();
            rig.runUs(1000000);
        }
    };
    exporterSeconds(5, true);
    EXPECT_EQ(rig.board().configuration().at(3) & 0x08, 0x08);
    EXPECT_TRUE(rig.board().events().empty()) << "fed once a second";
    // Three seconds without feeding exceed the 2.5 s period once, so exactly one event is
    // expected.
    exporterSeconds(3, false);
    ASSERT_EQ(rig.board().events().size(), 1u) << "starved";
    EXPECT_EQ(rig.board().events()[0].kind, simInterfaceBoard::eventKind::watchdogFired);

    struct change {
        const char* name;
        void (*act)(boardRig&);
        const char* printed;
        uint8_t watchdogBit;
    };
    // The changes build on each other in one rig: the item goes off, then on, and the temporary
    // disable then overrides an item that is still on.
    const change cases[] = {
        {"disable", [](boardRig& r) { r.config->setIntValue(itemWatchdog, 0); }, "Detected watchdog disable command",
         0x00},
        {"enable", [](boardRig& r) { r.config->setIntValue(itemWatchdog, 1); }, "Detected watchdog enable command",
         0x08},
        {"temporary disable", [](boardRig& r) { r.link.ifbSetTempWatchdogDisable(true); },
         "Temporary watchdog disable command", 0x00},
    };
    for (const change& c : cases) {
        SCOPED_TRACE(c.name);
        // The printed text is emptied before each change, so a match can only come from the change
        // just made.
        rig.printed.clear();
        c.act(rig);
        exporterSeconds(1, true);
        EXPECT_NE(rig.printed.find(c.printed), std::string::npos);
        EXPECT_EQ(rig.board().configuration().at(3) & 0x08, c.watchdogBit);
    }
    // Temporarily disabled, the item's enable is not acted on and the board stays quiet.
    const size_t fired = rig.board().events().size();
    exporterSeconds(4, false);
    EXPECT_EQ(rig.board().events().size(), fired);
}

TEST(simInterfaceBoard, keepsOnlyItsLatestFramesHeard) {
    // The board's answers go to an empty function, since only what it hears matters here.
    simInterfaceBoard board([](const uint8_t*, size_t) {});
    const size_t sent = simInterfaceBoard::framesKept + 100;
    for (size_t i = 0; i < sent; ++i) {
        // The frame's number is carried in its two data bytes, high byte first, so each kept frame
        // can be told apart.
        bytes frame = {0x02, 0x01, 0x06, 0x02, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        uint16_t sum = 0;
        for (uint8_t b : frame) sum = static_cast<uint16_t>(sum + b);
        // The check is built as the link builds it: for number 0 the bytes sum to 0x0B and the
        // check is 0xFFF5.
        const auto check = static_cast<uint16_t>(0x10000 - sum);
        frame.push_back(static_cast<uint8_t>(check >> 8));
        frame.push_back(static_cast<uint8_t>(check));
        board.heard(frame.data(), frame.size());
    }
    const std::vector<bytes> frames = board.heardFrames();
    ASSERT_EQ(frames.size(), simInterfaceBoard::framesKept);
    for (size_t k = 0; k < frames.size(); ++k) {
        // With 100 frames more than are kept, the oldest one left must be number 100, and entry k
        // is number 100 + k. The mask matches the 16 bits that the data bytes can hold.
        const size_t i = sent - simInterfaceBoard::framesKept + k;
        ASSERT_EQ(frames[k][4] << 8 | frames[k][5], static_cast<int>(i & 0xFFFF)) << k;
    }
}
