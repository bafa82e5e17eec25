// The simulated GPS receiver as a process of its own on the card model's pseudo-terminal,
// in real time: the exporter's side hears its seconds and gets its answer to a request.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <thread>

#include "timeKeeper/gpsReceiver.h"
#include "ptyCard.h"

// A simulated receiver is started as a separate program on the rig's pseudo-terminal, and the
// exporter's gpsReceiver talks to it through port 0. Bytes read from the card collect in a pending
// buffer, and after each parse only the part from keepOffset on is kept, so a message split
// between reads is completed later. Once navigation data has arrived, one set-up frame is sent,
// and the loop ends when its acknowledgement is in or twenty seconds have passed.
extern char** environ;

TEST(simGpsPty, receiverProcessAnswersThroughTheCardsUart) {
    simCardConfig config;
    config.externalPps = true;
    ptyCard rig(0, config);
    ASSERT_FALSE(rig.pty.empty());
    exporterPciInterface& card = *rig.card;
    const std::string& pty = rig.pty;

    pid_t pid = 0;
    const char* argv[] = {QM_SIMGPS, pty.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, QM_SIMGPS, nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    traceLevel quiet{0};
    gpsReceiver gps;
    gps.resetGps(&quiet, 0);
    std::vector<uint8_t> pending;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           !(gps.navDataUpdated(false) && gps.ackStateOf(gpsReceiver::msgSetMessageRate) == gpsReceiver::ackReceived)) {
        uint8_t bytes[512];
        const int got = card.serialReadPort0(bytes, sizeof bytes);
        if (got > 0) pending.insert(pending.end(), bytes, bytes + got);
        const gpsParseResult parsed = gps.parseGpsBytes(pending.data(), static_cast<int>(pending.size()));
        pending.erase(pending.begin(), pending.begin() + parsed.keepOffset);
        // The question is asked again by the loop condition and after the loop, so passing false
        // must leave the update mark standing.
        if (!sent && gps.navDataUpdated(false)) {
            const uint8_t* frame = nullptr;
            const int length = gps.nextInitMessage(&frame);
            ASSERT_EQ(card.serialWritePort0(frame, length), length);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting after the signal collects the child, so no zombie process is left behind.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(gps.navDataUpdated(false)) << "a second's geodetic message arrived";
    EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackReceived);
}
