// A register-level model of the PCI card, written from what the card code expects of it:
// the register file, the eight DMA engines' side of the scatter-gather protocol, two
// audio inputs with their capture counters and converters, playback through the
// diversity delay, the relay, the serial control engine with its devices (converters,
// oscillator DAC, set-up words, the flash chip), three UARTs, the 1PPS, the 10 MHz
// measurement and the DSP behind the host port. Time moves only when the model is advanced, by hand or from the clock.
// One lock guards it; the card code's device mutex is always taken outside it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/cardRegisters.h"
#include "hardware/sim/simAudioSource.h"
#include "hardware/sim/simDsp.h"
#include "hardware/sim/spiNorFlash.h"
#include "osAbstraction/threadStart.h"
#include "osAbstraction/uniqueFd.h"

struct simCardConfig {
    uint32_t vendorId = 0x10EE;
    uint32_t deviceId = 0x1008;
    uint32_t revisionId = 0x01020304;
    std::array<simSourceConfig, 2> sources;  // analog, digital
    std::array<uint32_t, 2> startOffsets{};  // capture counter value when capture starts
    uint32_t captureFifoBlocks = 2;          // blocks held while no DMA entry is free
    spiNorFlashConfig flash;
    std::string flashImage;                  // backing file; empty: memory only
    uint32_t uartTxFifoBytes = 16;
    uint32_t uartRxFifoBytes = 256;
    uint32_t uartBytesPerSecond = 960;       // 9600 baud
    double oscillatorOffsetHz = 0.5;         // 10 MHz error at the DAC's middle
    double oscillatorHzPerDacStep = 0.001;   // a higher DAC word runs faster
    uint32_t tenMhzStartCount = 0;           // the measured count when it is restarted
    bool externalPps = false;                // a receiver drives the 1PPS
    size_t recordPairs = 0;                  // outputs kept for inspection, per output
    size_t serialLogTransfers = 1024;        // latest serial-engine transfers kept (at least 1)
    size_t dmaBufferLimit = 0;               // DMA buffers the kit hands out; 0: no limit
    simDspConfig dsp;
};

// Audio streams: 0 analog, 1 digital.
constexpr int simAnalog = 0;
constexpr int simDigital = 1;

// A fault of the header pair in the next block a stream captures: its nibbles crossed, or
// the pair moved to another index (the sample there takes its place).
enum class simHeaderFault { none, swapped, moved };

struct simStreamCounters {
    uint64_t captureStarts = 0;   // times the capture was switched on, its counter starting again
    uint64_t blocksCaptured = 0;  // blocks written to host memory
    uint64_t blocksPlayed = 0;    // blocks read from host memory
    uint64_t captureLosses = 0;
    uint64_t playUnderruns = 0;
    uint64_t playHeaderErrors = 0;
    uint64_t protocolErrors = 0;
};

struct simCardCounters {
    int64_t samples = 0;  // card samples since the model started
    std::array<uint32_t, 2> captureCount{};
    std::array<uint32_t, 2> captureStartCount{};  // where the counter started at the last start
    // Card samples the counter has stood still since its capture stopped; 0 while it runs.
    std::array<int64_t, 2> captureStillSamples{};
    std::array<uint32_t, 2> outputCount{};
    std::array<double, 2> currentDelay{};
    std::array<simStreamCounters, 2> streams{};
    std::array<uint64_t, 8> engineHalves{};  // halves finished per engine
    uint64_t interruptsRaised = 0;  // times the line went active
    uint64_t fatalDmaErrors = 0;
    uint32_t ppsSeconds = 0;
    uint16_t dac = 0;
};

struct simSerialTransfer {
    int device;
    std::vector<uint8_t> sent;
    std::vector<uint8_t> received;
};

struct simOutputPair {
    uint32_t position;  // output count of the sample
    int32_t left;
    int32_t right;
};

// An in-process peer on a UART: it hears what the card transmits and sends with toCard.
// It also learns of each 1PPS (a GPS receiver sends its second's messages then).
class simUartPeer {
public:
    virtual ~simUartPeer() = default;
    virtual void fromCard(int port, const uint8_t* bytes, size_t count) = 0;
    virtual void pps(uint32_t /*seconds*/) {}
};

class simCard {
public:
    explicit simCard(const simCardConfig& config = {});
    ~simCard();
    simCard(const simCard&) = delete;
    simCard& operator=(const simCard&) = delete;

    const simCardConfig& config() const { return config_; }
    // False when the flash image named in the settings could not be taken (another
    // process holds it, or it cannot be read or written): the card then refuses to be
    // opened, as a card whose flash cannot be reached would, rather than run on a flash
    // whose writes reach nobody.
    bool flashReachable() const { return flashReachable_; }
    // True once startRealTime could not start the card's clock thread: the card then
    // refuses to be opened too, and the model's errors say why.
    bool clockRefused() const { return clockRefused_; }

    // Bus side: the first memory space. Offsets outside it read 0xFFFFFFFF.
    uint32_t read32(uint32_t offset);
    void write32(uint32_t offset, uint32_t value);
    // True while the card drives its interrupt line (a status bit that the mask lets
    // through). Waits at most timeoutUs of real time for it.
    bool waitForInterruptLine(int64_t timeoutUs);
    // Wakes every waiter of waitForInterruptLine.
    void wakeInterruptWaiters();
    // The host's interrupt controller masking the line: while held, waitForInterruptLine
    // sees it inactive whatever the card drives; what was raised meanwhile comes on release.
    void holdInterruptLine(bool held);

    // DMA memory the card may reach: bytes at host from bus address physical on.
    void mapDma(uint32_t physical, uint8_t* host, uint32_t bytes);
    void unmapDma(uint32_t physical);

    // Time. By hand: the card runs this many samples at 44100 Hz.
    void advanceSamples(int64_t samples);
    // From the installed clock: a thread follows it until stopRealTime (or destruction);
    // every register access also catches up first, so counters are sample-exact.
    void startRealTime();
    void stopRealTime();

    // Observation.
    simCardCounters counters();
    std::vector<simSerialTransfer> serialLog();
    std::vector<simOutputPair> recordedOutput(int stream);
    std::vector<std::string> modelErrors();
    uint8_t converterRegister(int converter, uint8_t reg);
    std::array<std::vector<uint8_t>, 2> setupWords();
    spiNorFlash& flash() { return flash_; }

    // Inputs and faults.
    bool setSource(int stream, const simSourceConfig& source, std::string& error);
    void setStartOffset(int stream, uint32_t offset);
    void injectProtocolError(int stream);
    void injectHeaderFault(int stream, simHeaderFault fault, uint32_t movedTo = 0);
    void setBypassSwitch(bool on);           // the relay's hand switch
    void setSerialBusyReads(uint32_t reads);  // busy bit stays for this many reads
    void setSerialStuckBusy(bool stuck);
    // While on, the engine never ends a transfer that reads the flash: it reads nothing
    // and stays busy until the next transfer starts.
    void setFlashReadsStuck(bool stuck);
    void injectReceiveError(int port, int group);  // group 0 A, 1 B, 2 C
    void injectDmaTimeout();
    // The card stops the capture by itself, as it does when its DMA fails: its bit in the
    // audio control register goes off and its counter stands still until the host
    // switches it on again.
    void stopCapture(int stream);
    // Raises the fatal DMA condition, as a transfer outside every buffer does.
    void injectFatalDma();
    void setExternalPps(bool present);

    // The DSP: its faults and answer delay, its memory as the host would read it, words
    // put straight into it, the writes to its peripheral registers in order, whether the
    // test program runs, and the times its reset line was asserted.
    simDspConfig dspConfig();
    void setDspConfig(const simDspConfig& config);
    uint32_t dspWord(uint32_t address);
    void setDspWord(uint32_t address, uint32_t value);
    std::vector<simDspWrite> dspPeripheralWrites();
    bool dspProgramRunning();
    uint32_t dspResets();

    // UARTs (ports 0-2). An in-process peer's bytes go into the receive FIFO at once (a
    // full one overruns); a pseudo-terminal's come at the port's rate.
    void toCard(int port, const uint8_t* bytes, size_t count);
    void attachPeer(int port, simUartPeer* peer);
    // A pseudo-terminal whose other end is the port's peer; returns its path, empty on
    // failure.
    std::string attachPty(int port);

private:
    struct engine {
        bool reset = true;
        bool lowLatch = false;
        bool highLatch = false;
        bool flagA = false;  // working on (or done with) the high half
        bool flagB = false;  // the host's acknowledgement
        bool idle = false;
        bool working = false;
        uint32_t entry = 0;  // within the current half
    };
    struct stream {
        simAudioSource source;
        bool capturing = false;
        uint32_t captureCount = 0;
        uint32_t startOffset = 0;
        uint32_t startedAt = 0;  // the counter at the capture's last start
        int64_t stoppedSample = 0;  // the card's sample at its last stop (or the model's start)
        std::vector<uint32_t> block;  // words of the block being filled
        uint32_t filled = 0;          // samples in it
        uint32_t blockStart = 0;      // position of its first sample
        double sumSquares[2] = {};    // of the block so far, per channel, in full scale
        double peakSquare[2] = {};
        int32_t largest = 0;          // largest magnitude in the block
        std::deque<std::vector<uint32_t>> fifo;
        uint32_t levels = 0;   // audio status level bits (unlocked, silence)
        uint32_t latched = 0;  // audio status event bits
        simHeaderFault headerFault = simHeaderFault::none;
        uint32_t headerMovedTo = 0;
        uint32_t level1 = 0;
        uint32_t level2 = 0;
        uint32_t diversity = 0;
        double currentDelay = 0.0;
        uint32_t outputCount = 0;
        bool underrunRaised = false;  // in the current output block
        // The sample last played: while the delay grows the output stays on a position
        // for a second sample period and plays it again.
        simOutputPair lastPlayed{};
        bool played = false;
        // The delay line: played samples by stream position, a power of two long.
        struct slot {
            uint32_t tag = 0;  // position | valid
            int32_t left = 0;
            int32_t right = 0;
        };
        std::vector<slot> line;
        std::deque<simOutputPair> recorded;
        simStreamCounters counters;
    };
    struct uart {
        std::deque<uint8_t> tx;
        std::deque<uint8_t> rx;
        simUartPeer* peer = nullptr;
        uniqueFd pty;       // master side of an attached pseudo-terminal
        uniqueFd ptySlave;  // held open so the master reads no hang-up before the peer opens
        // The pseudo-terminal peer's bytes on their way in: they reach the receive FIFO at
        // the port's rate, as the transmitter sends at it, however fast the peer writes.
        std::deque<uint8_t> line;
        double txCredit = 0.0;
        double rxCredit = 0.0;
        std::vector<uint8_t> outgoing;  // for the peer, handed over outside the lock
    };

    void syncLocked();
    // Card samples until a block ends or the PPS comes.
    int64_t samplesToNextEvent() const;
    void advanceLocked(int64_t samples);
    void tickSample();
    uint32_t readLocked(uint32_t offset);
    void writeLocked(uint32_t offset, uint32_t value);
    void raise(uint32_t bits);
    void updateLine();
    void deliverUartOutput(std::unique_lock<std::mutex>& hold);

    // DMA engines (simCardDma.cpp).
    void dmaControlWritten(uint32_t value);
    void startHalf(uint32_t n, bool high);
    void finishHalf(uint32_t n);
    bool entryValid(uint32_t n, uint32_t index) const;
    void stepEntry(uint32_t n);
    uint8_t* dmaTarget(uint32_t physical, uint32_t bytes, const char* what);
    bool writeCaptureBlock(int s, const std::vector<uint32_t>& words);
    void readPlaybackBlock(int s);
    uint32_t dmaStatusValue() const;

    // Audio (simCardAudio.cpp).
    void audioControlWritten(uint32_t value);
    void captureSample(int s, int32_t left, int32_t right);
    void finishCaptureBlock(int s);
    void outputSample(int s, int32_t inLeft, int32_t inRight);
    void placeInDelayLine(stream& st, uint32_t position, int32_t left, int32_t right);
    void setLevelBit(int s, uint32_t bit, bool on);
    void audioEvent(int s, uint32_t bit);
    uint32_t audioStatusValue() const;
    void converterRatesFromSources();

    // Serial engine and UARTs (simCardSerial.cpp).
    void startSerialTransfer(uint32_t control);
    uint32_t readBoardControl();
    void uartTxWritten(uint32_t value);
    uint32_t uartTxValue() const;
    uint32_t uartRxValue();
    void uartRxWritten(uint32_t value);
    void pollPtys();
    // One sample of the lines: bytes out of the transmit FIFOs and in from the
    // pseudo-terminals, each at the port's rate.
    void carryUartLines();
    void ppsPulse();
    void modelError(const std::string& text);

    const simCardConfig config_;
    bool flashReachable_ = true;
    bool clockRefused_ = false;
    std::mutex lock_;
    std::condition_variable lineChanged_;
    spiNorFlash flash_;

    std::array<uint32_t, cardRegister::lastRegister / 4 + 1> regs_{};  // plain registers
    std::array<uint32_t, 256> sg_{};           // 8 engines x 32 entries x 2 words
    std::array<uint32_t, 256> serialBuffer_{};
    uint32_t intStatus_ = 0;
    uint32_t intMask_ = 0;
    bool lineActive_ = false;
    bool lineHeld_ = false;
    uint32_t boardControl_ = 0;
    bool bypassSwitch_ = false;
    uint32_t dmaControl_ = 0;
    uint32_t dmaTimeoutCycles_ = 0;
    std::array<engine, 8> engines_{};
    uint32_t audioControl_ = 0;
    uint32_t audioEnables_ = 0;
    std::array<stream, 2> streams_;
    std::array<std::array<uint8_t, 128>, 2> converters_{};
    std::array<std::vector<uint8_t>, 2> setupWords_;
    uint16_t dac_ = 0x7FFF;
    uint32_t serialBusyReads_ = 0;
    uint32_t serialBusyLeft_ = 0;
    bool serialStuck_ = false;
    bool flashReadsStuck_ = false;
    bool transferStuck_ = false;  // the transfer under way is one that never ends
    std::vector<simSerialTransfer> serialLog_;  // a ring of the latest transfers
    size_t serialLogNext_ = 0;                   // the slot the next transfer takes
    std::array<uart, 3> uarts_;
    simDsp dsp_;
    uint32_t uartTxLast_ = 0;
    uint32_t tenMhz_ = 0;
    double tenMhzPhase_ = 0.0;  // 10 MHz cycles counted at the last PPS, modulo ten million
    uint32_t ppsSeconds_ = 0;
    uint32_t ppsToDeliver_ = 0;  // pulses the peers have still to hear of
    bool externalPps_ = false;

    int64_t now_ = 0;  // samples since start
    simCardCounters counters_;
    std::deque<std::string> errors_;

    std::map<uint32_t, std::pair<uint8_t*, uint32_t>> dma_;  // by bus address

    std::atomic<bool> realTime_{false};
    int64_t realTimeBaseUs_ = 0;
    int64_t realTimeBaseSamples_ = 0;
    std::atomic<bool> stopThread_{false};
    std::condition_variable threadWake_;
    ownedThread clockThread_;
};
