// The card model's serial control engine (converters, DAC, set-up words, flash) and its
// UARTs, in-process and through a pseudo-terminal to another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "forkedPeer.h"
#include "hardware/sim/simCard.h"

using namespace cardRegister;

namespace {

// One transfer as the card code drives it: pack, start, poll busy, unpack.
std::vector<uint8_t> serialTransfer(simCard& card, int device, const std::vector<uint8_t>& out,
                                    int* busyReads = nullptr) {
    // Bytes are packed lowest first, and the unused bytes of a last partial word stay zero: {0x00,
    // 0x81, 0x23} becomes 0x00238100.
    for (size_t k = 0; k < out.size(); k += 4) {
        uint32_t word = 0;
        for (size_t b = 0; b < 4 && k + b < out.size(); ++b) word |= static_cast<uint32_t>(out[k + b]) << (8 * b);
        card.write32(serialBuffer + static_cast<uint32_t>(k), word);
    }
    // Bit 9 and the upper half of the old value are dropped, then bit 31, the device from bit 28
    // and the length from bit 16 are put in. Device 5 with 5 bytes adds 0xD0050000.
    const uint32_t control = (card.read32(boardControl) & 0x0000FDFF) | 0x80000000u |
                             static_cast<uint32_t>(device) << 28 | static_cast<uint32_t>(out.size()) << 16;
    card.write32(boardControl, control);
    // Only reads that still show busy are counted, and the limit of 1000 ends the wait if the card
    // never finishes.
    int reads = 0;
    while ((card.read32(boardControl) & cardBit::serialBusy) && reads < 1000) ++reads;
    if (busyReads) *busyReads = reads;
    std::vector<uint8_t> in(out.size());
    for (size_t k = 0; k < in.size(); ++k) {
        // The reply lies in the same buffer as the bytes sent, in the same packing. Byte 6, for
        // example, is taken from the word at offset 4, shifted right by 16.
        in[k] = static_cast<uint8_t>(card.read32(serialBuffer + static_cast<uint32_t>(k / 4 * 4)) >> (8 * (k % 4)));
    }
    return in;
}

const std::vector<uint8_t> converterDefaults = [] {
    std::vector<uint8_t> table = {0x01, 0x00, 0x00, 0x00, 0x30, 0x03, 0x00, 0x03, 0x7C, 0x04,
                                  0x06, 0x00, 0x00, 0x00, 0x08, 0x08, 0x22, 0x1B, 0x83};
    // Two leading bytes are followed by the values for registers 0x01 to 0x33, so a register's
    // value is at its number plus one. Index 46 is therefore register 0x2D, and the 53 bytes end
    // with 0x33.
    table.resize(53, 0);
    table[46] = 0x02;
    return table;
}();

// Returns whatever the card transmits to the same port at once, so a test can find its own bytes
// in the receive FIFO. The card pointer must be set before the first byte goes out.
struct echoPeer final : simUartPeer {
    simCard* card = nullptr;
    std::vector<uint8_t> heard;
    void fromCard(int port, const uint8_t* bytes, size_t count) override {
        heard.insert(heard.end(), bytes, bytes + count);
        card->toCard(port, bytes, count);
    }
};

}  // namespace

TEST(simCardSerial, transfersOfEveryLengthReachTheDeviceAsSent) {
    simCard card;
    std::vector<uint8_t> pattern(2000);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    card.flash().preload(0xC0000, pattern);

    struct caseRow {
        int device;
        std::vector<uint8_t> out;
    };
    // The command byte is followed by the address 0x0C0000, where the pattern was preloaded, and
    // by one filler byte during which the first data byte comes back.
    std::vector<uint8_t> read5 = {0x03, 0x0C, 0x00, 0x00, 0x00};
    std::vector<uint8_t> read1023(1023, 0);
    read1023[0] = 0x03;
    read1023[1] = 0x0C;
    // The lengths 1, 3, 5, 53 and 1023 all leave a partial last word, which exercises the packing
    // at both ends. The long read stays last because the check after the loop takes the last log
    // entry.
    const caseRow rows[] = {{5, {0x06}}, {0, {0x83, 0, 0}}, {5, read5}, {0, converterDefaults}, {5, read1023}};
    for (const caseRow& row : rows) {
        const std::vector<uint8_t> in = serialTransfer(card, row.device, row.out);
        const std::vector<simSerialTransfer> log = card.serialLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().device, row.device);
        EXPECT_EQ(log.back().sent, row.out) << row.out.size();
        EXPECT_EQ(log.back().received, in) << row.out.size();
    }
    // The first four received bytes coincide with the command and address, so the flash contents
    // start at index 4 and 1019 bytes are compared.
    const std::vector<uint8_t> last = card.serialLog().back().received;
    EXPECT_TRUE(std::equal(last.begin() + 4, last.end(), pattern.begin()));
    EXPECT_EQ(card.serialLog()[2].received[4], pattern[0]);
    // The default table landed in registers 0x01 on, except the read-only rate registers.
    for (uint8_t reg = 0x01; reg <= 0x33; ++reg) {
        const uint8_t expected = reg >= 0x32 ? (reg == 0x32 ? 0x08 : 0x00) : converterDefaults[reg + 1u];
        EXPECT_EQ(card.converterRegister(0, reg), expected) << int(reg);
    }
    EXPECT_EQ(card.converterRegister(0, 0x2D), 0x02);
    // The answer is in the third byte; 0x30 is what the table put into register 0x03, at index 4.
    EXPECT_EQ(serialTransfer(card, 0, {0x83, 0, 0})[2], 0x30);
}

TEST(simCardSerial, theLogKeepsOnlyTheLatestTransfersItIsSizedFor) {
    for (const size_t kept : {size_t{1}, size_t{3}}) {
        simCardConfig config;
        config.serialLogTransfers = kept;
        simCard card(config);
        // The first byte numbers the transfers 0 to 6. With three kept, the log must hold 4, 5 and
        // 6, oldest first.
        for (uint8_t n = 0; n < 7; ++n) serialTransfer(card, 2, {n, 0x81, 0x23});
        const std::vector<simSerialTransfer> log = card.serialLog();
        ASSERT_EQ(log.size(), kept);
        for (size_t i = 0; i < kept; ++i) EXPECT_EQ(log[i].sent[0], 7 - kept + i) << kept;
    }
}

TEST(simCardSerial, dacSetupWordsAndBusyInjection) {
    simCard card;
    serialTransfer(card, 2, {0x00, 0x81, 0x23});
    // The value is the last two bytes sent, high byte first; the leading zero is no part of it.
    EXPECT_EQ(card.counters().dac, 0x8123);
    serialTransfer(card, 3, {0x30, 0x1B, 0x88});
    serialTransfer(card, 4, {0x30, 0x6C, 0x17});
    EXPECT_EQ(card.setupWords()[0], (std::vector<uint8_t>{0x30, 0x1B, 0x88}));
    EXPECT_EQ(card.setupWords()[1], (std::vector<uint8_t>{0x30, 0x6C, 0x17}));

    int busyReads = 0;
    card.setSerialBusyReads(7);
    serialTransfer(card, 0, {0x83, 0, 0}, &busyReads);
    EXPECT_EQ(busyReads, 7);
    // Busy now never ends, so the count reaches the helper's limit of 1000.
    card.setSerialStuckBusy(true);
    serialTransfer(card, 0, {0x83, 0, 0}, &busyReads);
    EXPECT_EQ(busyReads, 1000);
}

TEST(simCardSerial, uartTransmitIsBusyOnlyWhenItsFifoIsFull) {
    simCardConfig config;
    config.uartTxFifoBytes = 16;
    simCard card(config);
    echoPeer peer;
    peer.card = &card;
    card.attachPeer(1, &peer);
    for (uint8_t b = 0; b < 16; ++b) {
        const uint32_t tx = card.read32(uartTx);
        ASSERT_FALSE(tx & cardBit::uartFlag(1)) << int(b);
        // The mask clears port 1's byte in bits 8 to 15 and bits 24 to 26, then the new byte goes
        // in with port 1's flag alone.
        card.write32(uartTx, (tx & 0xF8FF00FF) | static_cast<uint32_t>(b) << 8 | cardBit::uartFlag(1));
    }
    // No card time has passed since the first write, so all sixteen bytes are still waiting. Port
    // 0 is unaffected because each port has its own flag.
    EXPECT_TRUE(card.read32(uartTx) & cardBit::uartFlag(1));
    EXPECT_FALSE(card.read32(uartTx) & cardBit::uartFlag(0));
    // Sixteen bytes need 735 samples at this rate, so one second empties the FIFO with plenty to
    // spare.
    card.advanceSamples(44100);  // 960 bytes a second
    EXPECT_FALSE(card.read32(uartTx) & cardBit::uartFlag(1));
    ASSERT_EQ(peer.heard.size(), 16u);

    // The echo waits in the receive FIFO; writing the word back consumes its byte.
    std::vector<uint8_t> received;
    // The limit lies above the sixteen bytes expected, so a byte that is not consumed by the
    // write-back appears as extra data instead of looping forever.
    for (int i = 0; i < 20; ++i) {
        const uint32_t rx = card.read32(uartRx);
        if (!(rx & cardBit::uartFlag(1))) break;
        EXPECT_FALSE(rx & (cardBit::uartFlag(0) | cardBit::uartFlag(2)));
        received.push_back(static_cast<uint8_t>(rx >> 8));
        card.write32(uartRx, rx);
    }
    EXPECT_EQ(received, peer.heard);
}

TEST(simCardSerial, receiveErrorsAndOverrunSetTheirGroupBits) {
    simCardConfig config;
    config.uartRxFifoBytes = 4;
    simCard card(config);
    card.injectReceiveError(1, 0);
    card.injectReceiveError(2, 2);
    // The bits follow 11 plus the first argument plus three times the second: 11 + 1 + 0 is 12,
    // and 11 + 2 + 6 is 19.
    EXPECT_EQ(card.read32(intStatus), 1u << 12 | 1u << 19);
    // Writing ones clears bits 11 to 19, so the next check sees only what the overrun sets.
    card.write32(intStatus, 0xFF800);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes meet a FIFO of four. The overrun sets bit 11, and the oldest byte, 1, is still the
    // first to be read.
    card.toCard(0, bytes, sizeof bytes);
    EXPECT_EQ(card.read32(intStatus), 1u << 11);
    EXPECT_EQ(card.read32(uartRx), cardBit::uartFlag(0) | 1u);
}

TEST(simCardSerial, aPeerProcessOnThePseudoTerminalExchangesBytesBothWays) {
    simCard card;
    const std::string path = card.attachPty(2);
    ASSERT_FALSE(path.empty());
    // The peer answers every byte it reads with that byte plus one.
    forkedPeer peer([path] {
        // The outer function opens the terminal once, and the function it returns answers each
        // later request on the same descriptor. O_NOCTTY keeps the terminal from becoming the
        // process's controlling terminal.
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        return [fd](const std::string& command) -> std::string {
            const size_t wanted = std::stoul(command);
            size_t done = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (done < wanted && std::chrono::steady_clock::now() < deadline) {
                // Waiting in slices of 100 ms lets the loop check its deadline even when nothing
                // arrives.
                pollfd waiting{fd, POLLIN, 0};
                if (poll(&waiting, 1, 100) <= 0) continue;
                uint8_t byte = 0;
                if (read(fd, &byte, 1) != 1) continue;
                const uint8_t answer = static_cast<uint8_t>(byte + 1);
                if (write(fd, &answer, 1) == 1) ++done;
            }
            return std::to_string(done);
        };
    });
    const std::string sent = "PPS?";
    for (char c : sent) {
        const uint32_t tx = card.read32(uartTx);
        ASSERT_FALSE(tx & cardBit::uartFlag(2));
        // Port 2's byte is in bits 16 to 23. The inner cast to uint8_t keeps a negative char from
        // spreading its sign into the bits above.
        card.write32(uartTx, (tx & 0xF800FFFF) | static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
                                 cardBit::uartFlag(2));
    }
    // The card's clock moves only when told to, so the bytes must be sent out before the peer is
    // asked to wait for them.
    card.advanceSamples(44100);
    ASSERT_EQ(peer.ask(std::to_string(sent.size())), std::to_string(sent.size()));
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        const uint32_t rx = card.read32(uartRx);
        if (!(rx & cardBit::uartFlag(2))) {
            card.advanceSamples(441);  // the answers come in at the port's rate
            std::this_thread::yield();
            continue;
        }
        received += static_cast<char>(rx >> 16 & 0xFF);
        card.write32(uartRx, rx);
    }
    EXPECT_EQ(received, "QQT@");
}

// A peer that writes as fast as the pseudo-terminal takes its bytes reaches the card no
// faster than the port's rate, however often the receive register is read, as it does on
// a card; the bytes come whole and in order.
TEST(simCardSerial, aPseudoTerminalPeerIsReceivedAtThePortsRate) {
    simCard card;  // 960 bytes a second
    const std::string path = card.attachPty(1);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> sent(2000);
    // Without the i / 256 term the pattern would repeat every 256 bytes, and a lost or doubled
    // stretch of that length could look right.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 256);
    forkedPeer peer([path, sent] {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        return [fd, sent](const std::string&) -> std::string {
            return write(fd, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size()) ? "written" : "short";
        };
    });
    // The whole backlog is written before the card's clock moves, so from here only the port's
    // rate can hold the bytes back.
    ASSERT_EQ(peer.ask("write"), "written");

    constexpr int64_t stepSamples = 441;  // 10 ms of the card's clock: 9.6 bytes of the line
    std::vector<uint8_t> received;
    int64_t samples = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        card.advanceSamples(stepSamples);
        samples += stepSamples;
        size_t inStep = 0;
        // Every byte the card holds, read as the card code drains the register.
        for (uint32_t rx = card.read32(uartRx); rx & cardBit::uartFlag(1); rx = card.read32(uartRx)) {
            received.push_back(static_cast<uint8_t>(rx >> 8));
            card.write32(uartRx, rx);
            ++inStep;
        }
        // A step is worth 9.6 bytes, so a fraction carried over may make it ten, but never eleven.
        ASSERT_LE(inStep, 10u) << "at " << samples << " samples";
    }
    EXPECT_EQ(received, sent);
    // The bound works out at 91875 samples, about 2.08 seconds.
    EXPECT_GE(samples, int64_t{44100} * 2000 / 960) << "2000 bytes take the line over two seconds";
}
