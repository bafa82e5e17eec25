// qmMn started and stopped by SIGTERM fifty times in a row (a quarter of that under the
// sanitizers), every other stop finding the start-up still going and the rest the card
// streaming: every run ends with status 0, the shared memory unlinked, no thread left to
// trip the sanitizers when the process-wide objects go, and the card's engines stopped
// before their buffers are released.
#include <gtest/gtest.h>
#include <signal.h>

#include "cardCounter.h"
#include "exporterRig.h"
#include "longRuns.h"
#include "sandbox.h"

namespace {

constexpr uint32_t blockSamples = 4096;

// Waits until the card model's digital capture counter has moved on by a few blocks: the
// capture engines are writing into the exporter's buffers.
bool cardStreaming(const std::string& controlSocket) {
    uint32_t first = 0;
    bool haveFirst = false;
    return waitFor(
        [&] {
            const uniqueFd connection = cardControlConnect(controlSocket);
            uint32_t now = 0;
            if (!connection.valid() || !cardDigitalCounter(connection.get(), now, 1000)) return false;
            if (!haveFirst) {
                first = now;
                haveFirst = true;
            }
            return ((now - first) & 0xFFFFFF) > 3 * blockSamples;
        },
        startDeadlineMs);
}

TEST(exporterCycles, fiftyStartsAndStopsEndClean) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("control.socket = cardsim.sock\n");
    for (uint64_t cycle = 0; cycle < longRun(50); ++cycle) {
        SCOPED_TRACE(cycle);
        run.start({"-fg"});
        if (cycle % 2 == 0) {
            // Stopped as soon as its threads run, so the stop finds the start-up still going.
            ASSERT_TRUE(waitFor([] { return fileExists("/dev/shm/qmMainStatusShare"); }, startDeadlineMs)) << run.err();
        } else {
            ASSERT_TRUE(run.inLoop()) << run.err();
            ASSERT_TRUE(cardStreaming(runDir + "/cardsim.sock")) << run.err();
        }
        run.signal(SIGTERM);
        ASSERT_EQ(run.exitStatus(), 0) << run.err();
        ASSERT_FALSE(contains(run.err(), "Sanitizer")) << run.err();
        ASSERT_FALSE(contains(run.err(), "outside every DMA buffer")) << run.err();
        ASSERT_FALSE(fileExists("/dev/shm/qmMainStatusShare"));
    }
}

}  // namespace
