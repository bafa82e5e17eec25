// The card's registers in its first memory space: byte offsets, the bits the card code
// and the card share, and the layout of the scatter-gather tables and the serial-engine
// buffer. All registers are 32 bits wide.
#pragma once

#include <cstdint>

namespace cardRegister {

constexpr uint32_t revisionId = 0x00;
constexpr uint32_t intStatus = 0x04;  // writing 1s clears them
constexpr uint32_t intMask = 0x08;    // zeroed by the kernel side of every interrupt
constexpr uint32_t boardControl = 0x0C;
constexpr uint32_t boardStatus = 0x10;
constexpr uint32_t dmaStatus = 0x14;
constexpr uint32_t dmaControl = 0x18;
constexpr uint32_t audioControl = 0x1C;
constexpr uint32_t audioStatus = 0x20;
constexpr uint32_t analogLevel1 = 0x24;
constexpr uint32_t analogLevel2 = 0x28;
constexpr uint32_t digitalLevel1 = 0x2C;
constexpr uint32_t digitalLevel2 = 0x30;
constexpr uint32_t uartTx = 0x34;
constexpr uint32_t uartRx = 0x38;
constexpr uint32_t analogCaptureCount = 0x3C;
constexpr uint32_t digitalCaptureCount = 0x40;
constexpr uint32_t analogOutputCount = 0x44;
constexpr uint32_t digitalOutputCount = 0x48;
constexpr uint32_t analogDiversity = 0x4C;
constexpr uint32_t digitalDiversity = 0x50;
constexpr uint32_t tenMhz = 0x54;
constexpr uint32_t headphoneVolume = 0x58;
constexpr uint32_t ppsSeconds = 0x5C;
constexpr uint32_t hpiAddress = 0x60;
constexpr uint32_t hpiWriteData = 0x64;
constexpr uint32_t hpiData = 0x68;
constexpr uint32_t hpiStatus = 0x6C;
constexpr uint32_t lastRegister = hpiStatus;

// Scatter-gather tables: engine n, entry i (0-31) at sgTables + (n * 32 + i) * 8; word 0
// holds the valid bit and the byte count, word 1 the bus address.
constexpr uint32_t sgTables = 0x4000;
constexpr uint32_t sgEntriesPerEngine = 32;
constexpr uint32_t sgEntriesPerHalf = 16;
constexpr uint32_t sgValid = 0x80000000;
constexpr uint32_t sgCountMask = 0x000FFFFF;
constexpr uint32_t sgEntryOffset(uint32_t engine, uint32_t entry) {
    return sgTables + (engine * sgEntriesPerEngine + entry) * 8;
}
// Byte k of a serial-engine transfer is bits 8 * (k mod 4) up of the word at
// serialBuffer + 4 * (k div 4).
constexpr uint32_t serialBuffer = 0x8000;
constexpr uint32_t serialBufferBytes = 0x400;
// The memory space's length.
constexpr uint32_t spaceBytes = 0x10000;

}  // namespace cardRegister

namespace cardBit {

// value with bit set or cleared.
constexpr uint32_t withBit(uint32_t value, uint32_t bit, bool on) { return on ? value | bit : value & ~bit; }

// intStatus and intMask
constexpr uint32_t fatalDma = 1u << 0;
constexpr uint32_t dmaTimeout = 1u << 1;
constexpr uint32_t dma = 1u << 2;
constexpr uint32_t audioStatusChanged = 1u << 8;
// Receive error group g (0 A, 1 B, 2 C) of serial port p.
constexpr uint32_t uartReceiveError(uint32_t group, uint32_t port) {
    return 1u << (11 + 3 * group + port);
}
constexpr uint32_t tenMhzReady = 1u << 20;

// boardControl
constexpr uint32_t dspReset = 1u << 8;
constexpr uint32_t converterReset = 1u << 9;
constexpr uint32_t relayBypass = 1u << 10;
constexpr uint32_t dmaMasterReset = 1u << 11;
constexpr uint32_t serialCountShift = 16;
constexpr uint32_t serialCountMask = 0x3FF;
constexpr uint32_t serialDeviceShift = 28;
constexpr uint32_t serialDeviceMask = 0x7;
constexpr uint32_t serialBusy = 1u << 31;

// boardStatus
constexpr uint32_t relayNormal = 1u << 0;

// dmaStatus of engine n: idle, flags A and B; dmaControl: reset, low and high armed, run.
constexpr uint32_t engineIdle(uint32_t n) { return 1u << n; }
constexpr uint32_t engineFlagA(uint32_t n) { return 1u << (n + 8); }
constexpr uint32_t engineFlagB(uint32_t n) { return 1u << (n + 16); }
constexpr uint32_t engineReset(uint32_t n) { return 1u << n; }
constexpr uint32_t engineLowArmed(uint32_t n) { return 1u << (n + 8); }
constexpr uint32_t engineHighArmed(uint32_t n) { return 1u << (n + 16); }
constexpr uint32_t engineRun(uint32_t n) { return 1u << (n + 24); }
constexpr uint32_t dmaTimeoutCyclesMask = 0xF0000000;

// audioControl
constexpr uint32_t fpgaLoopback = 1u << 0;
constexpr uint32_t loopbackCrossed = 1u << 1;
constexpr uint32_t analogCapture = 1u << 6;
constexpr uint32_t digitalCapture = 1u << 7;

// audioStatus: per stream (analog at shift 0, digital at 8) the events below; the enables
// of those bits sit 16 bits higher.
constexpr uint32_t digitalShift = 8;
constexpr uint32_t unlocked = 1u << 0;
constexpr uint32_t protocolError = 1u << 1;
constexpr uint32_t silence = 1u << 2;
constexpr uint32_t captureLoss = 1u << 3;
constexpr uint32_t playUnderrun = 1u << 4;
constexpr uint32_t playHeaderError = 1u << 5;
constexpr uint32_t audioEventBits = 0x0000FFFF;

// uartTx and uartRx: port p's byte at bits 8p, its busy (valid) bit at 24 + p.
constexpr uint32_t uartFlag(uint32_t port) { return 1u << (24 + port); }

// hpiStatus: the operations the host starts and that stay busy until done; a control
// word also carries 8 (hold the DSP for the host) or 0x10 (run its program).
constexpr uint32_t hpiWriteBusy = 1u << 0;
constexpr uint32_t hpiReadBusy = 1u << 1;
constexpr uint32_t hpiControlBusy = 1u << 2;
constexpr uint32_t hpiHold = 1u << 3;
constexpr uint32_t hpiRun = 1u << 4;

// tenMhz
constexpr uint32_t tenMhzCountMask = 0x00FFFFFF;
constexpr uint32_t driveInternalPps = 1u << 26;
constexpr uint32_t tenMhzRestart = 1u << 27;
constexpr uint32_t tenMhzMeasure = (1u << 28) | (1u << 29);

}  // namespace cardBit

// Audio blocks: 513 stereo pairs of two 32-bit host-order words; a sample word holds its
// 24-bit sample in bits 8-31. The header pair's left word has the low nibble 5 and the
// stream position of the sample that follows it in bits 8-31; its right word the low
// nibble 0xB. A digital block carries it last, an analog block first.
namespace cardAudio {
constexpr uint32_t samplesPerBlock = 512;
constexpr uint32_t pairsPerBlock = 513;
constexpr uint32_t blockBytes = pairsPerBlock * 8;
constexpr uint32_t digitalHeaderIndex = 512;
constexpr uint32_t analogHeaderIndex = 0;
constexpr uint32_t headerLeftNibble = 0x5;
constexpr uint32_t headerRightNibble = 0xB;
constexpr uint32_t counterMask = 0x00FFFFFF;
constexpr uint32_t sampleRate = 44100;
}  // namespace cardAudio
