// The card's texts for the console and the front panel: the register dump and the
// three-line audio status.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "hardware/exporterPciInterface.h"

namespace {

// Appends formatted text, cut at the buffer's end; the text stays terminated.
class cutText {
public:
    // The buffer stays the caller's. With a size of 0 or less it is not touched at all, and add
    // then returns at its first test.
    cutText(char* buffer, int size) : buffer_(buffer), size_(size) {
        if (size_ > 0) buffer_[0] = '\0';
    }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Only the place of the terminator is left: with size 8 and length 7 there is nothing more
        // to add.
        if (length_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(buffer_ + length_, static_cast<size_t>(size_ - length_), format, args);
        va_end(args);
        // vsnprintf returns the length the uncut text would have had, so it must be limited: with
        // size 10 and length 6, adding 8 characters stores 3 and returns 8, and the length becomes
        // 9, not 14. A negative result leaves the length as it was.
        if (written > 0) length_ = std::min(length_ + written, size_ - 1);
    }
    int length() const { return length_; }

private:
    char* buffer_;
    int size_;
    int length_ = 0;
};

// -10 log10 of a power fraction, at most 99.
double decibelsBelow(double power) { return std::min(99.0, -10.0 * std::log10(power)); }

}  // namespace

// Returns 0 with and without a device, not the text's length; without one the buffer holds an
// empty string. The mutex is held over all reads, so other users of it cannot change registers
// halfway through the dump.
int exporterPciInterface::formatRegisterDump(char* buffer, int size) {
    cutText text(buffer, size);
    if (!device_) return 0;
    std::lock_guard<pciKit::kitMutex> hold(device_->mutex);
    EE_DEVICE* dev = device_;
    text.add("PCI Card Status\n");
    text.add("Device Registers\n");
    text.add("  Revision ID:         0x%08x\n", eeReadRevisionId(dev));
    text.add("  Interrupt Status:    0x%08x\n", eeReadIntStatus(dev));
    text.add("  Interrupt Mask:      0x%08x\n", eeReadIntMask(dev));
    text.add("  DMA Status:          0x%08x\n", eeReadDmaStatus(dev));
    text.add("  DMA Control:         0x%08x\n", eeReadDmaControl(dev));
    text.add("  Board Control:       0x%08x\n", eeReadBoardControl(dev));
    text.add("  Board Status:        0x%08x\n", eeReadBoardStatus(dev));
    text.add("  Audio Control:       0x%08x\n", eeReadAudioControl(dev));
    text.add("  Audio Status:        0x%08x\n", eeReadAudioStatusRegister(dev));
    text.add("  Analog Sample Count: 0x%08x | ", eeReadAnalogCaptureCount(dev));
    // A call of its own, because the order in which arguments are evaluated is not fixed: this way
    // the capture count is read before the output count.
    text.add("0x%08x\n", eeReadAnalogOutputCount(dev));
    text.add("  Digital Sample Count:0x%08x | ", eeReadDigitalCaptureCount(dev));
    text.add("0x%08x\n", eeReadDigitalOutputCount(dev));
    text.add("  Analog Diversity:    0x%08x\n", eeReadAnalogDiversity(dev));
    text.add("  Digital Diversity:   0x%08x\n", eeReadDigitalDiversity(dev));
    text.add("  10 MHz Error Count:  0x%08x\n", eeReadTenMhz(dev));
    text.add("  HPI Address:         0x%08x\n", eeReadHpiAddress(dev));
    text.add("  HPI Data:            0x%08x\n", eeReadHpiData(dev));
    text.add("  HPI Status:          0x%08x\n", eeReadHpiStatus(dev));
    return 0;
}

// Builds a line of rates, a line of levels and a line of errors or modes, analog on the left and
// digital on the right. With both inputs locked at 48000 the first line reads "A:48000  D:48000
// Hz".
int exporterPciInterface::formatAudioStatus(const cardAudioStatus& status, char* buffer, int size) {
    cutText text(buffer, size);
    if (status.analogLocked) {
        text.add("A:%-6.0f ", static_cast<double>(status.analogRate));
    } else {
        text.add("A:UNLCK ");
    }
    if (status.digitalLocked) {
        text.add("D:%-6.0f", static_cast<double>(status.digitalRate));
    } else {
        text.add("D:UNLCK ");
    }
    text.add("Hz\n");

    // Averages the first two values as powers before taking the logarithm: 0.01 and 0.03 give
    // 0.02, shown as 17. Powers of 0 have an infinite logarithm, which decibelsBelow cuts to 99.
    auto levels = [this](int stream, double& mean, double& peak) {
        float p = 0, q = 0, r = 0, s = 0;
        getAudioLevels(stream, &p, &q, &r, &s);
        mean = decibelsBelow((static_cast<double>(p) + q) / 2.0);
        // The larger power is the smaller number of decibels below full scale, so the maximum is
        // taken before the conversion.
        peak = decibelsBelow(std::max(r, s));
    };
    double mean = 0;
    double peak = 0;
    if (status.analogSilence) {
        text.add(" SILENT ");
    } else {
        levels(0, mean, peak);
        // The figures count downwards from full scale and are positive, so the minus sign is part
        // of the text: mean 20 and peak 6 show as -20/6.
        text.add(" -%-2.0f/%-2.0f ", mean, peak);
    }
    if (status.digitalSilence) {
        text.add(" SILENT ");
    } else {
        levels(1, mean, peak);
        text.add("  -%-2.0f/%-2.0f", mean, peak);
    }
    // The unit appears when at least one of the two sides has shown figures.
    text.add(status.analogSilence && status.digitalSilence ? "    \n" : "dBFs\n");

    auto errors = [&text](int captureOrProtocol, int underruns) {
        // Blanks stand in for a missing word, so this field keeps its 10 characters and the
        // digital side stays in its column.
        text.add(captureOrProtocol ? "CERR " : "     ");
        text.add(underruns ? "PERR " : "     ");
    };
    // Errors take the place of the mode: a bypassed card with a capture loss shows CERR and not
    // BYPASS.
    if (status.analogCaptureLosses || status.analogProtocolErrors || status.analogPlayUnderruns) {
        errors(status.analogCaptureLosses || status.analogProtocolErrors, status.analogPlayUnderruns);
    } else {
        text.add(status.bypassRequested || status.relayBypass ? " <BYPASS> " : "  < OK >  ");
    }
    if (status.digitalCaptureLosses || status.digitalProtocolErrors || status.digitalPlayUnderruns) {
        errors(status.digitalCaptureLosses || status.digitalProtocolErrors, status.digitalPlayUnderruns);
    } else {
        text.add(status.digitalSlaved ? "<SLAVED> " : " < OK >  ");
    }
    text.add("\n");
    // The length actually stored, without the terminator, also when the text was cut.
    return text.length();
}
