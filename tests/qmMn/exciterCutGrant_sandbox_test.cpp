// The built qmMn.x, started as the run command starts it with a TCP exciter: an exciter
// that sends the first bytes of a packet and closes leaves nothing behind it, and the
// test exciter started after it is granted on its first connection and streams.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "exporterRig.h"
#include "loopback.h"
#include "rawExciter.h"
#include "sandbox.h"
#include "testExciter.h"

namespace {

constexpr uint16_t exciterPort = 9000;
constexpr int streamDeadlineMs = 20000;
constexpr uint64_t blocksWanted = 20;

TEST(exciterCutGrant, theExciterAfterOneThatCutAPacketShortIsGrantedOnItsFirstConnection) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("", QM_EXPORTER_PROGRAM);
    std::ofstream(runDir + "/qmPrimeConfig.cfg")
        << "Excter_Prtcl: 1\nExctr_IP_Addr: 127.0.0.1\nEXCITER_PORT: " << exciterPort << "\n";
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();

    const size_t aflHeader = 10, headers = 26;
    const struct {
        const char* name;
        std::vector<uint8_t> sent;
    } cuts[] = {
        {"half a grant", cutShort(exciterLinkPacket({1, 0, 0, 0}), aflHeader)},
        {"the headers of a packet of 65535 payload bytes",
         cutShort(exciterLinkPacket(std::vector<uint8_t>(65535)), headers)},
    };
    for (const auto& c : cuts) {
        uniqueFd listener = tcpListener(8, exciterPort);
        ASSERT_TRUE(listener.valid()) << c.name;
        // An opening may time out before the exporter has a packet to carry its request:
        // the first connection that brings one is cut.
        uniqueFd cut;
        ASSERT_TRUE(waitFor(
            [&] {
                cut = acceptLinkRequest(listener.get(), 1000);
                return cut.valid();
            },
            streamDeadlineMs))
            << c.name << "\n" << run.err();
        ASSERT_EQ(send(cut.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        cut.reset();
        listener.reset();

        std::unique_ptr<testExciter> exciter = testExciter::tcp(exciterAnswer::grant, "", "127.0.0.1", exciterPort);
        ASSERT_TRUE(exciter) << c.name;
        EXPECT_TRUE(waitFor([&] { return exciter->counts().timing >= blocksWanted; }, streamDeadlineMs))
            << c.name << ": " << exciter->counts().timing << " blocks\n" << run.err();
        EXPECT_EQ(exciter->linkRequests().size(), 1u) << c.name;
        EXPECT_EQ(exciter->connections(), 1) << c.name;
        EXPECT_EQ(exciter->counts().crcFailures, 0u) << c.name;
    }
}

}  // namespace
