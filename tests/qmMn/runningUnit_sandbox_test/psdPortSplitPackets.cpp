// A PSD packet split across datagrams on the running unit: a sender's head of a packet,
// then its next packet whole, whatever its AR and PT bytes: the next packet's title goes on
// air; the head is dropped and reported as incomplete, never completed with the next
// packet's first bytes. A split packet whose rest begins like a packet goes on air whole,
// and so does the packet after a lost rest.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "linkPackets.h"
#include "loopback.h"
#include "runningUnit.h"
#include "sandbox.h"

namespace {

constexpr uint8_t psdSource = 3;
constexpr int32_t psdIntervalItem = 82;
constexpr int psdDeadlineMs = unitDeadlineMs;
const std::string incomplete = "PSD port packets incomplete: ";

// A PSD packet's payload: the port's 12-byte lead, then an ID3 tag holding the title
// (ID3v2.3: its header with a syncsafe size, one TIT2 frame of ISO 8859-1 text).
std::vector<uint8_t> titlePayload(const std::string& title) {
    const uint32_t frameBytes = 1 + static_cast<uint32_t>(title.size());
    const uint32_t tagBytes = 10 + frameBytes;  // below 128: its syncsafe form is itself
    std::vector<uint8_t> payload(12, 0);
    const std::vector<uint8_t> tagHeader = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<uint8_t>(tagBytes)};
    const std::vector<uint8_t> frameId = {'T', 'I', 'T', '2'};
    payload.insert(payload.end(), tagHeader.begin(), tagHeader.end());
    payload.insert(payload.end(), frameId.begin(), frameId.end());
    uint8_t frameSize[4];
    storeBe32(frameSize, frameBytes);
    payload.insert(payload.end(), frameSize, frameSize + sizeof frameSize);
    payload.insert(payload.end(), {0, 0, 0});  // frame flags, text encoding
    payload.insert(payload.end(), title.begin(), title.end());
    return payload;
}

// Whether an episode of the kind is open in the error log: begun and not yet quiet again.
bool episodeOpen(const std::vector<std::string>& entries, const std::string& kind) {
    const size_t lines = entriesStartingWith(entries, kind).size();
    return lines != 2 * entriesStartingWith(entries, kind + "quiet again").size();
}

// The line that reports the sender's waiting head dropped for its next packet.
std::string cutShortLine(const uniqueFd& sender) {
    return incomplete + "packet from 127.0.0.1:" + std::to_string(boundPort(sender.get())) +
           " cut short by its sender's next packet";
}

// The port's PSD interval at one second while a test runs, once the unit's once-a-second
// refresh has read it: by the time two seconds of its stream have reached the exciter.
class fastPsd {
public:
    explicit fastPsd(runningUnit& u) {
        if (!client_.ready()) return;
        interval_ = client_.item(psdIntervalItem);
        ready_ = client_.set("MPS_PSD_INTERVAL", "1");
        const size_t blocks = u.exciter.blocks();
        ready_ = ready_ && waitFor([&] { return u.exciter.blocks() >= blocks + 22; }, startDeadlineMs);
    }
    ~fastPsd() {
        if (interval_ > 0) client_.set("MPS_PSD_INTERVAL", std::to_string(interval_));
    }
    bool ready() const { return ready_; }

private:
    configClient client_;
    int32_t interval_ = 0;
    bool ready_ = false;
};

// The head claims 63 payload bytes, so that joined to the next packet it would carry that
// packet's headers, its lead, its tag up to the title and the title's first 4 letters.
// The next packets carry no CRC, or another PT byte, neither of which the port checks:
// each is a packet by its own lengths whatever those bytes are.
TEST(psdPortSplitPackets, aSendersNextPacketIsNeverTheRestOfItsHead) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const fastPsd psdEverySecond(u);
    ASSERT_TRUE(psdEverySecond.ready());
    const auto errorLog = [&] { return errorLogEntries(u.run.err()); };
    // An episode the earlier checks left open would take this head without a line.
    ASSERT_TRUE(waitFor([&] { return !episodeOpen(errorLog(), incomplete); }, startDeadlineMs));

    std::vector<uint8_t> head = wirePacket({psdSource, 3, 0, 0x7777}, std::vector<uint8_t>(63, 0x55));
    head[8] = static_cast<uint8_t>(head[8] & ~hdpArCrcBit);  // any two bytes would complete it
    head.resize(hdpAflSize + hdpTalSize + hdpClSize);
    const struct {
        const char* title;
        uint8_t ar, pt;
    } cases[] = {{"AFTERSTALE05", 0x90, hdpPtValue}, {"QQODDAR10", 0x00, hdpPtValue}, {"QQODDPT10", hdpArPlain, 0x00}};
    const uniqueFd sender = udpPeer();
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string title = c.title;
        std::vector<uint8_t> next = wirePacket({psdSource, 3, 0, 0x7777}, titlePayload(title));
        // Its CRC, filled for AR 0x90 and PT 0x69, is checked only where AR keeps 0x90.
        next[8] = c.ar;
        next[9] = c.pt;
        const std::string before = u.console->ask("status");
        ASSERT_TRUE(sendDatagram(sender, port, head));
        ASSERT_TRUE(sendDatagram(sender, port, next));
        EXPECT_TRUE(waitFor([&] { return u.exciter.heardPsd(title); }, psdDeadlineMs))
            << (u.exciter.heardPsd(title.substr(0, 4)) ? "the head went on air, ending in the title's first letters"
                                                       : "nothing of the title on air");
        EXPECT_EQ(counterGrowth(before, u.console->ask("status"), "PSD Packets Received"), 1);
    }
    // One episode: its first line names the head, the rest are counted when it ends.
    EXPECT_TRUE(waitFor([&] { return !entriesStartingWith(errorLog(), cutShortLine(sender)).empty(); }, psdDeadlineMs))
        << u.run.err();
}

// A sender that splits each packet after its AFL header, one of whose rests is lost: the
// next packet's AFL header, joined to the waiting head, would fill just the TAL header and
// its options, but with 'A' where the TAL version goes it is no rest. The next title goes
// on air whole and the head is reported as cut short.
TEST(psdPortSplitPackets, thePacketAfterALostRestGoesOnAir) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const fastPsd psdEverySecond(u);
    ASSERT_TRUE(psdEverySecond.ready());
    const auto errorLog = [&] { return errorLogEntries(u.run.err()); };
    ASSERT_TRUE(waitFor([&] { return !episodeOpen(errorLog(), incomplete); }, startDeadlineMs));

    const std::string title = "AFTERLOST42";
    const std::vector<uint8_t> lost = wirePacket({psdSource, 3, 0, 0x7777}, titlePayload("RESTLOST"));
    const std::vector<uint8_t> next = wirePacket({psdSource, 3, 0, 0x7777}, titlePayload(title));
    const auto afterAfl = [](const std::vector<uint8_t>& p) { return p.begin() + hdpAflSize; };
    const std::string before = u.console->ask("status");
    const uniqueFd sender = udpPeer();
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    ASSERT_TRUE(sendDatagram(sender, port, std::vector<uint8_t>(lost.begin(), afterAfl(lost))));
    ASSERT_TRUE(sendDatagram(sender, port, std::vector<uint8_t>(next.begin(), afterAfl(next))));
    ASSERT_TRUE(sendDatagram(sender, port, std::vector<uint8_t>(afterAfl(next), next.end())));
    EXPECT_TRUE(waitFor([&] { return u.exciter.heardPsd(title); }, psdDeadlineMs)) << u.run.err();
    EXPECT_EQ(counterGrowth(before, u.console->ask("status"), "PSD Packets Received"), 1);
    EXPECT_TRUE(waitFor([&] { return !entriesStartingWith(errorLog(), cutShortLine(sender)).empty(); }, psdDeadlineMs))
        << u.run.err();
}

// A PSD split before its payload whose lead reads as a packet's AFL and TAL headers: the
// rest is what the head still wants, not a packet by its own lengths, and goes on air.
TEST(psdPortSplitPackets, aRestThatBeginsLikeAPacketGoesOnAir) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const fastPsd psdEverySecond(u);
    ASSERT_TRUE(psdEverySecond.ready());
    const std::string title = "LOOKALIKE7";
    std::vector<uint8_t> payload = titlePayload(title);
    const std::vector<uint8_t> lookalike = {0x41, 0x46, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x10, 0x69, 0x00, 0x00};
    std::copy(lookalike.begin(), lookalike.end(), payload.begin());  // the lead the port replaces
    const std::vector<uint8_t> frame = wirePacket({psdSource, 3, 0, 0x7777}, payload);
    const auto atPayload = frame.begin() + hdpAflSize + hdpTalSize + hdpClSize;
    const std::string before = u.console->ask("status");
    const uniqueFd sender = udpPeer();
    const sockaddr_in port = loopbackAddress(psdPortNumber);
    ASSERT_TRUE(sendDatagram(sender, port, std::vector<uint8_t>(frame.begin(), atPayload)));
    ASSERT_TRUE(sendDatagram(sender, port, std::vector<uint8_t>(atPayload, frame.end())));
    EXPECT_TRUE(waitFor([&] { return u.exciter.heardPsd(title); }, psdDeadlineMs)) << u.run.err();
    EXPECT_EQ(counterGrowth(before, u.console->ask("status"), "PSD Packets Received"), 1);
}

}  // namespace
