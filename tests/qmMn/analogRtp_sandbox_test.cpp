// The RTP copy of the analog input from a running qmMn, received on loopback at the address
// and port its configuration names: packets of 256 stereo frames with advancing sequence
// numbers and timestamps, carrying the card model's analog tone (not its digital one) at its
// level, sample after sample. A loaded machine may starve qmMn until the card loses a
// capture: qmMn tells each in its error log, and only a loss it told may break the tone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "config/exporterPorts.h"
#include "exporterErrorLog.h"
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
constexpr double analogHz = 1000.0, digitalHz = 400.0;

// The card model's tone of hz, at -20 dBFS as both inputs carry theirs, t samples in.
double toneAt(double hz, double t) { return 3276.8 * std::sin(2.0 * M_PI * hz * t / 44100.0); }

// The tone of the stream's samples from a window's start, in windows of 50 ms: each whole
// window (the tone at its level throughout) goes on with the phase of the whole window before
// it, unless something broke between them. The first second is passed over: it may still
// carry the silence before capture.
class toneWindows {
public:
    static constexpr size_t window = 2205;
    static constexpr size_t passedOver = 44100;

    // Takes the samples that arrived since the last call; judges each window they complete.
    void take(const std::vector<float>& stream) {
        for (; passedOver + (judged_ + 1) * window <= stream.size(); ++judged_) {
            const size_t from = passedOver + judged_ * window;
            const std::vector<float> samples(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                             stream.begin() + static_cast<std::ptrdiff_t>(from + window));
            if (anchored_ && isWhole(fit(samples, static_cast<double>(from) - delay_, 0.5))) {
                ++whole_;
                continue;
            }
            breaks_ += anchored_;
            // Where the tone stands in this window, searched over ten of its periods.
            const qualityDelayFit found = fit(samples, static_cast<double>(from), 441.0);
            anchored_ = isWhole(found);
            if (!anchored_) continue;
            delay_ = found.delay;
            ++whole_;
        }
    }
    size_t whole() const { return whole_; }
    // Windows that broke the tone: not whole, or the tone's phase stepped at their start.
    size_t breaks() const { return breaks_; }

private:
    static qualityDelayFit fit(const std::vector<float>& samples, double startsAt, double searched) {
        return qualityFitDelay(samples, 0, 1.0, [=](double t) { return toneAt(analogHz, t + startsAt); }, searched);
    }
    static bool isWhole(const qualityDelayFit& f) { return f.snrDb > 50.0 && std::fabs(f.gain - 1.0) < 0.02; }

    size_t judged_ = 0, whole_ = 0, breaks_ = 0;
    bool anchored_ = false;
    double delay_ = 0.0;  // the stream's sample n is the tone's at n - delay_
};

TEST(analogRtp, theAnalogInputArrivesOnLoopbackWithAdvancingSequenceAndTimestamps) {
    QM_REQUIRE_SANDBOX();
    uniqueFd receiver(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Ten seconds of the stream, beyond the system's limit for a buffer asked for: a test
    // kept from running for seconds loses no packet.
    const int bufferBytes = 4 << 20;
    ASSERT_EQ(setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes), 0);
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

    // Packets until a second of whole tone has come (its windows told apart by a loss
    // qmMn told), or a minute of the stream.
    constexpr size_t wholeWanted = 20, mostPackets = 60 * 44100 / frames;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<float> left;
    size_t unequal = 0;
    toneWindows tone;
    waitFor(
        [&] {
            std::vector<uint8_t> packet(packetBytes + 1);
            for (ssize_t n; (n = recv(receiver.get(), packet.data(), packet.size(), MSG_DONTWAIT)) > 0;) {
                for (size_t f = 0; n == static_cast<ssize_t>(packetBytes) && f < frames; ++f) {
                    const uint8_t* frame = &packet[headerBytes + 4 * f];
                    const auto l = static_cast<int16_t>(loadBe16(frame));
                    unequal += l != static_cast<int16_t>(loadBe16(frame + 2));
                    left.push_back(l);
                }
                packets.emplace_back(packet.begin(), packet.begin() + n);
            }
            tone.take(left);
            return tone.whole() >= wholeWanted || packets.size() >= mostPackets;
        },
        startDeadlineMs + 120000);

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
    EXPECT_EQ(unequal, 0u) << "the tone on both channels";

    const size_t told = entriesNaming(errorLogEntries(run.err()), {"Sample loss on analog capture stream"}).size();
    std::printf("%zu packets: %zu windows of whole tone, %zu breaks; %zu analog capture losses told\n",
                packets.size(), tone.whole(), tone.breaks(), told);
    ASSERT_GE(tone.whole(), wholeWanted) << "the analog tone at its level";
    EXPECT_TRUE(tone.breaks() == 0 || told > 0) << tone.breaks() << " breaks of the tone, no capture loss told\n"
                                                << run.err();
    // The last second is the analog input, not the digital one.
    const std::vector<float> last(left.end() - 44100, left.end());
    const auto digital = [](double t) { return toneAt(digitalHz, t); };
    EXPECT_LT(qualityFitDelay(last, 0, 1.0, digital, 441.0).snrDb, 10.0) << "the digital input, not the analog one";
}

}  // namespace
