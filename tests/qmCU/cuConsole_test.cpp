// The console link's message wait on real message queues keyed on a directory of the
// test's own (no fixed names), in simulated time: the clamps of its wait and what ends it.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <string>

#include "fakeClock.h"
#include "qmCU/cuConsole.h"
#include "recorders.h"
#include "services/ipcMsgNames.h"
#include "services/ipcMsgQ_Mstr_Clnt.h"
#include "tempDir.h"

namespace {

class consoleWait : public testing::Test {
protected:
    void SetUp() override { errTrcSetName(&log, dir.file("qmCU.x").c_str()); }
    void TearDown() override {
        for (const int id : {0x68, 0x97}) {
            const key_t key = static_cast<key_t>(static_cast<uint32_t>(ftok(dir.path().c_str(), id)) + 99u);
            msgctl(msgget(key, 0660), IPC_RMID, nullptr);
        }
    }
    // Simulated seconds that a wait took.
    double waited(msgQ_IO& link, int seconds, int wanted, int* kind) {
        const int64_t before = clock.nowUs();
        *kind = waitConsoleMsg(link, seconds, wanted, &level);
        return static_cast<double>(clock.nowUs() - before) / 1e6;
    }

    tempDir dir;
    fakeClock clock;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
};

TEST_F(consoleWait, waitsAreClampedToTwentySecondsAndNegativeOnesToOne) {
    msgQ_IO link("Console to Host", ".", 'h', 50000, 0, &level, &log);
    msgQ_IO master("Console to Host", ".", 'h', 50000, 1, &level, &log);
    const struct {
        int seconds;
        double atLeast, below;
    } cases[] = {{25, 19.0, 20.5}, {-3, 0.0, 1.5}, {0, 0.0, 0.01}, {2, 1.0, 2.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        int kind = -1;
        const double seconds = waited(link, c.seconds, IPC_REGISTRATION_GRANT, &kind);
        EXPECT_EQ(kind, 0) << "nothing came";
        EXPECT_GE(seconds, c.atLeast);
        EXPECT_LT(seconds, c.below);
    }
}

TEST_F(consoleWait, aGrantOrADenyEndsTheWaitForAGrantAndAPingIsAnswered) {
    msgQ_IO master("Console to Host", ".", 'h', 50000, 1, &level, &log);
    msgQ_IO link("Console to Host", ".", 'h', 50000, 0, &level, &log);
    ASSERT_EQ(master.cfgQueueGetMsg(), IPC_REGISTRATION_REQUEST);
    const int32_t client = master.ipcRxSender();
    int kind = -1;

    master.ipcCopySendMsg(IPC_PING_REQUEST, 0, client);
    // An answered ping counts as no message, which ends a wait for any kind.
    EXPECT_LT(waited(link, 5, 0, &kind), 0.1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(master.cfgQueueGetMsg(), IPC_PING_RESPONSE);

    master.ipcCopySendMsg(IPC_REGISTRATION_DENY, 0, client);
    EXPECT_LT(waited(link, 5, IPC_REGISTRATION_GRANT, &kind), 0.1);
    EXPECT_EQ(kind, IPC_REGISTRATION_DENY);

    master.ipcCopySendMsg(IPC_DATA_MESSAGE, 0, client);
    master.ipcCopySendMsg(IPC_REGISTRATION_GRANT, 0, client);
    EXPECT_LT(waited(link, 5, IPC_REGISTRATION_GRANT, &kind), 0.1);
    EXPECT_EQ(kind, IPC_REGISTRATION_GRANT);
}

}  // namespace
