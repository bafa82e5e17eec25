// Waits out fixed periods without drift: sleeps most of the way, then watches the clock.
#pragma once

#include <cstdint>

#include "services/timeStamp.h"

struct periodPacer {
    timeStamp deadline;
    timeStamp period;
    int32_t periodUs;
    int32_t waitedUs;  // sum of the periods waited so far
};

// Periods below two seconds.
void pacerStart(periodPacer* pacer, int32_t periodUs);
// Waits until the deadline, moves it on by one period; returns the sum of periods waited.
int32_t pacerWait(periodPacer* pacer);
