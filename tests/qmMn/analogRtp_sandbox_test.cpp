// The RTP copy of the analog input from a running qmMn, received on loopback at the address
// and port its configuration names: packets of 256 stereo frames with advancing sequence
// numbers and timestamps, carrying the card model's analog tone (not its digital one).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

#include "config/exporterPorts.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/uniqueFd.h"
#include "qualityMeasures.h"
#include "sandbox.h"

namespace {

constexpr uint16_t rtpPort = 5004;
static_assert(rtpPort != exporterPorts::rtpReceive, "qmMn itself receives on its own RTP port");
constexpr size_t packetBytes = 1036, headerBytes = 12, frames = 256;
constexpr double analogHz = 1000.0, analogDbfs = -20.0, digitalHz = 400.0;


TEST(analogRtp, theAnalogInputArrivesOnLoopbackWithAdvancingSequenceAndTimestamps) {
    QM_REQUIRE_SANDBOX();
    uniqueFd receiver(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int bufferBytes = 4 << 20;
    setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    const timeval waitLimit{0, 100000};
    setsockopt(receiver.get(), SOL_SOCKET, SO_RCVTIMEO, &waitLimit, sizeof waitLimit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(rtpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    quietExciter exciter;
    exporterRun run("analog.source = tone 1000 -20\ndigital.source = tone 400 -20\n");
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app)
        << "ANALOG_RTP_TX_IP: 127.0.0.1\nANALOG_RTP_TX_PORT: " << rtpPort << "\n";
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();

    // Three seconds of packets: the first ones may still carry the silence before capture.
    constexpr size_t wanted = 3 * 44100 / frames;
    std::vector<std::vector<uint8_t>> packets;
    waitFor(
        [&] {
            std::vector<uint8_t> packet(packetBytes + 1);
            const ssize_t n = recv(receiver.get(), packet.data(), packet.size(), 0);
            if (n > 0) {
                packet.resize(static_cast<size_t>(n));
                packets.push_back(std::move(packet));
            }
            return packets.size() >= wanted;
        },
        startDeadlineMs + 10000);
    ASSERT_GE(packets.size(), wanted);

    // The first packet after the destination was set carries the marker, sequence 0 and
    // timestamp 0; then sequence + 1 and timestamp + 256 a packet.
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<uint8_t>& p = packets[i];
        ASSERT_EQ(p.size(), packetBytes) << "packet " << i;
        EXPECT_EQ(p[0], 0x80) << "packet " << i;
        EXPECT_EQ(p[1], i == 0 ? 0x8A : 0x0A) << "packet " << i;
        EXPECT_EQ(loadBe16(&p[2]), static_cast<uint16_t>(i)) << "packet " << i;
        EXPECT_EQ(loadBe32(&p[4]), static_cast<uint32_t>(i * frames)) << "packet " << i;
    }

    // The last second, as one stream: the analog tone at its level on both channels.
    std::vector<float> left;
    size_t unequal = 0;
    for (size_t i = packets.size() - 44100 / frames; i < packets.size(); ++i) {
        for (size_t f = 0; f < frames; ++f) {
            const uint8_t* frame = &packets[i][headerBytes + 4 * f];
            const auto l = static_cast<int16_t>(loadBe16(frame));
            const auto r = static_cast<int16_t>(loadBe16(frame + 2));
            unequal += l != r;
            left.push_back(l);
        }
    }
    EXPECT_EQ(unequal, 0u);
    const double amplitude = 32768.0 * std::pow(10.0, analogDbfs / 20.0);
    auto tone = [&](double hz) {
        return [=](double t) { return amplitude * std::sin(2.0 * M_PI * hz * t / 44100.0); };
    };
    // Ten periods of 1 kHz are 441 samples: a whole-sample delay below that fits any phase.
    const qualityDelayFit analog = qualityFitDelay(left, 0, 1.0, tone(analogHz), 441.0);
    EXPECT_GT(analog.snrDb, 50.0);
    EXPECT_NEAR(analog.gain, 1.0, 0.02);
    const qualityDelayFit digital = qualityFitDelay(left, 0, 1.0, tone(digitalHz), 441.0);
    EXPECT_LT(digital.snrDb, 10.0) << "the digital input, not the analog one";
}

}  // namespace
