// The polled interval timer that main loops use instead of sleeping.
#pragma once

#include <cstdint>

#include "services/timeStamp.h"

struct cppTimer {
    timeStamp start;
    timeStamp expiry;
    int32_t periodSec;
    int32_t periodUsec;
    bool maxTimeUsed;   // armed: the timer has a positive period
    bool tmrIsRunning;  // set when started, restarted or stepped; cleared once seen expired
};

void tmrStart(cppTimer* timer, float seconds);
void tmrSet(cppTimer* timer, float seconds);  // 0 disarms
void tmrRestart(cppTimer* timer);
int tmrRestartIfExpired(cppTimer* timer);  // 1 when it fired or is disarmed
int tmrExpired(const cppTimer* timer);     // 1 when disarmed or strictly past its expiry
int tmrStep(cppTimer* timer);              // drift-free: the next period follows the old expiry
int tmrCheck(cppTimer* timer, float* seconds);
int32_t tmrElapsedMs(const cppTimer* timer);
float tmrElapsedSec(const cppTimer* timer);
int64_t tmrRemainingUs(const cppTimer* timer);

void tmrSetFired(cppTimer* timer, bool fired);
bool tmrGetFired(const cppTimer* timer);
