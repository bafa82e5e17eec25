// Simulated panels and a driver in simulated time.
#include "panelRig.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

// Runs simulated panels and a driver on one thread, on a clock that moves only through step. The
// constructor installs the rig as the clock source, so a driver's sleep arrives at sleepUs, which
// steps the time and then pumps the panels. The pump lets each plugged-in panel read and answer
// until together they have heard every frame the attached driver has sent. The destructor takes
// the rig out as clock source again.
panelRig::panelRig(int panels) {
    sims_.resize(static_cast<size_t>(panels));
    for (int i = 0; i < panels; ++i) plugIn(i);
    pattern_ = dir_.path() + "/port%i";
    setClockSource(this);
}

// Keeps the frames the panel heard in heardByGone_: without them the pump's total would stay below
// the driver's framesSent, and each pump would run to its deadline.
void panelRig::hangUp(int index) {
    std::unique_ptr<simFrontPanel>& sim = sims_.at(static_cast<size_t>(index));
    if (sim) heardByGone_ += sim->framesHeard().size();
    sim.reset();
}

void panelRig::plugIn(int index) {
    hangUp(index);
    std::unique_ptr<simFrontPanel>& sim = sims_.at(static_cast<size_t>(index));
    sim = std::make_unique<simFrontPanel>();
    sim->setDeliveryWait(true);
    const std::string link = dir_.file("port" + std::to_string(index));
    // symlink fails on a name that exists, so the link of an earlier panel goes first.
    unlink(link.c_str());
    if (symlink(sim->portPath().c_str(), link.c_str()) != 0) sim.reset();
}

panelRig::~panelRig() { setClockSource(nullptr); }

timespec panelRig::monotonic() const {
    return timespecOfUs(nowUs_);
}

timeval panelRig::wall() const {
    const int64_t us = nowUs_ + 1700000000LL * 1000000;
    return timevalOfUs(us);
}

void panelRig::sleepUs(int64_t microseconds) const { step(microseconds); }

void panelRig::step(int64_t microseconds) const {
    // A step of zero or less leaves the time alone but still pumps.
    if (microseconds > 0) nowUs_ += microseconds;
    pump();
}

void panelRig::pump() const {
    // A pseudo-terminal delivers at once; a starved machine takes longer, never this long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        size_t heard = heardByGone_;
        for (const auto& sim : sims_) {
            if (!sim) continue;
            sim->service();
            heard += sim->framesHeard().size();
        }
        if (!driver_ || heard >= static_cast<size_t>(driver_->framesSent()) ||
            std::chrono::steady_clock::now() > deadline)
            return;
        std::vector<pollfd> fds;
        for (const auto& sim : sims_)
            if (sim) fds.push_back({sim->masterFd(), POLLIN, 0});
        // Returns early when a panel has bytes to read; the 50 ms limit brings the loop back to
        // the deadline check.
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
