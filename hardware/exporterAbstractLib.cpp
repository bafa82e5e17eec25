// The exporter's card object: its start, the digital input test mode and the console's
// prints.
#include "hardware/exporterAbstractLib.h"

#include <algorithm>
#include <cstdio>

#include "services/errTrcLog.h"
#include "services/nameTables.h"
#include "services/trace.h"

namespace {

constexpr const char* sourceName = "exporterAbstractLib";
constexpr int sineMode = 2;

}  // namespace

exporterAbstractLib::exporterAbstractLib(pciKit::driver& kit) : exporterPciInterface(kit) {}

// The log is set first, so that the reports below reach it. A null level keeps the object's own
// trace level. A null manager is stored all the same, and makeBlock then fails with its memory
// error.
int exporterAbstractLib::initPciStage1(memMgrQM* manager, ::traceLevel* level, ErrTrcLog* errorLog) {
    log = errorLog;
    if (level) libTraceLevel_ = level;
    int errors = 0;
    if (!manager) {
        reportError(log, 3, 16001, sourceName, "initPciStage1", 176,
                    "Attempt to initialize exporterAbstractLib with NULL memory manager pointer");
        ++errors;
    }
    QM_TRACE(libTraceLevel_, 0, "Before initializeFpga\n");
    if (initializeFpga() != 0) {
        reportError(log, 3, 16002, sourceName, "initPciStage1", 182, "FPGA initialization failure");
        ++errors;
    }
    QM_TRACE(libTraceLevel_, 0, "initializeFpga complete\n");
    memMgr_ = manager;
    return errors;
}

// A frequency of 5 becomes 20 and a scale of 2 becomes 1, but samples is not clamped: with 0 or
// less, mode 2 still makes one block before sineBlock sets the mode back to 0. The phase of an
// earlier sine is kept.
void exporterAbstractLib::setDigitalMode(int mode, float frequency, float scale, int samples) {
    digScale = std::min(std::max(scale, static_cast<float>(digScaleLowest)), static_cast<float>(digScaleHighest));
    digFreq = std::min(std::max(frequency, static_cast<float>(digFreqLowest)), static_cast<float>(digFreqHighest));
    digSamples = samples;
    digMode = mode;
    if (mode == sineMode) {
        // The period is one capture block of the digital path.
        const float period = static_cast<float>(digitalBlockBytes) / 44100.0f;
        std::printf(" Starting timer.... %f\n", static_cast<double>(period));
        // A block of 2048 pairs lasts 2048 / 44100 = 0.046 s, so sineBlock delivers at the pace of
        // real capture.
        tmrStart(&digTimer_, period);
    }
}

void exporterAbstractLib::printPacketStats(std::ostream& out) const {
    out << std::left << "Digital Packets:  Rx=" << digitalPacketsRx << " Tx=" << digitalPacketsTx << "\n"
        << "Analog  Packets:  Rx=" << analogPacketsRx << " Tx=" << analogPacketsTx << "\n";
}

void exporterAbstractLib::printDigModeOptions(std::ostream& out) {
    out << "DigMode Options:\n";
    for (int mode = 0; mode <= lastDigitalMode; ++mode) out << " " << mode << ": " << digitalModeName(mode) << "\n";
}

// The remaining samples can be negative after a sine, since sineBlock takes off whole blocks.
void exporterAbstractLib::printDigMode(std::ostream& out) const {
    out << "DigMode:" << digMode << " (" << digitalModeName(digMode) << ") freq:" << digFreq << " scale:" << digScale
        << " samplesRemaining:" << digSamples << "\n";
}
