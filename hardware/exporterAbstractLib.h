// The card object as the exporter holds it: the card brought up in two stages, the one
// core request transaction between the main loop and the core library, the digital
// input test mode and the packet counters of the console.
#pragma once

#include <cstdint>
#include <ostream>

#include "hardware/coreTransaction.h"
#include "hardware/exporterPciInterface.h"
#include "osAbstraction/traceLevel.h"
#include "services/cppTimer.h"

class memMgrQM;

class exporterAbstractLib : public exporterPciInterface, public coreTransaction {
public:
    explicit exporterAbstractLib(pciKit::driver& kit = activePciKit());

    // The card's start: 16001 without a memory manager, 16002 when the card fails; the
    // number of errors (both reported, and every step still runs).
    virtual int initPciStage1(memMgrQM* manager, ::traceLevel* level, ErrTrcLog* errorLog);
    // The second stage of the card's start: the transaction is idle.
    int initPciStage2() {
        initTransaction();
        return 0;
    }

    // The digital input test mode: scale clamped to 0.1-1.0, frequency to 20-20000 Hz.
    void setDigitalMode(int mode, float frequency, float scale, int samples);
    void printPacketStats(std::ostream& out) const;
    static void printDigModeOptions(std::ostream& out);
    void printDigMode(std::ostream& out) const;

    // Requested transfer sizes of the analog and digital capture paths, as size codes
    // (1..7 for 64..4096 bytes) and in bytes; applied when the transfers are next set up.
    int32_t analogBlockCode = 6;
    int32_t digitalBlockCode = 6;
    int32_t analogBlockBytes = 2048;
    int32_t digitalBlockBytes = 2048;

    uint32_t digitalPacketsTx = 0;
    uint32_t digitalPacketsRx = 0;
    uint32_t analogPacketsRx = 0;
    uint32_t analogPacketsTx = 0;

    int digMode = 0;
    float digFreq = 0.0f;
    float digScale = 0.0f;
    int digSamples = 0;

private:
    memMgrQM* memMgr_ = nullptr;
    ::traceLevel ownTraceLevel_{2};
    ::traceLevel* libTraceLevel_ = &ownTraceLevel_;
    cppTimer digTimer_{};
};
