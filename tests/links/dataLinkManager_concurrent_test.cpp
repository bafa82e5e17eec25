// The data link manager: pool and queues, the refresh from the configuration in
// simulated time with the faults it sets, the status text, and the link threads.
#include "links/dataLinkManager.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "configuredExporter.h"
#include "fakeClock.h"
#include "hdpLib/hdpPacket.h"
#include "osAbstraction/byteOrder.h"
#include "recorders.h"
#include "refusingThreadStarter.h"

namespace {

// The set counts distinct pointers, so 100 entries mean that no packet was handed out twice. An
// empty pool answers with null at once instead of waiting.
TEST(dataLinkManager, poolHandsOutHundredPacketsAndTakesThemBack) {
    dataLinkManager dlm;
    dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr, false);
    std::set<hdpPacket*> taken;
    for (int i = 0; i < dlmPoolPackets; ++i) {
        hdpPacket* p = dlm.getFreeHdpPacket(true);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->capacity(), dlmPacketBytes);
        taken.insert(p);
    }
    EXPECT_EQ(taken.size(), 100u);
    EXPECT_EQ(dlm.getFreeHdpPacket(true), nullptr);
    hdpPacket* back = *taken.begin();
    // One received byte leaves the packet in the middle of a reception. Returning it has to put
    // the receive state back to idle, or the next user would go on with a stranger's half packet.
    uint8_t* where = nullptr;
    int32_t want = 0;
    back->reqHdpData(&where, &want);
    *where = 'A';
    back->newHdpData(1);
    dlm.returnHdpPacket(back, true);
    EXPECT_EQ(back->rxState(), hdpPacket::rxIdle);
    // It is the only free packet, so it must be the one that comes out, and the pool is empty
    // again after it.
    EXPECT_EQ(dlm.getFreeHdpPacket(true), back);
    EXPECT_EQ(dlm.getFreeHdpPacket(true), nullptr);
}

// Each queue is filled to its last slot and then offered one packet more. The null offered first
// must take no slot, or the last of the expected puts would fail.
TEST(dataLinkManager, fullQueuesRefuseAndChangeNothing) {
    dataLinkManager dlm;
    dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr, false);
    struct queueCase {
        const char* name;
        int32_t (dataLinkManager::*queue)(hdpPacket*);
        uint32_t slots;
    };
    const queueCase cases[] = {{"e2x", &dataLinkManager::queueE2xPacket, 256},
                               {"importerData", &dataLinkManager::queueImporterData, 8},
                               {"admin", &dataLinkManager::queueAdminCoreResponse, 8},
                               {"eas", &dataLinkManager::queueEasResponse, 8},
                               {"rcc", &dataLinkManager::queueRccResponse, 8}};
    // A deque never moves its elements when it grows at the end, so the addresses put into the
    // queues stay valid. 257 is one more than the largest queue holds.
    std::deque<hdpPacket> packets;
    for (int i = 0; i < 257; ++i) packets.emplace_back(64);
    for (const queueCase& c : cases) {
        EXPECT_EQ((dlm.*c.queue)(nullptr), -1) << c.name;
        for (uint32_t i = 0; i < c.slots; ++i) ASSERT_EQ((dlm.*c.queue)(&packets[i]), 0) << c.name;
        EXPECT_EQ((dlm.*c.queue)(&packets[c.slots]), -1) << c.name;
    }
    // Taking packet 0 frees one slot, which packet 256 then takes. Getting 1 to 255 and then 256
    // shows that the order holds past the end of the slots and that the earlier refused put left
    // nothing behind.
    hdpPacketQueue& e2x = *dlm.e2xQueue();
    EXPECT_EQ(e2x.count(true), 256u);
    EXPECT_EQ(e2x.get(true), &packets[0]);
    EXPECT_EQ(dlm.queueE2xPacket(&packets[256]), 0);
    for (uint32_t i = 1; i < 256; ++i) ASSERT_EQ(e2x.get(true), &packets[i]);
    EXPECT_EQ(e2x.get(true), &packets[256]);
    EXPECT_TRUE(e2x.isEmpty(true));
}

// A manager bound to the exporter's configuration and fault table, in simulated time.
class dlmRefreshTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(exporter.ready);
        dlm.initDataLinkManager({&cfg}, nullptr, nullptr, &faults, &level, false);
    }
    bool active(int32_t item) const { return faults.faultItemLevel(item) != 0; }
    // The refresh is called by hand after moving the clock, so a test decides exactly how much
    // time each call sees. The steps of 1000001 us used below are one microsecond over a second,
    // enough for the one-second part to run.
    void step(int64_t us) {
        clock.advanceUs(us);
        dlm.updateDlmConfig();
    }

    // Members are built in this order and destroyed in reverse: the clock is in place before
    // anything reads the time, the references bind to an exporter that already exists, and the
    // manager goes before the configuration and faults it points to.
    fakeClock clock{1000000000};
    configuredExporter exporter;
    traceLevel& level = exporter.level;
    videvi_config& cfg = exporter.cfg;
    exporterFaults& faults = exporter.faults;
    dataLinkManager dlm;
};

// Two periods run side by side. At 100000 us neither is due; at 250001 us the quarter-second step
// runs again, but not the one-second step, which follows at 1000001 us after the first call.
TEST_F(dlmRefreshTest, firstCallRunsBothStepsAndACallSoonAfterNeither) {
    dlm.updateDlmConfig();
    EXPECT_EQ(dlm.quarterRefreshCount(), 1u);
    EXPECT_EQ(dlm.refreshCount(), 1u);
    step(100000);
    EXPECT_EQ(dlm.quarterRefreshCount(), 1u);
    EXPECT_EQ(dlm.refreshCount(), 1u);
    step(150001);
    EXPECT_EQ(dlm.quarterRefreshCount(), 2u);
    EXPECT_EQ(dlm.refreshCount(), 1u);
    step(750000);
    EXPECT_EQ(dlm.refreshCount(), 2u);

    // These getters give what the refresh took over from the configuration, so they are read only
    // after it has run.
    const e2xSettings e2x = dlm.configuredE2xSettings();
    EXPECT_EQ(e2x.port, 9000u);
    EXPECT_EQ(e2x.address[0], 10);
    EXPECT_EQ(e2x.address[3], 100);
    const networkSettings net = dlm.configuredNetworkSettings();
    EXPECT_STREQ(net.interfaces[1].name, "eth1");
    EXPECT_EQ(net.interfaces[1].address[0], 192);
    EXPECT_EQ(net.dnsServer[3], 254);
    EXPECT_EQ(net.forwardingOff, 0);
}

// No link thread runs here, so the socket is never opened. After 15 steps, 15.000015 s, fault 36
// is still off; the sixteenth step turns it on.
TEST_F(dlmRefreshTest, importerSocketFaultTurnsActiveSixteenSecondsAfterItWasLastOpen) {
    dlm.updateDlmConfig();
    for (int s = 1; s < 16; ++s) {
        step(1000001);
        ASSERT_FALSE(active(36)) << s;
    }
    step(1000001);
    EXPECT_TRUE(active(36));
}

// Each one-second step judges only the packets counted since the step before. With the link up,
// one packet clears fault 8 for a single step; with the link down, a counted packet does not clear
// it.
TEST_F(dlmRefreshTest, sendFaultNeedsAPacketSentInTheLastSecondEvenWithTheLinkUp) {
    dlm.setE2xLinkOk(true);
    dlm.updateDlmConfig();
    EXPECT_TRUE(active(8));
    dlm.countE2xPacketSent();
    step(1000001);
    EXPECT_FALSE(active(8));
    step(1000001);
    EXPECT_TRUE(active(8));
    dlm.setE2xLinkOk(false);
    dlm.countE2xPacketSent();
    step(1000001);
    EXPECT_TRUE(active(8));
}

TEST_F(dlmRefreshTest, psdDiscardFaultFollowsTheInterval) {
    // Item 82 is the interval in seconds, here 3. The refresh that sees the discard and the three
    // after it show the fault; the fourth after it clears it.
    ASSERT_EQ(cfg.setIntValue(82, 3), 0);
    dlm.updateDlmConfig();
    EXPECT_FALSE(active(34));
    dlm.countPsdDiscarded();
    step(1000001);
    EXPECT_TRUE(active(34));
    // Active while no more than the interval has passed since the discard.
    for (int s = 0; s < 3; ++s) step(1000001);
    EXPECT_TRUE(active(34));
    step(1000001);
    EXPECT_FALSE(active(34));
}

TEST_F(dlmRefreshTest, psdPortChangeIsTakenWithinASecond) {
    dlm.updateDlmConfig();
    EXPECT_EQ(dlm.psdPortInUse(), 11000u);
    ASSERT_EQ(cfg.setIntValue(83, 11500), 0);
    // The manager was given a pointer to this level, so the assignment turns its trace on from the
    // next refresh.
    level = 1;
    testing::internal::CaptureStdout();
    step(1000001);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("PSD receiv port change detected 11000=>11500\n"), std::string::npos);
    // The new port is taken over even though no socket is open to be bound to it.
    EXPECT_EQ(dlm.psdPortInUse(), 11500u);
    EXPECT_EQ(dlm.psdSocketDescriptor(), -1);
}

// What the routing gives up for a full queue goes back to the pool; a dropped answer is
// counted in the status text, and the answers and the importer's packets are an episode
// each in the error log.
TEST_F(dlmRefreshTest, refusedPacketsGivenUpAreCountedOnceAnEpisode) {
    // The drops are reported through the process-wide log, which is pointed at the fixture's own
    // so that its sink can be read. It is taken back at the end because that log goes away with
    // the fixture.
    setProcessLog(&exporter.log);
    struct dropCase {
        uint32_t outputTo;
        uint32_t msgId;
    };
    // Three answers and two importer packets, mixed: a drop of one kind must neither end nor count
    // in the episode of the other.
    const dropCase cases[] = {{EEXPX_TO_RCC, 0x02020001},
                              {EEXPX_TO_IMPORTER_DATA, 0x02010002},
                              {EEXPX_TO_EAS, 0x03020009},
                              {EEXPX_TO_IMPORTER_ADMIN, 0x01020005},
                              {EEXPX_TO_RCC, 0x02020001}};
    for (const dropCase& c : cases) {
        // A bare CL header: version 0x10, the id big-endian at byte 4 and a length of 0, so no
        // payload follows.
        uint8_t cl[12] = {0x10};
        storeBe32(cl + 4, c.msgId);
        hdpPacket* p = dlm.getFreeHdpPacket(true);
        ASSERT_EQ(dlm.populateFromBufferCl(p, cl, sizeof cl), 0);
        dlm.dropRefused(p, c.outputTo);
    }
    // All packets are free again, so every dropped one went back to the pool.
    EXPECT_EQ(dlm.freePacketQueue()->count(true), static_cast<uint32_t>(dlmPoolPackets));
    char text[1024];
    const std::string status(text, static_cast<size_t>(dlm.dlmStatusReport(text, sizeof text)));
    EXPECT_NE(status.find("  RCC/EAS Answers Dropped:            3\n"), std::string::npos) << status;
    // One microsecond past the quiet period; the refresh made by this step is what reports both
    // episodes as over.
    step(faultEpisode::quietPeriodSeconds * 1000000 + 1);
    std::vector<std::string> drops;
    // rfind from position 0 tests for a line's beginning. Other reports, such as faults the
    // refresh sets, are left out.
    for (const std::string& line : exporter.sink.reports()) {
        if (line.rfind("RCC/EAS ", 0) == 0 || line.rfind("importer packets ", 0) == 0) drops.push_back(line);
    }
    // Only the first drop of an episode is named; the later ones appear in the closing count, 3
    // answers and 2 importer packets.
    EXPECT_EQ(drops, (std::vector<std::string>{"RCC/EAS answers dropped: RCC answer 0x02020001, its queue is full",
                                               "importer packets dropped: data 0x02010002, its queue is full",
                                               "RCC/EAS answers dropped: quiet again after 3 occurrences",
                                               "importer packets dropped: quiet again after 2 occurrences"}));
    setProcessLog(nullptr);
}

TEST_F(dlmRefreshTest, statusTextAndMainsFieldWrites) {
    // One packet moved from the pool to the exciter queue gives the 99 free and 1 buffered in the
    // text.
    hdpPacket* p = dlm.getFreeHdpPacket(true);
    ASSERT_EQ(dlm.queueE2xPacket(p), 0);
    char text[1024];
    const int n = dlm.dlmStatusReport(text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)),
              "Data Link Manager\n"
              "  Free HDP Packets:                   99\n"
              "  Buffered E2X Packets:               1\n"
              "  E2X State:                          E2X_DISCONNECTED\n"
              "  E2X Packets Sent:                   0\n"
              "  PSD Packets Received:               0\n"
              "  PSD Packets Discarded:              0\n"
              "  PSD Packets CRC Errors:             0\n"
              "  PSD Senders Refused:                0\n"
              "  RCC/EAS Requests Refused:           0\n"
              "  RCC/EAS Answers Dropped:            0\n"
              "  Imp Packets Received:               0 link DISCONNECTED\n"
              "  Imp Packets CRC Errors:             0\n");
    char small[30];
    // A short buffer cuts the text and keeps its terminator: 18 characters of the first line and
    // 11 of the second make 29, plus the zero byte. The result is the length written, not the
    // length wanted.
    EXPECT_EQ(dlm.dlmStatusReport(small, sizeof small), 29);
    EXPECT_EQ(std::string(small), "Data Link Manager\n  Free HDP ");

    dlm.setE2xDropCount(3);
    EXPECT_EQ(dlm.e2xDropCount(), 3);
    EXPECT_TRUE(dlm.lpDataFlag());
    dlm.setLpDataFlag(false);
    EXPECT_FALSE(dlm.lpDataFlag());
    // Taking the request also clears it, so one request leads to one reset.
    EXPECT_FALSE(dlm.takeImporterResetRequest());
    dlm.requestImporterReset();
    EXPECT_TRUE(dlm.takeImporterResetRequest());
    EXPECT_FALSE(dlm.takeImporterResetRequest());
}

// Linux lists each thread of the process as a directory under /proc/self/task, with its name in
// comm. Names are limited to 15 characters there, which "networkManagerT" just fills. A thread
// that ends during the walk adds at most an empty name.
std::set<std::string> threadNames() {
    std::set<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(tasks);
    return names;
}

TEST(dataLinkManager, threadsRunUnderTheirNamesAndTerminateJoinsThem) {
    dataLinkManager dlm;
    // The last argument is left out, unlike in the tests above, and the link threads start.
    EXPECT_EQ(dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr), 0);
    std::set<std::string> names;
    // A new thread may not have its name yet when the set-up returns, so the names are polled each
    // millisecond, for about 20 seconds at most.
    for (int i = 0; i < 20000; ++i) {
        names = threadNames();
        if (names.count("dlmImpThread") && names.count("dlmE2xThread") && names.count("dlmPsdThread") &&
            names.count("networkManagerT"))
            break;
        usleep(1000);
    }
    EXPECT_EQ(names.count("dlmImpThread"), 1u);
    EXPECT_EQ(names.count("dlmE2xThread"), 1u);
    EXPECT_EQ(names.count("dlmPsdThread"), 1u);
    EXPECT_EQ(names.count("networkManagerT"), 1u);
    EXPECT_EQ(dlm.terminateDataLinkManager(), 0);
    EXPECT_TRUE(dlm.isDlmTerminating());
    // No polling here: terminating joins the threads, so their names must be gone as soon as it
    // returns.
    names = threadNames();
    EXPECT_EQ(names.count("dlmImpThread"), 0u);
    EXPECT_EQ(names.count("dlmE2xThread"), 0u);
    EXPECT_EQ(names.count("dlmPsdThread"), 0u);
    // After the end the pool gives out nothing, although no packet was taken from it.
    EXPECT_EQ(dlm.getFreeHdpPacket(true), nullptr);
}

// The links work together or not at all: the first thread refused ends the set-up with its
// reason, and the threads started before it end with the manager.
TEST(dataLinkManager, aRefusedThreadEndsTheSetUpWithItsReason) {
    // The names stand in the order the threads are started, so the n-th start refused belongs to
    // links[n - 1]. For n = 3, importer and E2X already run when PSD is refused.
    const char* const links[] = {"importer", "E2X", "PSD", "network"};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(links[n - 1]);
        const capturedOutput printed = captureOutput([&] {
            // Declared before the manager, so the refusal lasts until the manager has been
            // destroyed.
            refusingThreadStarter refuse = refusingThreadStarter::nth(n);
            dataLinkManager dlm;
            EXPECT_EQ(dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr), OSA_THREAD_ERROR);
        });
        EXPECT_NE(printed.out.find(std::string("Could not start the ") + links[n - 1] +
                                   " thread: Resource temporarily unavailable\n"),
                  std::string::npos)
            << printed.out;
        // The inner search finds the first message and the outer one goes on a character later, so
        // a second message anywhere would be found.
        EXPECT_EQ(printed.out.find("Could not start", printed.out.find("Could not start") + 1), std::string::npos)
            << "no later start tried:\n" << printed.out;
        // The manager went out of scope with the lambda and nobody called terminate: its
        // destructor alone has to end the threads already started.
        const std::set<std::string> names = threadNames();
        for (const char* name : {"dlmImpThread", "dlmE2xThread", "dlmPsdThread", "networkManagerT"})
            EXPECT_EQ(names.count(name), 0u) << name;
    }
}

// The exciter link's thread asks for the real-time policy once; refused, it says so once
// and runs on.
TEST(dataLinkManager, e2xThreadAsksForTheRealTimePolicyAndSaysOnceWhenRefused) {
    // Two rounds, one with the policy granted and one with it refused; the request itself must be
    // the same single one in both.
    for (const int refusal : {0, EPERM}) {
        recordingMachine machine;
        machine.setExitStatus("realtime", refusal);
        const capturedOutput printed = captureOutput([&] {
            dataLinkManager dlm;
            EXPECT_EQ(dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr), 0);
            // The thread asks in its own time, so the test waits for the recorded command before
            // terminating. Terminating joins the thread, so a notice it prints is complete before
            // the capture ends.
            for (int i = 0; i < 20000 && machine.commandLines().empty(); ++i) usleep(1000);
            dlm.terminateDataLinkManager();
        });
        EXPECT_EQ(machine.commandLines(), std::vector<std::string>{"realtime 20"}) << refusal;
        // The text always names EPERM, also in the granted round, where the same notice is
        // searched for and must be found zero times.
        const std::string notice = "E2X pacing without the real-time policy (" + std::string(strerror(EPERM)) + ")";
        size_t notices = 0;
        for (size_t at = printed.out.find(notice); at != std::string::npos; at = printed.out.find(notice, at + 1))
            ++notices;
        EXPECT_EQ(notices, refusal ? 1u : 0u) << printed.out;
    }
}

}  // namespace
