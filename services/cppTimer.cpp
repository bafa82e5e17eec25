// The polled interval timer.
#include "services/cppTimer.h"

#include <iostream>

namespace {
// Measures intervals by comparing the present time with a stored expiry; nothing runs in the
// background, so the owner must poll. tmrStart or tmrSet gives the period, and the restarting
// calls reuse it. maxTimeUsed tells whether there is a period, and tmrIsRunning whether tmrCheck
// may still report its end.
timeStamp period(const cppTimer* timer) { return {timer->periodSec, timer->periodUsec}; }
}  // namespace

void tmrStart(cppTimer* timer, float seconds) {
    timer->start = timeStampNow();
    timer->maxTimeUsed = seconds > 0;
    if (!timer->maxTimeUsed) return;
    timer->tmrIsRunning = true;
    timer->periodSec = static_cast<int32_t>(seconds);
    // 2.5 s is split into 2 s and 500000 us.
    timer->periodUsec = static_cast<int32_t>((seconds - static_cast<float>(timer->periodSec)) * 1000000.0f);
    timer->expiry = timeStampAdd(timer->start, period(timer));
}

void tmrSet(cppTimer* timer, float seconds) {
    if (seconds != 0) {
        tmrStart(timer, seconds);
        return;
    }
    timer->maxTimeUsed = false;
    timer->tmrIsRunning = false;
}

void tmrRestart(cppTimer* timer) {
    timer->start = timeStampNow();
    if (!timer->maxTimeUsed) return;
    timer->expiry = timeStampAdd(timer->start, period(timer));
    timer->tmrIsRunning = true;
}

int tmrExpired(const cppTimer* timer) {
    // A timer without a period counts as expired at once.
    if (!timer->maxTimeUsed) return 1;
    return timeStampLater(timeStampNow(), timer->expiry) ? 1 : 0;
}

int tmrRestartIfExpired(cppTimer* timer) {
    if (!timer->maxTimeUsed) return 1;
    const timeStamp t = timeStampNow();
    if (!timeStampLater(t, timer->expiry)) return 0;
    timer->start = t;
    // The new period counts from now: due at 10 s and polled at 10.3 s, a 2 s timer is next due at
    // 12.3 s.
    timer->expiry = timeStampAdd(t, period(timer));
    timer->tmrIsRunning = true;
    return 1;
}

int tmrStep(cppTimer* timer) {
    if (!timer->maxTimeUsed) return 0;
    timer->start = timer->expiry;
    // Counted from the old expiry and not from now, so late polls do not add up: the same timer is
    // next due at 12 s.
    timer->expiry = timeStampAdd(timer->expiry, period(timer));
    timer->tmrIsRunning = true;
    return 1;
}

int tmrCheck(cppTimer* timer, float* seconds) {
    if (timer->maxTimeUsed && timer->tmrIsRunning) {
        if (seconds) *seconds = elapsedSecondsF(&timer->start);
        if (!timeStampLater(timeStampNow(), timer->expiry)) return 0;
        // The end is reported once; another check with the flag still false takes the error path
        // below.
        timer->tmrIsRunning = false;
        return 1;
    }
    std::cout << " error in timer setup: maxTimeUsed = " << timer->maxTimeUsed
              << " tmrIsRunning = " << timer->tmrIsRunning << std::endl;
    if (seconds) *seconds = 1000000.0f;
    return 1;
}

int32_t tmrElapsedMs(const cppTimer* timer) { return elapsedMs(&timer->start); }

float tmrElapsedSec(const cppTimer* timer) { return elapsedSecondsF(&timer->start); }

int64_t tmrRemainingUs(const cppTimer* timer) {
    return usBetween(timer->expiry, timeStampNow());
}

void tmrSetFired(cppTimer* timer, bool fired) { timer->tmrIsRunning = fired; }

bool tmrGetFired(const cppTimer* timer) { return timer->tmrIsRunning; }
