// Carries qmMn's standard output to the console's output FIFO without ever holding up the
// process: what it prints goes into a pipe that one relay thread empties at once into a
// bounded buffer, and the relay hands the FIFO what a reader takes. What a missing or slow
// reader cannot take is dropped and counted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "osAbstraction/threadStart.h"
#include "osAbstraction/uniqueFd.h"

class consoleOutputRelay {
public:
    static constexpr size_t defaultCapacity = 65536;
    // A FIFO tells a writer nothing when a reader comes, so while output waits and no
    // reader has the FIFO open the relay looks for one this often.
    static constexpr int readerRetryMs = 100;

    explicit consoleOutputRelay(std::string fifoPath, size_t capacity = defaultCapacity);
    // Hands the FIFO what it takes without waiting, then stops the thread.
    ~consoleOutputRelay();
    consoleOutputRelay(const consoleOutputRelay&) = delete;
    consoleOutputRelay& operator=(const consoleOutputRelay&) = delete;

    // False when the pipe, its stop signal or the thread could not be made.
    bool running() const { return thread_.joinable(); }
    // 0 while running; else the error number of what could not be made.
    int startError() const { return startError_; }
    // The descriptor the process writes into: a write waits only for the relay thread to
    // move the bytes on, never for a reader.
    int input() const { return writeEnd_.get(); }
    uint64_t droppedBytes() const { return dropped_.load(); }

private:
    void run();
    // Empties the pipe into the buffer; what does not fit is dropped.
    void takeInput();
    void openFifo();
    // Writes what the FIFO takes without waiting.
    void giveOutput();
    void closeFifo();

    const std::string fifoPath_;
    std::vector<char> buffer_;  // a ring: size_ bytes from head_ on
    size_t head_ = 0;
    size_t size_ = 0;
    uniqueFd readEnd_;
    uniqueFd writeEnd_;
    uniqueFd stop_;
    uniqueFd fifo_;
    std::atomic<uint64_t> dropped_{0};
    int startError_ = 0;
    ownedThread thread_;
};
