// The scripted DMA host.
#include "scriptedDmaHost.h"

#include <cstdio>

using namespace cardRegister;

// Plays the host's side of one DMA engine. Transfers enter a request ring through queue, move into
// the low or high half of the card's table in program, and come back through recover, which checks
// them against the programmed_ queue. The service loop picks each action from the state that the
// card's registers and the ring give together. The engine starts in reset with a cleared table,
// and serviceDmaInterrupt runs the service of several engines while the card's DMA bit is set.
scriptedDmaHost::scriptedDmaHost(simCard& card, uint32_t engine) : card_(card), n_(engine) {
    card_.write32(dmaControl, card_.read32(dmaControl) | cardBit::engineReset(n_));
    clearTable();
}

bool scriptedDmaHost::queue(const dmaHostTransfer& transfer) {
    // The count is taken modulo 16, so a ring filled to 16 would look empty; stopping at 14 keeps
    // the two apart.
    if (pending() > 13) return false;
    requests_[reqHead_] = transfer;
    reqHead_ = (reqHead_ + 1) % 16;
    // The head has already moved, so this counts the new transfer: the 14th one releases an engine
    // in reset.
    if (pending() > 13 && (card_.read32(dmaControl) & cardBit::engineReset(n_))) {
        clearTable();
        card_.write32(dmaControl, card_.read32(dmaControl) &
                                      ~(cardBit::engineReset(n_) | cardBit::engineLowArmed(n_) |
                                        cardBit::engineHighArmed(n_)));
    }
    return true;
}

dmaHostState scriptedDmaHost::state() {
    const uint32_t control = card_.read32(dmaControl);
    const uint32_t status = card_.read32(dmaStatus);
    const bool a = status & cardBit::engineFlagA(n_);
    const bool b = status & cardBit::engineFlagB(n_);
    const bool any = pending() > 0;
    // Reset is tested first, then idle; the A and B flags choose the state only when neither bit
    // is set.
    if (control & cardBit::engineReset(n_)) return any ? dmaHostState::resetData : dmaHostState::reset;
    if (status & cardBit::engineIdle(n_)) return dmaHostState::idle;
    if (!a && !b) return dmaHostState::workingLow;
    if (a && b) return dmaHostState::workingHigh;
    if (!a && b) return any ? dmaHostState::doneHigh : dmaHostState::doneHighNoData;
    return any ? dmaHostState::doneLow : dmaHostState::doneLowNoData;
}

// For each setting 1 sets the bit, 0 clears it and any other value leaves it as it was.
void scriptedDmaHost::setControl(int reset, int run, int low, int high, int flagB) {
    auto apply = [](uint32_t value, uint32_t bit, int setting) {
        return setting == 1 ? value | bit : setting == 0 ? value & ~bit : value;
    };
    uint32_t status = card_.read32(dmaStatus);
    uint32_t control = card_.read32(dmaControl);
    status = apply(status, cardBit::engineFlagB(n_), flagB);
    control = apply(control, cardBit::engineReset(n_), reset);
    control = apply(control, cardBit::engineRun(n_), run);
    control = apply(control, cardBit::engineLowArmed(n_), low);
    control = apply(control, cardBit::engineHighArmed(n_), high);
    // Flag B is written before the control word, so it is already in place when a half is armed.
    card_.write32(dmaStatus, status);
    card_.write32(dmaControl, control);
}

void scriptedDmaHost::clearTable() {
    for (uint32_t i = 0; i < sgEntriesPerEngine; ++i) {
        card_.write32(sgEntryOffset(n_, i), 0);
        card_.write32(sgEntryOffset(n_, i) + 4, 0);
    }
}

void scriptedDmaHost::program(uint32_t half, int count) {
    for (int i = 0; i < count; ++i) {
        const dmaHostTransfer& t = requests_[reqTail_];
        const uint32_t entry = half * sgEntriesPerHalf + static_cast<uint32_t>(i);
        // The valid bit goes in only when both address and byte count are non-zero.
        card_.write32(sgEntryOffset(n_, entry), t.bytes | (t.physical && t.bytes ? sgValid : 0));
        card_.write32(sgEntryOffset(n_, entry) + 4, t.physical);
        programmed_.push_back(t);
        reqTail_ = (reqTail_ + 1) % 16;
    }
}

void scriptedDmaHost::recover(uint32_t half) {
    for (uint32_t i = 0; i < sgEntriesPerHalf; ++i) {
        const uint32_t offset = sgEntryOffset(n_, half * sgEntriesPerHalf + i);
        const uint32_t word0 = card_.read32(offset);
        const uint32_t address = card_.read32(offset + 4);
        card_.write32(offset, 0);
        card_.write32(offset + 4, 0);
        // Halves are filled from their first entry, so a zero address marks the end of what was
        // programmed.
        if (address == 0) break;
        if (programmed_.empty()) {
            mismatches.push_back("nothing programmed");
            // Goes on with the next entry, so the rest of the half is still cleared.
            continue;
        }
        const dmaHostTransfer t = programmed_.front();
        // The oldest transfer is taken off even when it does not match, and it, not the table's
        // entry, goes to completed.
        programmed_.pop_front();
        if (t.physical != address || t.bytes != (word0 & sgCountMask)) {
            char text[96];
            std::snprintf(text, sizeof text, "engine %u: 0x%08x (%u) for 0x%08x", n_, address,
                          word0 & sgCountMask, t.physical);
            mismatches.push_back(text);
        }
        completed.push_back(t);
    }
}

// Loops until the engine is in reset with nothing pending or is working. The other actions must
// therefore change the registers so that the state moves on, or the loop would not end.
void scriptedDmaHost::service() {
    for (;;) {
        const dmaHostState s = state();
        states.push_back(s);
        const int pendingNow = pending();
        switch (s) {
        case dmaHostState::reset:
        case dmaHostState::workingLow:
        case dmaHostState::workingHigh:
            return;
        case dmaHostState::resetData: {
            clearTable();
            // The low half gets the larger share: 14 pending give 8 low and 6 high, and 1 pending
            // gives 1 and 0.
            const int low = pendingNow / 2 + 1;
            program(0, low);
            setControl(0, 1, 1, 0, 1);
            program(1, pendingNow - low);
            setControl(0, 1, 0, 1, 0);
            break;
        }
        case dmaHostState::idle:
            // Low before high is the order in which the resetData case programs them, which the
            // comparison in recover relies on.
            recover(0);
            recover(1);
            clearTable();
            // Back in reset, the next pass sees reset or resetData, so transfers still pending are
            // programmed at once.
            setControl(1, 1, 0, 0, 0);
            break;
        case dmaHostState::doneHighNoData:
            recover(1);
            // With A at 0, clearing B makes the flags equal, so the next pass reads workingLow and
            // returns. The doneLow cases set B to match A at 1 in the same way.
            setControl(0, 1, 0, 0, 0);
            break;
        case dmaHostState::doneHigh:
            recover(1);
            program(1, pendingNow);
            setControl(0, 1, 0, 1, 0);
            break;
        case dmaHostState::doneLowNoData:
            recover(0);
            setControl(0, 1, 0, 0, 1);
            break;
        case dmaHostState::doneLow:
            recover(0);
            program(0, pendingNow);
            setControl(0, 1, 1, 0, 1);
            break;
        }
    }
}

int serviceDmaInterrupt(simCard& card, std::vector<scriptedDmaHost*> hosts) {
    int passes = 0;
    uint32_t status = card.read32(intStatus);
    // Twelve passes at most, so a bit that stays set cannot hold the caller here.
    while ((status & cardBit::dma) && passes < 12) {
        ++passes;
        for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) (*it)->service();
        card.write32(intStatus, cardBit::dma);
        status = card.read32(intStatus);
    }
    return passes;
}
