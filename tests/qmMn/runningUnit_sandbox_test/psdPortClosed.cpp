// A PSD port that another socket holds, on the running unit: one episode in the error log
// while it is retried, ended with the count once the port opens.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "loopback.h"
#include "runningUnit.h"
#include "sandbox.h"

namespace {

constexpr int openingDeadlineMs = unitDeadlineMs;

// The port's episode, with the data link manager tracing each opening of the port.
void heldPortIsOneEpisode(configClient& client) {
    runningUnit& u = unit();
    consoleLine& console = *u.console;
    const auto errorLog = [&] { return errorLogEntries(u.run.err()); };
    const uint16_t port = freeUdpPort();
    uniqueFd holder(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in any = loopbackAddress(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_TRUE(client.set("MPS_PSD_PORT", std::to_string(port)));
    const std::string opening = "Opening PSD port on port " + std::to_string(port);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(contains(console.readUntil(opening, openingDeadlineMs), opening)) << "attempt " << attempt;
    }
    holder = uniqueFd();
    const std::string episode = "PSD port closed: ";
    ASSERT_TRUE(waitFor([&] { return entriesStartingWith(errorLog(), episode).size() >= 2; }, openingDeadlineMs))
        << u.run.err();

    const std::vector<std::string> lines = entriesStartingWith(errorLog(), episode);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], episode + "port " + std::to_string(port) +
                            " cannot be opened (Address already in use), retried every 2 s");
    const std::string ended = episode + "port " + std::to_string(port) + " open after ";
    ASSERT_EQ(lines[1].rfind(ended, 0), 0u) << lines[1];
    EXPECT_GE(std::atoi(lines[1].c_str() + ended.size()), 3) << "each attempt counted, none reported";
    EXPECT_TRUE(entriesNaming(errorLog(), {"PSD socket"}).empty()) << u.run.err();
}

TEST(psdPortClosed, aPortThatCannotBeOpenedIsOneEpisode) {
    QM_REQUIRE_SANDBOX();
    // The client's process is forked first, so that it holds no copy of the port.
    configClient client;
    ASSERT_TRUE(client.ready());
    unit().console->ask("tx 9 1");
    heldPortIsOneEpisode(client);
    // The trace and the port as the other checks find them, whatever the episode showed.
    unit().console->ask("tx 9 0");
    ASSERT_TRUE(client.set("MPS_PSD_PORT", std::to_string(psdPortNumber)));
    EXPECT_TRUE(waitFor([] { return udpPortTaken(psdPortNumber); }, openingDeadlineMs));
}

}  // namespace
