// The card's serial ports over the simulated card's UARTs: reads across the ring's wrap,
// overrun and receive errors with their codes, the draining of every port by any read,
// the transmit busy rules, and an echo peer across the ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"

namespace {

// Adding 13 each time goes through all 256 byte values before repeating, so a byte lost, doubled
// or out of place spoils the comparison. The seed makes one batch differ from the next, so stale
// bytes cannot pass for new ones.
std::vector<uint8_t> pattern(size_t length, int seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + static_cast<size_t>(seed));
    return bytes;
}

// The model is declared before the kit that points to it, and the kit before the card that uses
// it, so construction and destruction run in a workable order. The card is constructed without
// initializeFpga; the serial ports work without that call.
struct serialCard {
    explicit serialCard(const simCardConfig& config) : model(config), kit({&model}) {
        testing::internal::CaptureStdout();
        card = std::make_unique<exporterPciInterface>(kit);
        testing::internal::GetCapturedStdout();
    }
    fakeClock clock;
    simCard model;
    simPciKit kit;
    std::unique_ptr<exporterPciInterface> card;
};

// With 8192 bytes in the UART's receive FIFO, a batch of 4096 can be handed over at once. The
// limit met is then the software ring of the card object and not the simulated hardware.
simCardConfig bigFifos() {
    simCardConfig config;
    config.uartRxFifoBytes = 8192;
    return config;
}

TEST(cardSerialPorts, readsStopAtTheRingsEndAndReportOverrunsAndErrorsOnce) {
    serialCard sim(bigFifos());
    exporterPciInterface& card = *sim.card;
    uint8_t buffer[5000];
    EXPECT_EQ(card.serialReadPort1(buffer, 500), 0) << "nothing there";

    // Move the ring's indexes to 4000 (read) and 100 (write).
    const std::vector<uint8_t> first = pattern(4000, 1);
    sim.model.toCard(1, first.data(), first.size());
    // One read may return fewer bytes than asked for, so the count is collected until the 4000 are
    // complete.
    int got = 0;
    while (got < 4000) got += card.serialReadPort1(buffer + got, 4000 - got);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4000), first);
    const std::vector<uint8_t> second = pattern(196, 2);
    sim.model.toCard(1, second.data(), second.size());
    // A read returns one contiguous piece: 4096 - 4000 = 96 bytes up to the end of the ring. The
    // 100 bytes that wrapped to its start need a second read, which leaves both indexes at 100.
    EXPECT_EQ(card.serialReadPort1(buffer, 500), 96) << "up to the ring's end";
    EXPECT_EQ(card.serialReadPort1(buffer + 96, 500), 100);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 196), second);

    // A full ring (4095 bytes) and one more byte: reported once, -12, then the data.
    const std::vector<uint8_t> full = pattern(4096, 3);
    // The ring has 4096 places but holds 4095 bytes, since one place stays empty to tell a full
    // ring from an empty one. These 4096 bytes are therefore already one too many.
    sim.model.toCard(1, full.data(), full.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(card.serialReadPort0(buffer, 10), 0) << "a read of port 0 drains port 1 too";
    // The ring is still full, so this byte cannot be taken either, yet the error line checked
    // below must not appear a second time.
    sim.model.toCard(1, full.data(), 1);
    EXPECT_EQ(card.serialReadPort0(buffer, 10), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR in exporterPciInterface::serviceSerialReceive(): Serial software buffer overrun on port 1.\n");
    // The code comes in place of a count and is cleared by being returned. The bytes stored before
    // the overrun are kept for the following reads.
    EXPECT_EQ(card.serialReadPort1(buffer, 5000), -12);
    // Reading starts at index 100, so the first piece is 4096 - 100 = 3996 bytes, and 4095 - 3996
    // = 99 remain after the wrap.
    EXPECT_EQ(card.serialReadPort1(buffer, 5000), 3996) << "from index 100 to the ring's end";
    EXPECT_EQ(card.serialReadPort1(buffer + 3996, 5000), 99) << "the rest of the 4095 bytes the ring held";
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4095), std::vector<uint8_t>(full.begin(), full.begin() + 4095));

    // Receive error groups: A -13, B -15, C -14, each once.
    struct errorCase {
        int group;
        int code;
    };
    for (const errorCase& e : {errorCase{0, -13}, errorCase{1, -15}, errorCase{2, -14}}) {
        sim.model.injectReceiveError(1, e.group);
        EXPECT_EQ(card.serialReadPort1(buffer, 10), e.code) << e.group;
        // Any count will do here, because what matters is that the error code is not returned
        // twice.
        EXPECT_GE(card.serialReadPort1(buffer, 10), 0) << e.group;
    }
    sim.model.injectReceiveError(2, 0);
    // The code belongs to the port it happened on: port 2 answers with its own error.
    EXPECT_EQ(card.serialReadPort2(buffer, 10), -13);
}

TEST(cardSerialPorts, writesStopWhenTheTransmitterIsBusy) {
    simCardConfig config;
    // A small FIFO fills in a single call. No simulated time passes in this test, so nothing
    // drains from it and the port stays busy.
    config.uartTxFifoBytes = 16;
    serialCard sim(config);
    exporterPciInterface& card = *sim.card;
    const std::vector<uint8_t> bytes = pattern(40, 4);
    EXPECT_EQ(card.serialWritePort0(bytes.data(), 40), 16) << "the FIFO fills";
    // A busy transmitter is not an error: the call gives up after a limited number of status reads
    // and returns 0 bytes written, leaving the caller to try again.
    EXPECT_EQ(card.serialWritePort0(bytes.data(), 40), 0) << "busy through 20 reads";
    // Busy is judged port by port. Port 1 still takes its 16 bytes although port 0 is full, and
    // port 2 takes a short write whole.
    EXPECT_EQ(card.serialWritePort1(bytes.data(), 40), 16);
    EXPECT_EQ(card.serialWritePort1(bytes.data(), 1), 0);
    EXPECT_EQ(card.serialWritePort2(bytes.data(), 3), 3);
    EXPECT_TRUE(sim.model.modelErrors().empty()) << "no byte written while busy";
}

// Answers every byte with itself.
class echoPeer final : public simUartPeer {
public:
    explicit echoPeer(simCard& card) : card_(card) {}
    // The bytes go back into the receive side of the same port, during the call in which the card
    // delivers them.
    void fromCard(int port, const uint8_t* bytes, size_t count) override { card_.toCard(port, bytes, count); }

private:
    simCard& card_;
};

TEST(cardSerialPorts, anEchoPeerReturnsEveryByteAcrossTheRingsWrap) {
    simCardConfig config = bigFifos();
    // At 44100 bytes a second one byte passes for each audio sample, so the 64 samples advanced in
    // each step move about 64 bytes each way.
    config.uartBytesPerSecond = 44100;
    serialCard sim(config);
    echoPeer peer(sim.model);
    sim.model.attachPeer(1, &peer);
    exporterPciInterface& card = *sim.card;
    const std::vector<uint8_t> sent = pattern(5000, 5);  // more than the ring holds
    std::vector<uint8_t> received;
    size_t written = 0;
    uint8_t buffer[4096];
    // The bytes need some eighty steps. The limit of 100000 is there so that a lost byte ends in a
    // failed comparison and not in an endless loop.
    for (int step = 0; step < 100000 && received.size() < sent.size(); ++step) {
        if (written < sent.size()) {
            // The port takes what fits and answers with that count, so the next write continues
            // from there.
            written += static_cast<size_t>(card.serialWritePort1(sent.data() + written, static_cast<int>(sent.size() - written)));
        }
        sim.model.advanceSamples(64);
        const int n = card.serialReadPort1(buffer, sizeof buffer);
        // Stops at an error code, since a negative count would give the insert below a range that
        // ends before it begins.
        ASSERT_GE(n, 0);
        received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, sent);
}

}  // namespace
