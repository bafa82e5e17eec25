// Simulated panels and a driver in simulated time.
#include "panelRig.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

panelRig::panelRig(int panels) {
    for (int i = 0; i < panels; ++i) {
        sims_.push_back(std::make_unique<simFrontPanel>());
        sims_.back()->setDeliveryWait(true);
        const std::string link = dir_.file("port" + std::to_string(i));
        if (symlink(sims_.back()->portPath().c_str(), link.c_str()) != 0) sims_.back().reset();
    }
    pattern_ = dir_.path() + "/port%i";
    setClockSource(this);
}

panelRig::~panelRig() { setClockSource(nullptr); }

timespec panelRig::monotonic() const {
    return {static_cast<time_t>(nowUs_ / 1000000), static_cast<long>(nowUs_ % 1000000) * 1000};
}

timeval panelRig::wall() const {
    const int64_t us = nowUs_ + 1700000000LL * 1000000;
    return {static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

void panelRig::sleepUs(int64_t microseconds) const { step(microseconds); }

void panelRig::step(int64_t microseconds) const {
    if (microseconds > 0) nowUs_ += microseconds;
    pump();
}

void panelRig::pump() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        size_t heard = 0;
        for (const auto& sim : sims_) {
            sim->service();
            heard += sim->framesHeard().size();
        }
        if (!driver_ || heard >= static_cast<size_t>(driver_->framesSent()) ||
            std::chrono::steady_clock::now() > deadline)
            return;
        std::vector<pollfd> fds;
        for (const auto& sim : sims_) fds.push_back({sim->masterFd(), POLLIN, 0});
        poll(fds.data(), fds.size(), 50);
    }
}

std::vector<int> serviceFor(panelRig& rig, lcdPanel& panel, int64_t microseconds,
                            const std::function<bool(int)>& until) {
    std::vector<int> events;
    const int64_t end = rig.nowUs() + microseconds;
    while (rig.nowUs() < end) {
        const int event = panel.serviceLcd();
        if (event != 0) {
            events.push_back(event);
            if (until && until(event)) break;
        }
        rig.step(1000);
    }
    return events;
}
