// The card's interrupt handler, on the kit's interrupt thread: DMA faults, the audio
// status with its counters and reports, the DMA engines, and the 10 MHz measurement.
#include <cstdio>
#include <mutex>

#include "hardware/cardReport.h"
#include "hardware/dmaHandler.h"
#include "hardware/exporterPciInterface.h"
#include "services/clock.h"

namespace {

constexpr const char* sourceName = "exporterPciInterface";
// Bounds the service loop in interruptHandler, which holds the device mutex throughout: a status
// bit that refuses to clear would otherwise keep every other user of the card waiting.
constexpr int maxPasses = 12;

// One trace line per audio status bit that changed, in the order of the bits.
struct audioEventText {
    uint32_t bit;
    // Used directly as a printf format, so a row needs exactly one %s, which is filled with set or
    // clear.
    const char* text;
    const char* set;
    const char* clear;
};
constexpr audioEventText audioEventTexts[] = {
    {1u << 0, " [analog lock %s]\n", "LOST", "RECOVERED"},
    {1u << 1, " [analog protocol error %s]\n", "DETECTED", "CLEARED"},
    {1u << 2, " [analog silence %s]\n", "DETECTED", "CLEARED"},
    {1u << 3, " [analog capture loss %s]\n", "DETECTED", "CLEARED"},
    {1u << 4, " [analog play underrrun %s]\n", "DETECTED", "CLEARED"},
    {1u << 5, " [analog play header error %s]\n", "DETECTED", "CLEARED"},
    {1u << 8, " [digital lock %s]\n", "LOST", "RECOVERED"},
    {1u << 9, " [digital protocol error %s]\n", "DETECTED", "CLEARED"},
    {1u << 10, " [digital silence %s]\n", "DETECTED", "CLEARED"},
    {1u << 12, " [digital play underrrun %s]\n", "DETECTED", "CLEARED"},
    {1u << 13, " [digital play header error %s]\n", "DETECTED", "CLEARED"},
};

}  // namespace

void exporterPciInterface::genericIntHandler(EE_DEVICE* dev, const pciKit::interruptResult&) {
    if (dev->owner) {
        dev->owner->interruptHandler();
    } else {
        cardError(sourceName, "genericIntHandler", "Interrupt called without device context\n");
    }
}

// Repeats read, serve and acknowledge until no enabled status bit is left. The device mutex is
// held for the whole run, so audioStatusChanged and read10MhzError use the registers without
// locking.
void exporterPciInterface::interruptHandler() {
    EE_DEVICE* dev = device_;
    if (traceLevel.load(std::memory_order_relaxed) > 4) std::printf("Interrupt Handler\n");
    std::lock_guard<pciKit::kitMutex> hold(dev->mutex);
    uint32_t status = eeReadIntStatus(dev);
    for (int pass = 1; (dev->intMask & status) != 0; ++pass) {
        if (status & cardBit::dmaTimeout) std::printf("DMA Timeout detected\n");
        if (status & cardBit::fatalDma) {
            if (!fatalDma_) std::printf("ERROR: FATAL DMA CONDITION\n");
            // Stays set for the rest of the handler's life as far as this path goes; the message
            // is printed just on the change from 0.
            fatalDma_ = 1;
        }
        if (status & cardBit::audioStatusChanged) audioStatusChanged();
        // Active engines are served on each pass whatever the status bits say, highest number
        // first: activeEngines 0b101 runs engine 2, then engine 0.
        for (int n = dmaEngineCount - 1; n >= 0; --n) {
            if (dev->activeEngines & 1u << n) dma_isr(dev->engines[n], 0);
        }
        if (status & cardBit::tenMhzReady) tenMhzNew_ = read10MhzError(&tenMhzValue_, &tenMhzCode_);
        // Acknowledged after the service, and just the enabled bits seen in this pass. The fresh
        // read that follows catches events raised meanwhile and gives them another pass.
        eeWriteIntStatus(dev, dev->intMask & status);
        status = eeReadIntStatus(dev);
        if (pass == maxPasses) {
            std::printf("Stuck interrupt ... exiting (0x%08x 0x%08x)\n", status, dev->intMask);
            break;
        }
    }
    // Reached on every way out of the loop, the stuck exit included, so the card ends with the
    // mask kept in the device record.
    eeWriteIntMask(dev, dev->intMask);
}

void exporterPciInterface::audioStatusChanged() {
    EE_DEVICE* dev = device_;
    const uint32_t s = eeReadAudioStatusRegister(dev);
    // The trace follows changes while the counters below follow levels. With 0x001 before and
    // 0x101 now, changed is 0x100: the trace prints the digital lock line alone.
    const uint32_t changed = s ^ lastAudioStatus_;
    // Bits 0 and 8 report a lost lock, hence the inverted test.
    dev->analogLocked = (s & 1u << 0) == 0;
    dev->digitalLocked = (s & 1u << 8) == 0;
    dev->analogSilence = (s & 1u << 2) != 0;
    dev->digitalSilence = (s & 1u << 10) != 0;
    // Adds 1 when the bit is set, so a condition that persists is counted again at each audio
    // status interrupt.
    auto count = [s](int& counter, uint32_t bit) { counter += (s & 1u << bit) != 0; };
    count(dev->analogPlayUnderruns, 4);
    count(dev->digitalPlayUnderruns, 12);
    count(dev->analogCaptureLosses, 3);
    count(dev->digitalCaptureLosses, 11);
    count(dev->analogProtocolErrors, 1);
    count(dev->digitalProtocolErrors, 9);
    count(dev->analogPlayHeaderErrors, 5);
    count(dev->digitalPlayHeaderErrors, 13);
    // A sample loss goes to the error log; the registers behind it are for a trace.
    const bool dumps = traceLevel.load(std::memory_order_relaxed) != 0;
    // The counters above run regardless, but a loss is reported as an error only while that
    // capture is on.
    if (dev->analogCaptureOn == 1 && (s & 1u << 3)) {
        if (dumps) {
            const timeval now = activeClock().wall();
            std::printf("%d.%d: INT\n", static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec));
            std::printf("Audio Status:  0x%08x\n", eeReadAudioStatusRegister(dev));
            std::printf("Audio Control: 0x%08x\n", eeReadAudioControl(dev));
        }
        cardError(sourceName, "interruptHandler", "Sample loss on analog capture stream.\n");
        if (dumps) eeDumpRegisters(dev);
    }
    if (dev->digitalCaptureOn == 1 && (s & 1u << 11)) {
        cardError(sourceName, "interruptHandler", "Sample loss on digital capture stream.\n");
        if (dumps) eeDumpRegisters(dev);
    }
    if (traceLevel.load(std::memory_order_relaxed) != 0) {
        for (const audioEventText& event : audioEventTexts) {
            if (changed & event.bit) std::printf(event.text, (s & event.bit) ? event.set : event.clear);
        }
        std::printf("\n");
    }
    // Writes back the value sampled at the top, not a new reading, and does so after the dumps,
    // which therefore show the registers before this write.
    eeWriteAudioStatusRegister(dev, s);
    lastAudioStatus_ = s;
}

// Returns 1 with a measurement, or 0 with value and code both zeroed. The code is the top two
// bits, 0 to 3: 0xC0000000 >> 30 gives 3.
int exporterPciInterface::read10MhzError(uint32_t* value, uint8_t* code) {
    const uint32_t v = eeReadTenMhz(device_);
    *value = 0;
    *code = 0;
    if ((v & cardBit::tenMhzMeasure) == 0) return 0;
    if (v & cardBit::tenMhzRestart) {
        // The first measurement after the set-up spans a partial second: dropped.
        eeWriteTenMhz(device_, v & ~cardBit::tenMhzRestart);
        return 0;
    }
    *value = v & cardBit::tenMhzCountMask;
    *code = static_cast<uint8_t>(v >> 30);
    return 1;
}
