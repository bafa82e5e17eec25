// Whether each timing message reached the exciter no earlier than the card's sample
// counter allowed its release: the card model's digital capture counter, read over its
// control socket just after the arrival, against the target that the message's sequence
// number names. The reading follows the arrival, so it can only show a release later than
// it was; an early release shows unless it was earlier by less than the reading's delay.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "testExciter.h"

class timingReleaseCheck {
public:
    explicit timingReleaseCheck(std::string controlSocket) : socket_(std::move(controlSocket)) {}
    // On the receiving thread, as each packet arrives; other packets than timing messages
    // are passed over.
    void arrived(const exciterPacket& packet);

    struct summary {
        uint64_t checked = 0;
        uint64_t early = 0;   // the counter read after the arrival had not reached the target
        uint64_t unread = 0;  // the card model did not answer
        int32_t minLateness = 0, maxLateness = 0;  // counter minus target, in samples
    };
    summary counts();

private:
    const std::string socket_;
    std::mutex mutex_;
    summary counts_;
};
