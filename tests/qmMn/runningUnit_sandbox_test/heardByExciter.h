// The exciter on loopback as the run command configures it (UDP port 9000), and what the
// checks read of what it receives: when each block's timing message arrives, whether it
// arrived no earlier than the card's counter allowed (once asked for), what the PIDS PDUs
// of the data messages carry and the PSD their audio transport carries. Times are the
// monotonic clock's microseconds, as monotonicUs() reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "exciterAudio.h"
#include "sisTestDecoder.h"
#include "testExciter.h"
#include "timingRelease.h"

class heardByExciter {
public:
    heardByExciter();
    bool ready() const { return exciter_ != nullptr; }

    size_t blocks();
    // Packets whose check word was wrong, so far.
    uint64_t crcFailures();
    bool blockArrivedAfter(int64_t us);
    // The blocks that arrived in each second from the time on.
    std::vector<int> blocksPerSecond(int64_t fromUs, int seconds);
    // From now on until the check ends, each timing message's release is checked against
    // the card model's counter over its control socket, the first beginning the numbering
    // checked.
    void checkReleases(const std::string& controlSocket);
    // Ends the check; what it found (nothing when none was asked for).
    timingReleaseCheck::summary endReleaseCheck();

    // The station message heard last, in UTF-8, and whether its checksum held.
    std::string stationMessage();
    bool stationMessageChecksumOk();
    // The station messages heard whole so far.
    size_t stationMessagesHeard();
    // When the station message heard last was first heard (monotonic microseconds).
    int64_t stationMessageSinceUs();
    bool heard(uint32_t sisMsgId);
    // Whether the PSD on air has carried the text.
    bool heardPsd(const std::string& text);

private:
    void take(const exciterPacket& p);
    void takePids(const exciterPacket& p);
    void takePsd(const exciterPacket& p);

    std::mutex lock_;
    std::vector<int64_t> blockArrivalsUs_;
    sisTestTexts texts_;
    int64_t stationMessageSinceUs_ = 0;
    std::set<uint32_t> sisIds_;
    exciterAudio audio_;
    std::string psd_;  // every PSD byte on air so far, as it stands
    std::shared_ptr<timingReleaseCheck> release_;
    // Last, so that its thread, which fills the rest, ends before the rest goes.
    std::unique_ptr<testExciter> exciter_;
};
