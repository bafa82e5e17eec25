// The drift-free period pacer.
#include "services/periodPacer.h"

#include "services/clock.h"

namespace {
// Closer than this to the deadline the pacer stops sleeping and watches the clock.
constexpr int32_t spinUs = 5000;
}

void pacerStart(periodPacer* pacer, int32_t periodUs) {
    pacer->periodUs = periodUs;
    pacer->period = {0, periodUs};
    // Carries whole seconds out of usec: 1500000 becomes 1 s and 500000 us. One carry is enough
    // only because periods stay below two seconds.
    if (pacer->period.usec > 999999) {
        pacer->period.usec -= 1000000;
        pacer->period.sec += 1;
    }
    timeStamp now{};
    getTimeStamp(&now);
    pacer->deadline = timeStampAdd(now, pacer->period);
    pacer->waitedUs = 0;
}

int32_t pacerWait(periodPacer* pacer) {
    timeStamp now{};
    getTimeStamp(&now);
    const timeStamp remaining = timeStampDiff(pacer->deadline, now);
    if (remaining.sec >= 0 && remaining.usec > spinUs)
        activeClock().sleepUs(timeStampToUs(remaining) - spinUs);
    do {
        getTimeStamp(&now);
    } while (timeStampLater(pacer->deadline, now));
    // Advances from the old deadline, not from now, so a late wake-up does not shift later
    // periods. A caller already past its deadline returns after one clock reading and catches up.
    pacer->deadline = timeStampAdd(pacer->deadline, pacer->period);
    pacer->waitedUs += pacer->periodUs;
    return pacer->waitedUs;
}
