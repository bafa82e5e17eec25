// The card's serial control engine and the devices behind it that this layer drives:
// the two sample-rate converters (defaults, modes, mutes, measured rates), the
// oscillator DAC and the set-up words; also the audio status, the DMA master reset and
// the register dump.
#include <cstdio>

#include "hardware/ee_pci_lib.h"
#include "services/clock.h"

namespace {

// The two masks differ only in bit 9. Both drop the upper 16 bits of the board control, so nothing
// from the last transfer is left there when a new one is started.
constexpr uint32_t serialKeepDefault = 0x0000FDFF;  // clears the converter reset
constexpr uint32_t serialKeepSetup = 0x0000FFFF;    // keeps it
// Or'ed into the register number to ask for a read: register 0x32 goes out as 0xB2.
constexpr uint8_t converterReadBit = 0x80;
constexpr int converterTransferBytes = 3;
constexpr int dacDevice = 2;

void waitUs(int64_t microseconds) { activeClock().sleepUs(microseconds); }
bool traceOn() { return eeTraceLevel() > 0; }

// Sets or clears the mute bit in register 3 of one converter.
void muteConverter(EE_DEVICE* dev, int converter, bool on, const char* stream) {
    // Read, change and write back, so that the other bits of register 3 survive: 0x30 becomes 0x70
    // when muted and 0x30 again when unmuted. The trace shows the value before the change.
    uint8_t value = eeSrcRead(dev, converter, 3);
    if (traceOn()) std::printf("%s the %s stream (0x%02x)\n", on ? "Muting" : "Unmuting", stream, value);
    value = on ? static_cast<uint8_t>(value | 0x40) : static_cast<uint8_t>(value & ~0x40);
    eeSrcWrite(dev, converter, 3, value);
}

}  // namespace

const uint8_t converterDefaults[converterDefaultsBytes] = {
    0x01, 0x00, 0x00, 0x00, 0x30, 0x03, 0x00, 0x03, 0x7C, 0x04, 0x06, 0x00, 0x00, 0x00,
    0x08, 0x08, 0x22, 0x1B, 0x83, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Fills the card's serial buffer from out, starts the engine through the board control, polls
// until it is no longer busy and unpacks the same buffer into in. The result is 0, or -1 for a
// count out of range or an engine that stays busy; in is then untouched. As out is used up before
// in is written, both may be the same array. Every device shares the one buffer and busy bit, so
// two transfers must not overlap.
int eeSerialTransfer(EE_DEVICE* dev, int device, const uint8_t* out, uint8_t* in, int count,
                     bool holdConverterReset) {
    // The sign is tested first, since a negative count would turn into a huge unsigned one. A
    // count of 0 passes: it touches no buffer word but still starts the engine.
    if (count < 0 || static_cast<uint32_t>(count) > cardBit::serialCountMask) return -1;
    const auto bytes = static_cast<uint32_t>(count);
    // The byte count is rounded up to whole words: 3 bytes take one word, 5 take two.
    for (uint32_t word = 0; word < (bytes + 3) / 4; ++word) {
        uint32_t value = 0;
        // The first byte goes into the lowest bits: 0x30, 0x1B, 0x88 become 0x00881B30. Unused
        // high bytes of the last word stay 0.
        for (uint32_t k = word * 4; k < bytes && k < word * 4 + 4; ++k) value |= uint32_t{out[k]} << 8 * (k % 4);
        eeWriteRegister(dev, cardRegister::serialBuffer + 4 * word, value);
    }
    const uint32_t keep = holdConverterReset ? serialKeepSetup : serialKeepDefault;
    // This write starts the transfer, so the buffer must be full by now. Without
    // holdConverterReset it also takes the converters out of reset, whatever state they were in.
    eeWriteBoardControl(dev, (eeReadBoardControl(dev) & keep) | cardBit::serialBusy |
                                 static_cast<uint32_t>(device) << cardBit::serialDeviceShift |
                                 bytes << cardBit::serialCountShift);
    int polls = 0;
    while (eeReadBoardControl(dev) & cardBit::serialBusy) {
        // The limit counts register reads without a pause between them, so the time it allows
        // depends on how fast the card answers.
        if (++polls >= serialBusyPollLimit) {
            eeLibError("Serial engine still busy after %d polls (device %d, %d bytes)\n", polls, device, count);
            return -1;
        }
    }
    for (uint32_t word = 0; word < (bytes + 3) / 4; ++word) {
        const uint32_t value = eeReadRegister(dev, cardRegister::serialBuffer + 4 * word);
        for (uint32_t k = word * 4; k < bytes && k < word * 4 + 4; ++k) {
            in[k] = static_cast<uint8_t>(value >> 8 * (k % 4));
        }
    }
    return 0;
}

void eeSrcWrite(EE_DEVICE* dev, int converter, uint8_t reg, uint8_t value) {
    uint8_t bytes[converterTransferBytes] = {reg, 0, value};
    eeSerialTransfer(dev, converter, bytes, bytes, converterTransferBytes);
}

// The value comes back in the third byte, where a write carries its own. After a failed transfer
// the array is unchanged, and the result is 0.
uint8_t eeSrcRead(EE_DEVICE* dev, int converter, uint8_t reg) {
    uint8_t bytes[converterTransferBytes] = {static_cast<uint8_t>(reg | converterReadBit), 0, 0};
    eeSerialTransfer(dev, converter, bytes, bytes, converterTransferBytes);
    return bytes[2];
}

void eeSrcLoadDefaults(EE_DEVICE* dev, int converter, const uint8_t* table) {
    eeSrcWrite(dev, converter, 0x7F, 0);
    eeSrcWrite(dev, converter, 0x01, 0x80);
    waitUs(100);
    eeSrcWrite(dev, converter, 0x7F, 0);
    eeSrcWrite(dev, converter, 0x01, 0);
    // The transfer writes the received bytes over its array, so the constant table is sent from a
    // copy. A caller's table must hold at least converterDefaultsSent bytes.
    uint8_t bytes[converterDefaultsSent];
    for (int k = 0; k < converterDefaultsSent; ++k) bytes[k] = table[k];
    eeSerialTransfer(dev, converter, bytes, bytes, converterDefaultsSent);
}

// Runs while configureSrcs holds the converters in reset; the final true keeps that bit set, where
// an ordinary transfer would clear it and end the reset early.
void eeSendSetupWords(EE_DEVICE* dev) {
    uint8_t first[3] = {0x30, 0x1B, 0x88};
    eeSerialTransfer(dev, 3, first, first, 3, true);
    waitUs(100);
    uint8_t second[3] = {0x30, 0x6C, 0x17};
    eeSerialTransfer(dev, 4, second, second, 3, true);
    waitUs(100);
}

void eeWriteSyncDac(EE_DEVICE* dev, uint16_t value) {
    // High byte first after a zero byte: 0x1234 goes out as 0x00, 0x12, 0x34.
    uint8_t bytes[3] = {0, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    eeSerialTransfer(dev, dacDevice, bytes, bytes, 3);
}

int configureSrcs(EE_DEVICE* dev) {
    // The reset and the defaults run once per device, until srcsConfigured is cleared; everything
    // below is applied again on each call.
    if (!dev->srcsConfigured) {
        if (traceOn()) std::printf("SRCS are unconfigured, resetting and programming default registers\n");
        const uint32_t control = eeReadBoardControl(dev) & ~cardBit::converterReset;
        eeWriteBoardControl(dev, control | cardBit::converterReset);
        waitUs(5000);
        eeSendSetupWords(dev);
        waitUs(5000);
        // control was saved with the reset bit clear, so writing it back ends the reset. The
        // defaults follow only then, as the converters must be out of reset to take them.
        eeWriteBoardControl(dev, control);
        eeSrcLoadDefaults(dev, analogConverter, converterDefaults);
        eeSrcLoadDefaults(dev, digitalConverter, converterDefaults);
        dev->srcsConfigured = 1;
    }
    if (!dev->srcLoopback) {
        if (traceOn()) std::printf("Configuring SRCs for NORMAL mode\n");
        for (int converter : {analogConverter, digitalConverter}) eeSrcWrite(dev, converter, 7, 0x60);
        eeSrcWrite(dev, analogConverter, 3, 0x30);
        eeSrcWrite(dev, digitalConverter, 3, 0x38);
        for (int converter : {analogConverter, digitalConverter}) eeSrcWrite(dev, converter, 4, 3);
        eeSrcWrite(dev, analogConverter, 13, 8);
        // The same choice as in eeSetRouting, so a routing set earlier survives a new
        // configuration. The loopback branch does not look at digitalSlaved.
        eeSrcWrite(dev, digitalConverter, 13, dev->digitalSlaved ? 8 : 9);
    } else {
        if (traceOn()) std::printf("Configuring SRCs for Loopback mode\n");
        for (int converter : {analogConverter, digitalConverter}) {
            eeSrcWrite(dev, converter, 7, 0x7C);
            eeSrcWrite(dev, converter, 3, 0x30);
            eeSrcWrite(dev, converter, 4, 0);
        }
        eeSrcWrite(dev, analogConverter, 13, 8);
        eeSrcWrite(dev, digitalConverter, 13, 9);
    }
    // Must come after the mode set-up, which has just written register 3 with the mute bit clear.
    muteConverter(dev, analogConverter, dev->analogMute != 0, "analog");
    muteConverter(dev, digitalConverter, dev->digitalMute != 0, "digital");

    uint32_t audio = eeReadAudioControl(dev);
    if (dev->fpgaLoopback) {
        if (traceOn()) {
            std::printf("Configuring FPGA for loopback operation (%s)\n",
                        dev->fpgaLoopbackCrossed ? "crossed" : "straight");
        }
        audio = cardBit::withBit(audio | cardBit::fpgaLoopback, cardBit::loopbackCrossed, dev->fpgaLoopbackCrossed != 0);
    } else {
        audio &= ~cardBit::fpgaLoopback;
    }
    eeWriteAudioControl(dev, audio);
    for (int converter : {analogConverter, digitalConverter}) {
        // Register 1 is written once the modes, mutes and FPGA path are set. The two values differ
        // only in bit 0x10.
        eeSrcWrite(dev, converter, 1, dev->srcLoopback ? 0x27 : 0x37);
    }
    eeWriteBoardControl(dev, cardBit::withBit(eeReadBoardControl(dev), cardBit::relayBypass, dev->bypassRequested != 0));
    // The capture bits come last, so that capture starts only with the converters and the relay
    // already set up.
    audio = cardBit::withBit(eeReadAudioControl(dev), cardBit::analogCapture, dev->analogCaptureOn != 0);
    eeWriteAudioControl(dev, cardBit::withBit(audio, cardBit::digitalCapture, dev->digitalCaptureOn != 0));
    return 0;
}

int eeMuteAnalog(EE_DEVICE* dev, int on) {
    // Kept in the device as well as written, because configureSrcs overwrites register 3 and
    // restores the mute from this field.
    dev->analogMute = on;
    muteConverter(dev, analogConverter, on != 0, "analog");
    return 0;
}

int eeMuteDigital(EE_DEVICE* dev, int on) {
    dev->digitalMute = on;
    muteConverter(dev, digitalConverter, on != 0, "digital");
    return 0;
}

int eeSetRouting(EE_DEVICE* dev, int on) {
    dev->digitalSlaved = on;
    eeSrcWrite(dev, digitalConverter, 13, on ? 8 : 9);
    return 0;
}

int eeReadAudioStatus(EE_DEVICE* dev) {
    auto rate = [dev](int converter) {
        // The ratio is 16 bits, high byte in register 0x32, and 2048 stands for 44100 Hz: 0x0800
        // gives 44100, 0x0400 gives 22050.
        const uint32_t ratio = uint32_t{eeSrcRead(dev, converter, 0x32)} << 8 | eeSrcRead(dev, converter, 0x33);
        return static_cast<float>(ratio / 2048.0 * 44100.0);
    };
    dev->analogRate = rate(analogConverter);
    dev->digitalRate = rate(digitalConverter);
    const uint32_t status = eeReadAudioStatusRegister(dev);
    dev->analogLocked = (status & cardBit::unlocked) == 0;
    // The digital stream has the same status bits as the analog one, digitalShift places higher;
    // the shift binds tighter than the &.
    dev->digitalLocked = (status & cardBit::unlocked << cardBit::digitalShift) == 0;
    dev->analogSilence = (status & cardBit::silence) != 0;
    dev->digitalSilence = (status & cardBit::silence << cardBit::digitalShift) != 0;
    return 0;
}

// Stops both captures, then clears the tables of all engines while the master reset is held. The
// captures stay off afterwards; configureSrcs turns them on again from analogCaptureOn and
// digitalCaptureOn.
int eeResetDmaMaster(EE_DEVICE* dev) {
    eeWriteAudioControl(dev, eeReadAudioControl(dev) & ~(cardBit::analogCapture | cardBit::digitalCapture));
    const uint32_t control = eeReadBoardControl(dev);
    eeWriteBoardControl(dev, control | cardBit::dmaMasterReset);
    eeWriteDmaControl(dev, 0xFF);
    for (int engine = 0; engine < dmaEngineCount; ++engine) eeClearSgTable(dev, engine);
    // The value read before the reset goes back with the reset bit forced clear, so the reset ends
    // even if the bit was already set on entry.
    eeWriteBoardControl(dev, control & ~cardBit::dmaMasterReset);
    eeWriteIntStatus(dev, cardBit::dma);
    return 0;
}

void eeDumpRegisters(EE_DEVICE* dev) {
    std::printf("Device Registers\n");
    std::printf("  Revision ID:         0x%08x\n", eeReadRevisionId(dev));
    std::printf("  Interrupt Status:    0x%08x\n", eeReadIntStatus(dev));
    std::printf("  Interrupt Mask:      0x%08x\n", eeReadIntMask(dev));
    std::printf("  DMA Status:          0x%08x\n", eeReadDmaStatus(dev));
    std::printf("  DMA Control:         0x%08x\n", eeReadDmaControl(dev));
    std::printf("  Board Control:       0x%08x\n", eeReadBoardControl(dev));
    std::printf("  Board Status:        0x%08x\n", eeReadBoardStatus(dev));
    std::printf("  Audio Control:       0x%08x\n", eeReadAudioControl(dev));
    std::printf("  Audio Status:        0x%08x\n", eeReadAudioStatusRegister(dev));
    // Each sample count line shows the captured count, then the output count. The registers are
    // read one after another, so running counters are not from the same instant.
    std::printf("  Analog Sample Count: 0x%08x | ", eeReadAnalogCaptureCount(dev));
    std::printf("0x%08x\n", eeReadAnalogOutputCount(dev));
    std::printf("  Digital Sample Count:0x%08x | ", eeReadDigitalCaptureCount(dev));
    std::printf("0x%08x\n", eeReadDigitalOutputCount(dev));
    std::printf("  Analog Diversity:    0x%08x\n", eeReadAnalogDiversity(dev));
    std::printf("  Digital Diversity:   0x%08x\n", eeReadDigitalDiversity(dev));
    std::printf("  10 MHz Error Count:  0x%08x\n", eeReadTenMhz(dev));
}

void eePrintAudioStatus(EE_DEVICE* dev) {
    // Refreshes rates, lock and silence from the card, which takes serial transfers to both
    // converters. The loss and error counts below are printed as the device structure holds them.
    eeReadAudioStatus(dev);
    auto stream = [](const char* label, int locked, float rate, int silence) {
        std::printf("%s", label);
        // Rate and silence are shown only for a locked stream.
        if (locked) {
            std::printf("LOCKED at %5.2f Hz", static_cast<double>(rate));
            std::printf("%s", silence ? " (silence)" : " (audio present)");
        } else {
            std::printf("UNLOCKED");
        }
        std::printf("\n");
    };
    std::printf("Audio Status:\n");
    stream("  Analog Stream:        ", dev->analogLocked, dev->analogRate, dev->analogSilence);
    stream("  Digital Stream:       ", dev->digitalLocked, dev->digitalRate, dev->digitalSilence);
    std::printf("  Analog Errors:        %d capture losses, %d protocol errors\n", dev->analogCaptureLosses,
                dev->analogProtocolErrors);
    std::printf("  Digital Errors:       %d capture losses, %d protocol errors\n", dev->digitalCaptureLosses,
                dev->digitalProtocolErrors);
}
