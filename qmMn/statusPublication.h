// What qmMn publishes of its own in the shared status memory, where the control unit
// reads it: the shutdown record (channel 3), the version block with its copy in
// "version.txt" (channel 5, until it is complete) and the fault text (channel 7).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qmMn/versionBlock.h"
#include "services/timeStamp.h"

class ErrTrcLog;
class faultManager;
class sharedStatusMem;

// The shutdown record: 28 bytes in host order.
struct shutdownRecord {
    static constexpr int size = 28;
    bool shutdown = false;  // a shutdown has been initiated
    timeStamp started{};    // monotonic, taken at start-up
    timeStamp stopped{};    // monotonic, taken when the shutdown was initiated
    void toBytes(uint8_t* out) const;
};

class statusPublication {
public:
    static constexpr int faultTextSize = 4096;
    static constexpr int shutdownChannel = 3;
    static constexpr int versionChannel = 5;
    static constexpr int faultTextChannel = 7;

    statusPublication(sharedStatusMem& shared, ErrTrcLog* log) : shared_(shared), log_(log) {}

    // Start-up: no shutdown, the start time stamped now.
    void stampStart();
    // A shutdown initiated: the flag set and the shutdown time stamped now.
    void stampShutdown();
    // Copies the whole record into the next slot of channel 3 and commits it. 0, or -1
    // when the channel cannot be written.
    int publishShutdownState();

    // Once a second: the fault object's text into channel 7, and the notice, when there
    // is one, as a line of its own after it. The first call only makes the buffer, so the
    // first text follows a second after the loop starts.
    void publishFaultText(const faultManager& faults, const std::string& notice = "");
    // Once a second while versionIncomplete: the block into channel 5 and the same lines
    // into "version.txt". A slot that cannot be had leaves it for the next call; so does a
    // file that cannot be written whole, which keeps the one before and is said in the
    // error log, once until a file is written again.
    void publishVersion(const versionInputs& inputs);
    bool versionIncomplete() const { return versionIncomplete_; }

    versionSources sources;                    // where the OS and processor are read
    std::string versionFilePath = "version.txt";  // in the working directory

private:
    sharedStatusMem& shared_;
    ErrTrcLog* log_;
    shutdownRecord record_;
    std::unique_ptr<char[]> faultText_;
    uint8_t* versionSlot_ = nullptr;  // reserved in an earlier call and not yet committed
    bool versionIncomplete_ = true;
    bool versionFileFailing_ = false;  // said, not yet written again
};
