// The card object as the exporter holds it: the card brought up in two stages, the one
// core request transaction between the main loop and the core library, the digital
// input test mode and the packet counters of the console, and a capture and playout
// path of its own over the DMA engines.
#pragma once

#include <cstdint>
#include <deque>
#include <ostream>

#include "hardware/coreTransaction.h"
#include "hardware/exporterPciInterface.h"
#include "osAbstraction/traceLevel.h"
#include "services/cppTimer.h"

class memDescriptor;
class memMgrQM;
struct sineBuffer;

// Audio blocks waiting their turn, first in first out.
using descriptorQueue = std::deque<memDescriptor*>;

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

    // The digital input test modes: 0 off, 1 normal, 2 a sine of the test frequency and
    // scale (of full scale) for the test samples (stereo pairs).
    static constexpr int lastDigitalMode = 2;
    static constexpr double digFreqLowest = 20.0;
    static constexpr double digFreqHighest = 20000.0;
    static constexpr double digScaleLowest = 0.1;
    static constexpr double digScaleHighest = 1.0;
    // The digital input test mode: scale and frequency clamped to their ranges above.
    void setDigitalMode(int mode, float frequency, float scale, int samples);
    void printPacketStats(std::ostream& out) const;
    static void printDigModeOptions(std::ostream& out);
    void printDigMode(std::ostream& out) const;

    // The capture and playout path over engines 0 (analog capture), 1 (analog output),
    // 2 (digital capture) and 3 (monitor output). A block is a descriptor of the memory
    // manager cut into a 64-byte header and the samples: the block size's stereo pairs
    // and one more for the card's header pair, 8 bytes each. Callers release the blocks
    // they are given.

    // Make the next capture block of a stream: 0, or -1 when no DMA memory can be had.
    int makeMdRxDgtl();
    int makeMdRxAnlg();
    // Hand the stream's next capture block to its engine, at most 10 at a time: 1 queued.
    int queueSgiDigital();
    int queueSgiAnalog();
    // A captured digital block, or null when none has arrived. In the sine test mode the
    // block is a generated sine, one each timer period, until the test samples run out.
    // A copy goes to copyTo when given; a tone replaces the samples when given.
    memDescriptor* ioGetDigital(descriptorQueue* copyTo, sineBuffer* tone);
    // A captured analog block, or null; a copy goes to each queue given.
    memDescriptor* ioGetAnalog(descriptorQueue* copyTo, descriptorQueue* secondCopyTo);
    // Appends an analog block of the tone while the queue holds at most 7: 1 built,
    // 0 the queue is full, -1 no DMA memory.
    int ioBuildTone(descriptorQueue& queue, sineBuffer& tone);
    // Sends the queue's first block to the analog output / the monitor output, at most
    // 10 in flight, and releases blocks played, with their partners: 1 sent, else 0.
    int ioSendAnalog(descriptorQueue& queue);
    int ioSendMonitor(descriptorQueue& queue);
    // Starts the capture streams asked for and queues 10 blocks on each, of the block
    // sizes set now: 0, or -1 when
    // they cannot all be queued within 0.5 s (both captures off then).
    int startCapture(int analogOn, int digitalOn);
    // Transfers a stream has on its engine.
    int digitalQueued() const { return digitalIn_.queued; }
    int analogQueued() const { return analogIn_.queued; }
    bool isCaptureRunning(int digital) const { return (digital ? digitalIn_ : analogIn_).running; }

    // Requested block sizes of the analog and digital capture paths, as size codes
    // (1..7 for 64..4096) and as stereo sample pairs; each block made takes them.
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
    // One capture stream: its engine, its blocks on the engine and those it handed back.
    struct captureStream {
        captureStream(int engineNumber, const char* streamName, const char* errorText)
            : engine(engineNumber), name(streamName), memoryError(errorText) {}
        int engine;
        const char* name;          // "Digital" or "Analog", in the trace lines
        const char* memoryError;   // the text of 16008
        bool running = false;
        int queued = 0;
        memDescriptor* next = nullptr;  // made, not yet on the engine
        int32_t segmentLengths[3] = {};  // header, samples, end of list
        descriptorQueue captured;       // handed back by the engine, not yet taken
    };
    // One output: its engine and its blocks in flight.
    struct playStream {
        int engine;
        const char* name;  // "Analog" or "Monitor", in the trace lines
        int inFlight = 0;
    };

    // Where a block that cannot be made is reported.
    struct blockReports {
        const char* function;
        int memoryNumber;
        int memoryLine;
        int segmentLine;
    };
    // A block of the stream's layout, from its block size now, in DMA memory: 0, or -1
    // after the report.
    int makeBlock(memDescriptor** block, captureStream& stream, const blockReports& reports);
    // A block of the stream's layout, reported as its capture block's.
    int makeStreamBlock(memDescriptor** block, captureStream& stream);
    int makeCaptureBlock(captureStream& stream);
    int queueCapture(captureStream& stream);
    void takeCaptured(captureStream& stream, void* tag);
    memDescriptor* receive(captureStream& stream);
    memDescriptor* sineBlock();
    void copyTo(descriptorQueue* queue, const memDescriptor* block, captureStream& stream);
    int send(playStream& output, descriptorQueue& queue);
    static void setSampleLength(captureStream& stream, int32_t pairs);

    memMgrQM* memMgr_ = nullptr;
    ::traceLevel ownTraceLevel_{2};
    ::traceLevel* libTraceLevel_ = &ownTraceLevel_;
    cppTimer digTimer_{};
    double digPhase_ = 0.0;  // of the test sine, in cycles
    captureStream analogIn_{0, "Analog", "Could not get memory for ANALOG in mem descriptor"};
    captureStream digitalIn_{2, "Digital", "Could not get memory for digital in mem descriptor"};
    playStream analogOut_{1, "Analog"};
    playStream monitorOut_{3, "Monitor"};
};
