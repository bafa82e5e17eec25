// Requests on the running exporter's PSD port from senders that are allowed but not gentle,
// read where an operator reads them: the blocks the exciter receives each second, the
// console's status, the error log and the answers a sender gets; and a PSD port that
// cannot be opened. One exporter serves every case: the built qmMn.x, started as the run
// command starts it, streaming to an exciter on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "linkPackets.h"
#include "loopback.h"
#include "osAbstraction/uniqueFd.h"
#include "sandbox.h"
#include "testExciter.h"

namespace {

constexpr uint16_t psdPortNumber = 11000;  // the configuration's default
constexpr uint8_t rccSource = 8;
constexpr uint8_t coreEndpoint = 5;
constexpr uint32_t smxStatusId = 0x02020001;
constexpr uint32_t sisGetStationInfoId = 0x03020001;
constexpr int burstRequests = 20000;
constexpr int watchedSeconds = 10;
// A block is 4096 samples of the card's 44.1 kHz clock: 10 or 11 reach the exciter each
// second while the stream keeps to that clock, however loaded the machine. A second with
// fewer than half of them is a stream that stalled.
constexpr int blocksFloor = 5;
constexpr int answerDeadlineMs = 10000;

int64_t monotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// A counter of the console's status text, by its label; -1 when it is not shown.
int counter(const std::string& status, const std::string& label) {
    const size_t at = status.rfind(label + ":");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + label.size() + 1);
}

std::vector<std::string> entriesContaining(const std::vector<std::string>& entries, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& e : entries) {
        if (e.find(part) != std::string::npos) found.push_back(e);
    }
    return found;
}

void sendTo(const uniqueFd& from, uint16_t port, const std::vector<uint8_t>& bytes) {
    const sockaddr_in to = loopbackAddress(port);
    sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<uint8_t> rccRequest(uint32_t clMsg) {
    return wirePacket({rccSource, coreEndpoint, 0, clMsg}, std::vector<uint8_t>(16, 0x5A));
}

// The exciter on loopback as the run command configures it; it notes when each block's
// timing message arrives.
class blockArrivals {
public:
    blockArrivals() : exciter_(testExciter::udp("127.0.0.1", 9000)) {
        if (!exciter_) return;
        exciter_->onArrival([this](const exciterPacket& p) {
            if (!p.wellFormed || p.clMsg != exciterTimingMsg) return;
            std::lock_guard<std::mutex> hold(lock_);
            arrivalsUs_.push_back(p.kernelArrivalUs != 0 ? p.kernelArrivalUs : p.arrivalUs);
        });
    }
    bool ready() const { return exciter_ != nullptr; }
    size_t blocks() {
        std::lock_guard<std::mutex> hold(lock_);
        return arrivalsUs_.size();
    }
    bool blockArrivedAfter(int64_t us) {
        std::lock_guard<std::mutex> hold(lock_);
        return !arrivalsUs_.empty() && arrivalsUs_.back() > us;
    }
    // The blocks that arrived in each second from the time on.
    std::vector<int> perSecond(int64_t fromUs, int seconds) {
        std::vector<int> counts(static_cast<size_t>(seconds), 0);
        std::lock_guard<std::mutex> hold(lock_);
        for (const int64_t at : arrivalsUs_) {
            if (at < fromUs) continue;
            const int64_t second = (at - fromUs) / 1000000;
            if (second < seconds) ++counts[static_cast<size_t>(second)];
        }
        return counts;
    }

private:
    std::unique_ptr<testExciter> exciter_;
    std::mutex lock_;
    std::vector<int64_t> arrivalsUs_;
};

// The console's FIFOs are opened once the exporter has made them.
struct streamingUnit {
    streamingUnit() : run("", QM_EXPORTER_PROGRAM) {
        run.start({"-fg", "-i"});
        if (!run.inLoop()) return;
        console = std::make_unique<consoleLine>();
        console->ask("stdout");
    }
    blockArrivals exciter;
    exporterRun run;
    std::unique_ptr<consoleLine> console;
};

class psdBursts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!inSandbox()) return;
        unit_ = new streamingUnit;
    }
    static void TearDownTestSuite() {
        delete unit_;
        unit_ = nullptr;
    }

    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        ASSERT_TRUE(unit_->exciter.ready());
        ASSERT_TRUE(unit_->console && unit_->console->open_()) << unit_->run.err();
        ASSERT_TRUE(waitFor([] { return udpPortTaken(psdPortNumber); }, startDeadlineMs));
        ASSERT_TRUE(waitFor([] { return unit_->exciter.blocks() >= 20; }, 3 * startDeadlineMs)) << "the stream flows";
    }

    exporterRun& run() { return unit_->run; }
    consoleLine& console() { return *unit_->console; }
    std::vector<std::string> errorLog() { return errorLogEntries(unit_->run.err()); }

    static streamingUnit* unit_;
};

streamingUnit* psdBursts::unit_ = nullptr;

TEST_F(psdBursts, aBurstOfRccRequestsNeitherStallsTheExciterNorFloodsTheLog) {
    const uniqueFd sender = udpPeer();
    for (int i = 0; i < burstRequests; ++i) sendTo(sender, psdPortNumber, rccRequest(smxStatusId));
    const int64_t sentUs = monotonicUs();
    const int64_t watchedUs = int64_t{watchedSeconds} * 1000000;
    ASSERT_TRUE(waitFor([&] { return unit_->exciter.blockArrivedAfter(sentUs + watchedUs); }, 4 * watchedSeconds * 1000))
        << "the stream went on";

    const std::vector<int> blocks = unit_->exciter.perSecond(sentUs, watchedSeconds);
    std::printf("blocks the exciter received in each second after %d RCC requests:", burstRequests);
    for (const int n : blocks) std::printf(" %d", n);
    std::printf("\n");
    for (size_t second = 0; second < blocks.size(); ++second) {
        EXPECT_GE(blocks[second], blocksFloor) << "second " << second << " after the burst";
    }

    // The console's reply carries whatever the exporter printed since the last command.
    const std::string console = unit_->console->ask("status");
    EXPECT_GT(counter(console, "RCC/EAS Requests Refused"), 0) << console;
    EXPECT_EQ(counter(console, "RCC/EAS Answers Dropped"), 0) << "each answer found its request's sender\n" << console;
    EXPECT_EQ(console.find("msg Queue is full"), std::string::npos) << "the core's queues never overflow";
    // Refused requests are one episode, not a line per request.
    const std::vector<std::string> rccLines = entriesContaining(errorLog(), "RCC");
    EXPECT_LE(rccLines.size(), 2u) << testing::PrintToString(rccLines);
}

// One sender leaves thirty requests unread; another's request of another message id gets
// its own answer, not one of theirs.
TEST_F(psdBursts, eachAnswerGoesToTheSenderOfItsRequest) {
    const uniqueFd impatient = udpPeer();
    const uniqueFd asker = udpPeer();
    for (int i = 0; i < 30; ++i) sendTo(impatient, psdPortNumber, rccRequest(smxStatusId));
    sendTo(asker, psdPortNumber, rccRequest(sisGetStationInfoId));
    ASSERT_TRUE(waitReadable(asker.get(), answerDeadlineMs)) << "no answer";
    std::vector<receivedLinkPacket> answers;
    uint8_t buffer[65536];
    for (ssize_t n; (n = recv(asker.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        linkPacketReader().feed(buffer, static_cast<size_t>(n), &answers);
    }
    ASSERT_FALSE(answers.empty());
    for (const receivedLinkPacket& a : answers) {
        EXPECT_EQ(a.fields.clMsg, sisGetStationInfoId) << std::hex << a.fields.clMsg;
        EXPECT_EQ(a.fields.dst, rccSource);
    }
}

// A port another socket holds: one episode in the error log while it is retried, ended with
// the count once the port opens.
TEST_F(psdBursts, aPortThatCannotBeOpenedIsOneEpisode) {
    // The client's process is forked first, so that it holds no copy of the port.
    configClient client;
    ASSERT_TRUE(client.ready());
    const uint16_t port = freeUdpPort();
    uniqueFd holder(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in any = loopbackAddress(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    console().ask("tx 9 1");  // the data link manager traces each opening of the port
    ASSERT_TRUE(client.set("MPS_PSD_PORT", std::to_string(port)));
    const std::string opening = "Opening PSD port on port " + std::to_string(port);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(contains(console().readUntil(opening, answerDeadlineMs), opening)) << "attempt " << attempt;
    }
    holder = uniqueFd();
    const std::string episode = "PSD port closed: ";
    ASSERT_TRUE(waitFor([&] { return entriesStartingWith(errorLog(), episode).size() >= 2; }, answerDeadlineMs))
        << run().err();
    console().ask("tx 9 0");

    const std::vector<std::string> lines = entriesStartingWith(errorLog(), episode);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], episode + "port " + std::to_string(port) +
                            " cannot be opened (Address already in use), retried every 2 s");
    const std::string ended = episode + "port " + std::to_string(port) + " open after ";
    ASSERT_EQ(lines[1].rfind(ended, 0), 0u) << lines[1];
    EXPECT_GE(std::atoi(lines[1].c_str() + ended.size()), 3) << "each attempt counted, none reported";
    EXPECT_TRUE(entriesContaining(errorLog(), "PSD socket").empty()) << run().err();
}

}  // namespace
