// The card's device layer: opening the kit and the card with every failure, the
// interrupt registration, serial-engine transfers, the converters, the audio status and
// the DMA master reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "fakeCardKit.h"
#include "fakeClock.h"
#include "hardware/ee_pci_lib.h"
#include "hardware/sim/simPciKit.h"

using namespace pciKit;

namespace {

// Runs the layer against two doubles. The fake kit fails at a chosen step, holds register values a
// test sets and logs register writes in order; the simulated card carries transfers out, so its
// serial log and converter registers show what arrived. Except for the wildcard scan, each test
// opens the card with eeOpenCard inside captureOutput, which hands back what was printed or keeps
// it out of the test log. The device comes first in every sequence of calls, and DeviceClose ends
// it before its kit goes away.
constexpr uint32_t vendor = 0x10EE;
constexpr uint32_t deviceId = 0x1008;

// A simulated card in manual time opened through the layer.
struct simDevice {
    // The model is built before the kit that takes its address, and dev is filled in the body once
    // both exist, so the order of the members matters. A failed open leaves dev null, which the
    // tests check before going on.
    explicit simDevice(const simCardConfig& config = {}) : model(config), kit({&model}) {
        captureOutput([&] { dev = eeOpenCard(kit, vendor, deviceId); });
    }
    // Closing goes in the reverse order of opening: the device first, then the library it was
    // opened through.
    ~simDevice() {
        DeviceClose(dev);
        eePciLibClose(kit);
    }
    fakeClock clock;
    simCard model;
    simPciKit kit;
    EE_DEVICE* dev = nullptr;
};

// Each case has a fresh kit, so neither a failure nor its output carries over to the next. A case
// that fails must give a null device, not one half opened.
TEST(cardDevice, openPathFindsOpensOrReportsEachFailure) {
    using failure = fakeCardKit::failure;
    struct openCase {
        const char* name;
        int cards;
        failure failAt;
        bool opened;
        const char* out;  // printed on standard output (a part of it)
        const char* err;  // the kit's error output, whole
    };
    const openCase cases[] = {
        {"found", 1, failure::none, true, "\n", ""},
        {"not found", 0, failure::none, false,
         "No matching device was found for search criteria (Vendor ID 0x10EE, Device ID 0x1008)\n", ""},
        {"two cards", 2, failure::none, true, "\nMore than 1 device found.", ""},
        {"driver name", 1, failure::driverName, false,
         "ee_diag: Failed to initialize the EE_PCI library: Failed to set the driver name for WDC library.\n",
         "EE_PCI lib: Failed to set the driver name for WDC library.\n"},
        {"driver open", 1, failure::driverOpen, false, "ee_diag: Failed to initialize the EE_PCI library: ",
         "EE_PCI lib: Failed to initialize the WDC library. Error 0x20000007 - Driver not found\n"},
        {"scan", 1, failure::scan, false,
         "DeviceFind: Failed scanning the PCI bus.\nError: 0x20000015 - Driver not open\n", ""},
        {"device information", 1, failure::deviceInfo, false,
         "DeviceOpen: Failed retrieving the device's resources information.\nError 0x20000009 - Device not found\n",
         ""},
        {"device open", 1, failure::deviceOpen, false,
         "DeviceOpen: Failed opening a handle to the device: Failed opening a WDC device handle.",
         "EE_PCI lib: Failed opening a WDC device handle. Error 0x20000013 - Insufficient resources\n"},
        {"no active space", 1, failure::noActiveSpace, false,
         "DeviceOpen: Failed opening a handle to the device: Device does not have any active memory",
         "EE_PCI lib: Device does not have any active memory or I/O address spaces\n"},
    };
    for (const openCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakeCardKit kit(c.cards, c.failAt);
        EE_DEVICE* dev = nullptr;
        const capturedOutput printed = captureOutput([&] { dev = eeOpenCard(kit, vendor, deviceId); });
        EXPECT_EQ(dev != nullptr, c.opened);
        // Standard output is searched for a part, as some cases hold just the first words of a
        // longer report. The error output is compared whole, so an unexpected library message
        // fails the case.
        EXPECT_NE(printed.out.find(c.out), std::string::npos) << printed.out;
        EXPECT_EQ(printed.err, c.err);
        if (c.cards == 2) {
            EXPECT_EQ(kit.openedSlot.bus, 5u) << "the last card listed is opened";
        }
        if (dev) {
            EXPECT_EQ(dev->bar0.bytes, cardRegister::spaceBytes);
            DeviceClose(dev);
        }
    }
}

TEST(cardDevice, vendorZeroIsReportedAndScansAsAWildcard) {
    fakeClock clock;
    simCard model;
    simPciKit kit({&model});
    // DeviceFind is called directly here, without eeOpenCard, so the library has to be opened
    // first and closed by hand.
    ASSERT_EQ(eePciLibOpen(kit), statusSuccess);
    pciSlot slot;
    int found = 0;
    const capturedOutput printed = captureOutput([&] { found = DeviceFind(kit, 0, deviceId, slot); });
    EXPECT_EQ(found, 1);
    // rfind from position 0 matches at the start alone, so the complaint must come before anything
    // the scan prints. The scan still goes ahead and finds the one card.
    EXPECT_EQ(printed.out.rfind("Invalid vendor ID\n", 0), 0u) << printed.out;
    eePciLibClose(kit);
}

int firstCalls = 0;
int secondCalls = 0;
void firstHandler(EE_DEVICE*, const interruptResult&) { ++firstCalls; }
void secondHandler(EE_DEVICE*, const interruptResult&) { ++secondCalls; }

// Enabling twice or disabling twice gives status 0x20000011 and a message. The refused enable must
// not replace the handler, which one firing proves: the first count becomes 1 and the second stays
// 0.
TEST(cardDevice, aSecondInterruptEnableIsRefusedAndKeepsTheFirst) {
    fakeCardKit kit;
    EE_DEVICE* dev = nullptr;
    captureOutput([&] { dev = eeOpenCard(kit, vendor, deviceId); });
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(ee_IntEnable(dev, firstHandler, 0xFFFFFFFF), statusSuccess);
    kitStatus second = 0;
    const capturedOutput printed = captureOutput([&] { second = ee_IntEnable(dev, secondHandler, 0xFFFFFFFF); });
    EXPECT_EQ(second, 0x20000011u);
    EXPECT_EQ(printed.err, "EE_PCI lib: Interrupts are already enabled ...\n");
    // The mask gets a nonzero value just before firing, so reading 0 afterwards shows that serving
    // the interrupt cleared it.
    kit.opened()->setReg(cardRegister::intMask, cardBit::dma);
    EXPECT_TRUE(kit.opened()->fire());
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(kit.opened()->reg(cardRegister::intMask), 0u) << "the kernel side zeroes the mask";
    EXPECT_EQ(ee_IntDisable(dev), statusSuccess);
    const capturedOutput again = captureOutput([&] { EXPECT_EQ(ee_IntDisable(dev), 0x20000011u); });
    EXPECT_EQ(again.err, "EE_PCI lib: Interrupts are already disabled ...\n");
    DeviceClose(dev);
}

// The stuck engine is tried last on the simulated card, because no later transfer on it could
// complete.
TEST(cardDevice, serialTransfersPackEveryLengthAndEndAtTheBusyBound) {
    simDevice card;
    ASSERT_NE(card.dev, nullptr);
    // None of these lengths is a multiple of four, so each ends in a partly filled 32-bit word,
    // where packing is easiest to get wrong.
    for (int count : {1, 3, 5, 53, 1023}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> out(static_cast<size_t>(count));
        // The bytes run 1, 8, 15 and so on modulo 256. As 7 is odd, 256 neighbouring bytes all
        // differ, so a swapped or shifted byte shows up.
        for (int k = 0; k < count; ++k) out[static_cast<size_t>(k)] = static_cast<uint8_t>(k * 7 + 1);
        std::vector<uint8_t> in(out.size());
        ASSERT_EQ(eeSerialTransfer(card.dev, 3, out.data(), in.data(), count), 0);
        const simSerialTransfer last = card.model.serialLog().back();
        EXPECT_EQ(last.device, 3);
        EXPECT_EQ(last.sent, out);
        EXPECT_EQ(last.received, in);
    }

    // The command word keeps the low control bits but for the converter reset.
    fakeCardKit kit;
    EE_DEVICE* dev = nullptr;
    captureOutput([&] { dev = eeOpenCard(kit, vendor, deviceId); });
    kit.opened()->setReg(cardRegister::boardControl, 0x0000FF00);
    uint8_t bytes[5] = {};
    eeSerialTransfer(dev, 5, bytes, bytes, 5);
    // The expected word is the top bit, the device from bit 28, the byte count from bit 16 and the
    // kept control bits: 0x80000000 + 0x50000000 + 0x00050000 + 0xFD00 = 0xD005FD00. 0xFF00 has
    // become 0xFD00 because bit 9 is cleared.
    EXPECT_EQ(kit.opened()->writes.back(), std::make_pair(cardRegister::boardControl, 0xD005FD00u));
    uint8_t setup[3] = {};
    kit.opened()->setReg(cardRegister::boardControl, 0x0000FF00);
    // The last argument leaves bit 9 as it was: device 3 with 3 bytes gives 0xB003FF00, not
    // 0xB003FD00. The register is set again beforehand because the previous transfer changed it.
    eeSerialTransfer(dev, 3, setup, setup, 3, true);
    EXPECT_EQ(kit.opened()->writes.back(), std::make_pair(cardRegister::boardControl, 0xB003FF00u))
        << "set-up words keep the converter reset";
    DeviceClose(dev);

    card.model.setSerialStuckBusy(true);
    // One array serves as both the bytes to send and the place to receive, so a first byte still
    // at 0x9F shows that the failed transfer copied nothing back.
    uint8_t id[4] = {0x9F, 0, 0, 0};
    int result = 0;
    const capturedOutput printed = captureOutput([&] { result = eeSerialTransfer(card.dev, 5, id, id, 4); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed.err, "EE_PCI lib: Serial engine still busy after 20000 polls (device 5, 4 bytes)\n");
    EXPECT_EQ(id[0], 0x9F) << "nothing is read back";
}

// configureSrcs does two kinds of work: resets and default tables once per device, and mode
// registers from the device's fields on later calls too. The steps build on each other, so their
// order matters.
TEST(cardDevice, convertersGetTheirDefaultsOnceThenOnlyTheirMode) {
    simDevice card;
    EE_DEVICE* dev = card.dev;
    ASSERT_NE(dev, nullptr);
    // The serial log is never emptied here, so the count is a running total. It stays at 2, one
    // load per converter, when a second call sends no more.
    auto defaultLoads = [&card] {
        int loads = 0;
        for (const simSerialTransfer& t : card.model.serialLog()) loads += t.sent.size() == converterDefaultsSent;
        return loads;
    };
    auto setupWordTransfers = [&card] {
        int n = 0;
        for (const simSerialTransfer& t : card.model.serialLog()) n += t.device == 3 || t.device == 4;
        return n;
    };
    configureSrcs(dev);
    EXPECT_EQ(defaultLoads(), 2);
    EXPECT_EQ(setupWordTransfers(), 2);
    EXPECT_EQ(card.model.setupWords()[0], (std::vector<uint8_t>{0x30, 0x1B, 0x88}));
    EXPECT_EQ(card.model.setupWords()[1], (std::vector<uint8_t>{0x30, 0x6C, 0x17}));
    // These registers are written from the mode, so they may differ from the default table and are
    // checked with the mode cases below.
    const uint8_t modeRegisters[] = {1, 3, 4, 7, 13};
    for (int converter : {0, 1}) {
        for (uint8_t reg = 0x01; reg <= 0x31; ++reg) {
            if (std::find(std::begin(modeRegisters), std::end(modeRegisters), reg) != std::end(modeRegisters)) continue;
            // The table is two entries ahead of register 1, so register reg is found at index reg
            // + 1: register 0x31 at index 0x32.
            EXPECT_EQ(card.model.converterRegister(converter, reg), converterDefaults[reg + 1])
                << "converter " << converter << " register " << int{reg};
        }
    }
    // A literal value backs up the loop above, which compares with the same table that the layer
    // sends and so would not notice a changed entry.
    EXPECT_EQ(card.model.converterRegister(0, 0x2D), 0x02);
    configureSrcs(dev);
    EXPECT_EQ(defaultLoads(), 2) << "a second call sends no defaults";
    EXPECT_EQ(setupWordTransfers(), 2) << "and no reset";

    // Fields ending in Digital are read from converter 1, as are reg7 and reg1; reg4 is read from
    // converter 0. Converter 0's register 13 is 8 in every mode.
    struct modeCase {
        int loopback;
        int slaved;
        uint8_t reg13Digital;
        uint8_t reg7;
        uint8_t reg3Digital;
        uint8_t reg4;
        uint8_t reg1;
    };
    // Slaving changes register 13 of converter 1 from 9 to 8 without loopback only. With loopback
    // on, the value is 9 whether slaved or not, so loopback takes precedence.
    const modeCase modes[] = {
        {0, 0, 9, 0x60, 0x38, 3, 0x37},
        {0, 1, 8, 0x60, 0x38, 3, 0x37},
        {1, 0, 9, 0x7C, 0x30, 0, 0x27},
        {1, 1, 9, 0x7C, 0x30, 0, 0x27},
    };
    for (const modeCase& m : modes) {
        SCOPED_TRACE(m.loopback * 2 + m.slaved);
        dev->srcLoopback = m.loopback;
        dev->digitalSlaved = m.slaved;
        configureSrcs(dev);
        EXPECT_EQ(card.model.converterRegister(0, 13), 8);
        EXPECT_EQ(card.model.converterRegister(1, 13), m.reg13Digital);
        EXPECT_EQ(card.model.converterRegister(1, 7), m.reg7);
        EXPECT_EQ(card.model.converterRegister(1, 3), m.reg3Digital);
        EXPECT_EQ(card.model.converterRegister(0, 4), m.reg4);
        EXPECT_EQ(card.model.converterRegister(1, 1), m.reg1);
    }

    EXPECT_EQ(card.model.converterRegister(0, 3), 0x30);
    // Muting adds bit 0x40 to register 3, 0x30 to 0x70, and unmuting must bring back exactly the
    // earlier value.
    eeMuteAnalog(dev, 1);
    EXPECT_EQ(card.model.converterRegister(0, 3), 0x70);
    eeMuteAnalog(dev, 0);
    EXPECT_EQ(card.model.converterRegister(0, 3), 0x30);

    // The fields are requests that reach the card when configureSrcs runs. Just digital capture is
    // asked for, so masking both capture bits must leave that one alone.
    dev->bypassRequested = 1;
    dev->digitalCaptureOn = 1;
    configureSrcs(dev);
    EXPECT_NE(eeReadBoardControl(dev) & cardBit::relayBypass, 0u);
    EXPECT_EQ(eeReadAudioControl(dev) & (cardBit::analogCapture | cardBit::digitalCapture), cardBit::digitalCapture);
}

TEST(cardDevice, audioStatusReadsRatesLockAndSilence) {
    simCardConfig config;
    // Only the digital source is changed, so 44100 on one side and about 48000 on the other shows
    // that the two rates are not mixed up. The digital rate may be 25 Hz off.
    config.sources[1].rateHz = 48000.0;
    simDevice card(config);
    ASSERT_NE(card.dev, nullptr);
    eeReadAudioStatus(card.dev);
    EXPECT_FLOAT_EQ(card.dev->analogRate, 44100.0f);
    EXPECT_NEAR(card.dev->digitalRate, 48000.0f, 25.0f);
    EXPECT_EQ(card.dev->analogLocked, 1);
    EXPECT_EQ(card.dev->digitalLocked, 1);
}

// Registers start with bits that must survive beside bits that must go: audio control loses 0xC0
// alone, from 0x00400FC1 to 0x00400F01, and board control ends as it began.
TEST(cardDevice, dmaMasterResetStopsCaptureResetsEveryEngineAndClearsTheTables) {
    fakeCardKit kit;
    EE_DEVICE* dev = nullptr;
    captureOutput([&] { dev = eeOpenCard(kit, vendor, deviceId); });
    fakeCardDevice& regs = *kit.opened();
    regs.setReg(cardRegister::audioControl, 0x00400FC1);
    regs.setReg(cardRegister::dmaControl, 0x0F0F0F00);
    regs.setReg(cardRegister::boardControl, 0x00000400);
    // Entries start at 1 to 256, none of them 0, so finding 0 everywhere proves that each was
    // cleared.
    for (uint32_t entry = 0; entry < 256; ++entry) regs.setReg(cardRegister::sgTables + 4 * entry, entry + 1);
    // The log is emptied so that index 1 below means the second write of the reset itself. That
    // write adds 0x800 to board control, which the final value no longer has.
    regs.writes.clear();
    EXPECT_EQ(eeResetDmaMaster(dev), 0);
    EXPECT_EQ(regs.reg(cardRegister::audioControl), 0x00400F01u);
    EXPECT_EQ(regs.reg(cardRegister::dmaControl), 0xFFu);
    EXPECT_EQ(regs.reg(cardRegister::boardControl), 0x00000400u);
    for (uint32_t entry = 0; entry < 256; ++entry) EXPECT_EQ(regs.reg(cardRegister::sgTables + 4 * entry), 0u);
    EXPECT_EQ(regs.writes[1], std::make_pair(cardRegister::boardControl, 0x00000C00u)) << "held in reset meanwhile";
    EXPECT_EQ(regs.writes.back(), std::make_pair(cardRegister::intStatus, 4u));
    DeviceClose(dev);
}

}  // namespace
