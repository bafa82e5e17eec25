// Simulated panels on pseudo-terminals and a driver on the same thread, in simulated
// time: every sleep of the driver, and every step a test takes, moves the time and lets
// the panels hear and answer. Each pump first waits (real time, bounded) until the
// panels have heard every frame the driver wrote, so nothing depends on the scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hardware/sim/simFrontPanel.h"
#include "services/clock.h"
#include "tempDir.h"
#include "ui/LCD4x20.h"

class panelRig final : public clockSource {
public:
    // `panels` simulated panels; the port pattern names them in order as ports 0, 1, ...
    // (links in a directory of the test's own), the rest of the ports 0-9 are absent.
    explicit panelRig(int panels = 1);
    ~panelRig() override;

    timespec monotonic() const override;
    timeval wall() const override;
    void sleepUs(int64_t microseconds) const override;

    simFrontPanel& sim(int index = 0) { return *sims_.at(static_cast<size_t>(index)); }
    const std::string& portPattern() const { return pattern_; }
    // The driver whose frames the pump waits for.
    void attach(const lcdPanel* driver) { driver_ = driver; }

    // Lets the panels hear what was sent, answer and write what is due.
    void pump() const;
    // Moves the time and pumps.
    void step(int64_t microseconds) const;
    int64_t nowUs() const { return nowUs_; }

private:
    mutable int64_t nowUs_ = 1000000;
    std::vector<std::unique_ptr<simFrontPanel>> sims_;
    tempDir dir_;
    std::string pattern_;
    const lcdPanel* driver_ = nullptr;
};

// The events of a driver serviced every millisecond of simulated time for the time
// given (or until `until` holds after an event); zero events are left out.
std::vector<int> serviceFor(panelRig& rig, lcdPanel& panel, int64_t microseconds,
                            const std::function<bool(int)>& until = nullptr);
