// Keeping the system clock on GPS time: set at once when it is more than 10 s off,
// slewed otherwise.
#include <sys/capability.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "timeKeeper/gpsTimeKeeper.h"
#include "osAbstraction/systemActions.h"
#include "services/clock.h"
#include "services/trace.h"

namespace {

constexpr time_t setThresholdSeconds = 10;

// Whether the process may set the clock: a clock that refuses is easier to explain.
bool maySetClock() {
    cap_t caps = cap_get_proc();
    if (!caps) return false;
    cap_flag_value_t value = CAP_CLEAR;
    const bool known = cap_get_flag(caps, CAP_SYS_TIME, CAP_EFFECTIVE, &value) == 0;
    cap_free(caps);
    return known && value == CAP_SET;
}

}  // namespace

void gpsTimeKeeper::steerSystemClock(time_t receiverUtc) {
    const time_t system = activeClock().wall().tv_sec;
    const time_t difference = receiverUtc - system;
    char systemText[32];
    char gpsText[32];
    QM_TRACE(trace_, 0, "SYS: %s", ctime_r(&system, systemText));
    QM_TRACE(trace_, 0, "GPS: %s %f\n", ctime_r(&receiverUtc, gpsText), static_cast<double>(difference));

    if (difference > setThresholdSeconds || difference < -setThresholdSeconds) {
        QM_TRACE(trace_, 0, "%s", maySetClock() ? "CAP_SYS_TIME is set" : "CAP_SYS_TIME is cleared");
        const int error = machine().setClock(timeval{receiverUtc, 0});
        if (error != 0) std::printf("Unable to set time(): %s\n", std::strerror(error));
    } else if (difference != 0) {
        timeval outstanding{0, 0};
        const int error = machine().slewClock(timeval{difference, 0}, &outstanding);
        if (error == 0) {
            QM_TRACE(trace_, 0, "Adjusted time by %d %d\n", static_cast<int>(outstanding.tv_sec),
                     static_cast<int>(outstanding.tv_usec));
        } else {
            std::printf("Unable to adjust time(%d): %s\n", static_cast<int>(difference), std::strerror(error));
        }
    }
}
