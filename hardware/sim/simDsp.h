// The DSP behind the card's host port, as the card code sees it: a sparse memory of
// 32-bit words (byte addresses, the low two bits ignored), the host-port registers with
// their busy bits, the reset line, a log of the writes to the DSP's peripheral registers
// (memory interface and clock), and a stand-in for the self-test program: once run it
// announces itself in word 0xFF04 and answers a test request written there in word
// 0xFF00 after a delay. Faults are injected through its configuration. Not locked: the
// card model calls it under its own lock, with the card's time in samples.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

struct simDspConfig {
    uint32_t busyReads = 0;      // HpiStatus reads an operation stays busy for
    bool hostPortStuck = false;  // no host-port operation ever completes
    uint32_t stuckHigh = 0;      // bits of internal memory that always read 1
    uint32_t stuckLow = 0;       // bits of internal memory that always read 0
    bool neverReady = false;     // the test program never announces itself
    bool neverAnswers = false;   // test requests get no answer
    bool sdramFails = false;     // the external memory test answers "failed"
    bool fifoFails = false;      // the FIFO test answers "failed"
    uint32_t answerDelayMs = 100;  // card time from a test request to its answer
};

// A write of the host to the DSP's peripheral registers.
struct simDspWrite {
    uint32_t address;
    uint32_t value;
};

class simDsp {
public:
    static constexpr uint32_t internalMemoryEnd = 0x30000;
    static constexpr uint32_t peripheralBase = 0x01800000;
    // The test program's mailbox: its ready word and request word, and its answer word.
    static constexpr uint32_t requestWord = 0xFF04;
    static constexpr uint32_t answerWord = 0xFF00;
    static constexpr uint32_t readyValue = 0xEA470000;
    // Request bits (the tag sits in the high half): 1 external memory test, 2 FIFO test;
    // answer bits: 8 done, 4 passed.
    static constexpr uint32_t sdramTest = 1;
    static constexpr uint32_t fifoTest = 2;
    static constexpr uint32_t answerDone = 8;
    static constexpr uint32_t answerPassed = 4;

    explicit simDsp(const simDspConfig& config = {}) : config_(config) {}

    const simDspConfig& config() const { return config_; }
    void setConfig(const simDspConfig& config) { config_ = config; }

    // The host-port registers (HpiAddress, HpiWriteData, HpiData, HpiStatus).
    uint32_t readRegister(uint32_t offset, int64_t now);
    void writeRegister(uint32_t offset, uint32_t value, int64_t now);
    // BoardControl's DSP reset bit.
    void setReset(bool held);

    // A word as the host would read it, and a word put straight into memory.
    uint32_t word(uint32_t address, int64_t now);
    void setWord(uint32_t address, uint32_t value) { memory_[address & ~3u] = value; }
    std::vector<simDspWrite> peripheralWrites() const { return {writes_.begin(), writes_.end()}; }
    bool programRunning() const { return running_; }
    // Times the reset line was asserted.
    uint32_t resets() const { return resets_; }

private:
    void complete(uint32_t operations, int64_t now);
    void store(uint32_t address, uint32_t value, int64_t now);
    uint32_t load(uint32_t address) const;
    void control(uint32_t word);
    void catchUp(int64_t now);

    simDspConfig config_;
    std::unordered_map<uint32_t, uint32_t> memory_;
    std::deque<simDspWrite> writes_;
    uint32_t address_ = 0;
    uint32_t writeData_ = 0;
    uint32_t readData_ = 0;
    uint32_t pending_ = 0;      // operations started and not yet complete
    uint32_t controlWord_ = 0;  // of the pending control operation
    uint32_t busyLeft_ = 0;
    bool reset_ = false;
    uint32_t resets_ = 0;
    bool running_ = false;
    bool answerPending_ = false;
    int64_t answerDue_ = 0;
    uint32_t answer_ = 0;
};
