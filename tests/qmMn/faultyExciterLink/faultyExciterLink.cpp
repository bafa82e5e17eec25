// A copy of qmMn with a fault put into its exciter link's thread, for proving the real-time
// judge on the product itself: once a second the thread, as it next waits, first sleeps or
// spins (as built) 300 ms, where it should be pacing. The fault goes in through the clock
// the product waits on, installed before the product's own main module starts; the
// product's code is the product's.
#include <sys/prctl.h>
#include <time.h>

#include <cstring>

#include "qmMn/exporterMainModule.h"
#include "services/clock.h"

namespace {

constexpr int64_t faultEveryUs = 1000000;
constexpr int64_t faultUs = 300000;

bool onTheLinkThread() {
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strcmp(name, "dlmE2xThread") == 0;
}

class faultyLinkClock final : public clockSource {
public:
    explicit faultyLinkClock(const clockSource& system) : system_(system) {}
    timespec monotonic() const override { return system_.monotonic(); }
    timeval wall() const override { return system_.wall(); }
    void sleepUs(int64_t microseconds) const override {
        fault();
        system_.sleepUs(microseconds);
    }
    void sleepUntil(const timespec& deadline) const override {
        fault();
        system_.sleepUntil(deadline);
    }
    void waitForWork(const wakeSignal& signal, int64_t boundUs, int64_t passUs, const int* descriptors,
                     size_t count) const override {
        fault();
        system_.waitForWork(signal, boundUs, passUs, descriptors, count);
    }

private:
    // Only the link's thread waits here with the fault, once a second.
    void fault() const {
        static thread_local const bool linkThread = onTheLinkThread();
        static thread_local int64_t lastUs = toMicroseconds(system_.monotonic());
        if (!linkThread) return;
        const int64_t nowUs = toMicroseconds(system_.monotonic());
        if (nowUs - lastUs < faultEveryUs) return;
        lastUs = nowUs;
#ifdef QM_FAULT_SPINS
        while (toMicroseconds(system_.monotonic()) < nowUs + faultUs) {
        }
#else
        const timespec fault = timespecOfUs(faultUs);
        nanosleep(&fault, nullptr);
#endif
    }

    const clockSource& system_;
};

}  // namespace

int main(int argc, char** argv) {
    static const faultyLinkClock clock(activeClock());
    setClockSource(&clock);
    return exporterMain(argc, argv);
}
