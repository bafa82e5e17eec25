// A copy of qmMn with a fault of its own, for the exporter benchmark to show beside the
// clean build: every so often one of its threads, as it next waits, first sleeps where it
// should be serving. The fault goes in through the clock the product waits on, installed
// before the product's own main module starts; the rest is the product's code. Built once
// for each fault:
//   QM_FAULT_THREAD   the thread's name, or empty for the main thread (which waits for the
//                     card's captures to hand them on)
//   QM_FAULT_EVERY_US how often, QM_FAULT_US how long it sleeps
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "qmMn/exporterMainModule.h"
#include "services/clock.h"

namespace {

constexpr const char* faultyThread = QM_FAULT_THREAD;
constexpr int64_t faultEveryUs = QM_FAULT_EVERY_US;
constexpr int64_t faultUs = QM_FAULT_US;

bool onTheFaultyThread() {
    if (faultyThread[0] == '\0') return gettid() == getpid();
    char name[16] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return std::strcmp(name, faultyThread) == 0;
}

class faultyClock final : public clockSource {
public:
    explicit faultyClock(const clockSource& system) : system_(system) {}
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
    // Only the faulty thread waits here with the fault, once a period. A thread names
    // itself as it starts, before it first waits.
    void fault() const {
        static thread_local const bool faulty = onTheFaultyThread();
        static thread_local int64_t lastUs = toMicroseconds(system_.monotonic());
        if (!faulty) return;
        const int64_t nowUs = toMicroseconds(system_.monotonic());
        if (nowUs - lastUs < faultEveryUs) return;
        lastUs = nowUs;
        const timespec fault = timespecOfUs(faultUs);
        nanosleep(&fault, nullptr);
    }

    const clockSource& system_;
};

}  // namespace

int main(int argc, char** argv) {
    static const faultyClock clock(activeClock());
    setClockSource(&clock);
    return exporterMain(argc, argv);
}
