// qmMn started and stopped by SIGTERM fifty times in a row (a quarter of that under the
// sanitizers), each stop finding the start-up still going: every run ends with status 0,
// the shared memory unlinked, and no thread left to trip the sanitizers when the
// process-wide objects go.
#include <gtest/gtest.h>
#include <signal.h>

#include "exporterRig.h"
#include "longRuns.h"
#include "sandbox.h"

namespace {

TEST(exporterCycles, fiftyStartsAndStopsEndClean) {
    QM_REQUIRE_SANDBOX();
    exporterRun run;
    for (uint64_t cycle = 0; cycle < longRun(50); ++cycle) {
        SCOPED_TRACE(cycle);
        run.start({"-fg"});
        // Stopped as soon as its threads run, so the stop finds the start-up still going.
        ASSERT_TRUE(waitFor([] { return fileExists("/dev/shm/qmMainStatusShare"); }, startDeadlineMs)) << run.err();
        run.signal(SIGTERM);
        ASSERT_EQ(run.exitStatus(), 0) << run.err();
        ASSERT_FALSE(contains(run.err(), "Sanitizer")) << run.err();
        ASSERT_FALSE(fileExists("/dev/shm/qmMainStatusShare"));
    }
}

}  // namespace
