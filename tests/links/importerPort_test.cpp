// Who holds the importer port, event by event: a newcomer is held beside the importer
// served and takes the port with a whole frame, from a connection silent for the link's
// time-out, or from one gone; one that shows nothing in that time, or misbehaves, or is
// displaced by a newer one, is refused; the importer served stays.
#include "links/importerPort.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Time-out in microseconds given to every port here. The table writes its long times as multiples
// of it, but the last test uses plain numbers that hold only for 2000000.
constexpr int64_t silence = 2000000;
// In the table, accepted comes only when the port is idle, and arrived only when an importer is
// already served.
enum class event { accepted, arrived, heard, framed, misbehaved, tick, ended, closed };

struct step {
    event what;
    // Steps of misbehaved and closed carry a time for the reader only, as apply does not pass it
    // on.
    int64_t atUs;
    newcomerVerdict verdict;  // of the step's event (hold for those that give none)
    importerPortState after;
};

// Accepted, heard and closed yield a fixed hold, so a table row for them must say hold, and only
// its state is a real check.
newcomerVerdict apply(importerPort& port, const step& s) {
    switch (s.what) {
    case event::accepted: port.accepted(s.atUs); return newcomerVerdict::hold;
    case event::arrived: return port.arrived(s.atUs);
    case event::heard: port.heard(s.atUs); return newcomerVerdict::hold;
    case event::framed: return port.framed(s.atUs);
    case event::misbehaved: return port.misbehaved();
    case event::tick: return port.tick(s.atUs);
    case event::ended: return port.ended(s.atUs);
    case event::closed: port.closed(); return newcomerVerdict::hold;
    }
    // Reached only for a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new event lacks a case.
    return newcomerVerdict::hold;
}

using st = importerPortState;
constexpr newcomerVerdict hold = newcomerVerdict::hold;
constexpr newcomerVerdict admit = newcomerVerdict::admit;
constexpr newcomerVerdict refuse = newcomerVerdict::refuse;

TEST(importerPort, walksItsTransitions) {
    // Ticks come in pairs around a limit to pin it as inclusive: an importer last heard at 0 still
    // holds the port at 1999999 and loses it at 2000000. When a newcomer displaces another, refuse
    // is meant for the older one, so the state stays contested.
    const struct {
        const char* name;
        std::vector<step> steps;
    } cases[] = {
        {"the first connection is served, the next held",
         {{event::accepted, 0, hold, st::serving}, {event::arrived, 10, hold, st::contested}}},
        {"a newcomer with a whole frame takes the port",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, 10, hold, st::contested},
          {event::framed, 20, admit, st::serving},
          {event::tick, 20 + silence - 1, hold, st::serving}}},
        {"a newcomer that misbehaves is refused",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, 10, hold, st::contested},
          {event::misbehaved, 20, refuse, st::serving}}},
        {"the newest newcomer displaces the one held",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, 10, hold, st::contested},
          {event::arrived, 20, refuse, st::contested}}},
        {"a silent newcomer beside a live importer is refused at its time-out",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, 0, hold, st::contested},
          {event::heard, silence / 2, hold, st::contested},
          {event::tick, silence - 1, hold, st::contested},
          {event::tick, silence, refuse, st::serving}}},
        {"an importer silent for the time-out gives way to a silent newcomer",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, silence - 10, hold, st::contested},
          {event::tick, silence - 1, hold, st::contested},
          {event::tick, silence, admit, st::serving}}},
        {"the newcomer admitted is judged anew: heard from its admission",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, silence, hold, st::contested},
          {event::tick, silence, admit, st::serving},
          {event::arrived, silence + 1, hold, st::contested},
          {event::heard, silence + silence / 2, hold, st::contested},
          {event::tick, 2 * silence, hold, st::contested},
          {event::tick, 2 * silence + 1, refuse, st::serving}}},
        {"a newcomer takes the port of a connection gone",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, 10, hold, st::contested},
          {event::ended, 20, admit, st::serving}}},
        {"a connection gone leaves the port idle",
         {{event::accepted, 0, hold, st::serving},
          {event::ended, 20, hold, st::idle},
          {event::tick, 3 * silence, hold, st::idle},
          {event::accepted, 3 * silence, hold, st::serving}}},
        {"the server's close ends everything",
         {{event::accepted, 0, hold, st::serving},
          {event::arrived, 10, hold, st::contested},
          {event::closed, 20, hold, st::idle}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh port per case keeps cases independent, while the steps within one build on each
        // other, so their order matters.
        importerPort port(silence);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // The event must be applied before the state is read. A failed expectation does not
            // stop the case, so the first failing step is the one to look at.
            EXPECT_EQ(apply(port, c.steps[i]), c.steps[i].verdict);
            EXPECT_EQ(port.state(), c.steps[i].after);
        }
    }
}

// The wait of the importer thread ends when the first of the two time-outs can decide.
TEST(importerPort, tellsWhenItWillDecide) {
    importerPort port(silence);
    // Minus one means that no decision is pending, as distinct from 0, which means one is due now.
    EXPECT_EQ(port.usUntilDecision(0), -1);
    port.accepted(0);
    port.heard(500000);
    EXPECT_EQ(port.usUntilDecision(600000), -1) << "nothing held";
    port.arrived(1000000);
    // The importer was last heard at 500000, so its silence is up at 2500000, before the
    // newcomer's hold at 3000000; 2500000 - 1000000 = 1500000.
    EXPECT_EQ(port.usUntilDecision(1000000), 1500000) << "the importer's silence comes first";
    port.heard(1200000);
    // Hearing the importer moves its limit to 3200000, past the newcomer's 3000000, which leaves
    // 3000000 - 1200000 = 1800000.
    EXPECT_EQ(port.usUntilDecision(1200000), 1800000) << "the newcomer's hold comes first";
    // Both limits have passed, and the wait stops at 0 instead of going negative, where it could
    // be mistaken for -1.
    EXPECT_EQ(port.usUntilDecision(5000000), 0);
}

}  // namespace
