// The pairing of RCC or EAS answers with their requests, step by step on the fake clock:
// one request per id awaits its answer, each host holds at most its share and the table
// at most the answer queue's slots; a request of an id the core never answers takes none
// of those places, only one of its own allowance for a tenth of a second, shared per host
// alike; one it answers holds its place until its answer is taken or its wait is over.
#include "links/answerPairing.h"

#include <gtest/gtest.h>

#include "fakeClock.h"
#include "loopback.h"

namespace {

using verdict = answerPairing::verdict;
enum class op { admit, take, forget };
constexpr int none = -1;

struct step {
    int64_t atUs;  // from the start
    op what;
    uint32_t msgId;
    int sender;     // admit and forget: who sends; take: who gets the answer, or none
    bool answered;  // admit: whether the core answers the id
    verdict expected;
};

sockaddr_in hostAt(uint32_t address, uint16_t port) {
    sockaddr_in a = loopbackAddress(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

TEST(answerPairing, admitsTakesAndForgetsOnTheClock) {
    fakeClock clock;
    const int64_t startUs = clock.nowUs();
    // A and B are two programs on one host; C and D are hosts of their own.
    const sockaddr_in senders[] = {loopbackAddress(4000), loopbackAddress(4001), hostAt(0x0a000002, 4000),
                                   hostAt(0x0a000003, 4000)};
    enum { A, B, C, D };
    const verdict ok = verdict::admitted;
    const uint32_t never = 0x0102fff0;
    const step script[] = {
        {0, op::admit, 0x03020001, A, true, ok},
        {0, op::admit, 0x03020001, B, true, verdict::idAwaited},
        // Ids never answered: no answer to tell apart, four per host whatever its port.
        {0, op::admit, never, A, false, ok},
        {0, op::admit, never, A, false, ok},
        {0, op::admit, never + 1, B, false, ok},
        {0, op::admit, never + 2, B, false, ok},
        {0, op::admit, never + 3, B, false, verdict::hostAllowanceUsed},
        {0, op::admit, never, C, false, ok},
        {0, op::admit, never, C, false, ok},
        {0, op::admit, never, C, false, ok},
        {0, op::admit, never, C, false, ok},
        {0, op::admit, never, D, false, verdict::allowanceUsed},
        // They hold none of the places awaiting answers.
        {0, op::admit, 0x03020002, A, true, ok},
        {0, op::admit, 0x03020003, A, true, ok},
        {0, op::admit, 0x03020004, B, true, ok},
        {0, op::admit, 0x03020005, B, true, verdict::hostFull},
        {0, op::admit, 0x03020005, C, true, ok},
        {0, op::admit, 0x03020006, C, true, ok},
        {0, op::admit, 0x03020007, C, true, ok},
        {0, op::admit, 0x03020008, C, true, ok},
        {0, op::admit, 0x03020009, D, true, verdict::tableFull},
        {0, op::take, never, none, false, ok},
        {0, op::take, 0x03020001, A, false, ok},
        {0, op::take, 0x03020001, none, false, ok},
        {0, op::admit, 0x03020009, D, true, ok},  // the answered one's place
        {0, op::take, 0x03020004, B, false, ok},
        {0, op::admit, 0x0302000A, D, true, ok},
        {0, op::forget, 0x0302000A, D, true, ok},
        {0, op::take, 0x0302000A, none, false, ok},
        {0, op::admit, 0x0302000B, D, true, ok},  // the forgotten one's place
        {psdUnansweredHoldUs, op::admit, never, D, false, verdict::allowanceUsed},
        {psdUnansweredHoldUs + 1, op::admit, never, D, false, ok},
        {psdUnansweredHoldUs + 1, op::forget, never, D, false, ok},
        {psdUnansweredHoldUs + 1, op::admit, never + 1, D, false, ok},
        {psdUnansweredHoldUs + 1, op::admit, never + 2, D, false, ok},
        {psdUnansweredHoldUs + 1, op::admit, never + 3, D, false, ok},
        {psdUnansweredHoldUs + 1, op::admit, never + 4, D, false, ok},
        {psdUnansweredHoldUs + 1, op::admit, never + 5, D, false, verdict::hostAllowanceUsed},
        {psdAnswerWaitUs, op::take, 0x03020002, A, false, ok},
        {psdAnswerWaitUs + 1, op::take, 0x03020003, none, false, ok},
        {psdAnswerWaitUs + 1, op::admit, 0x03020003, B, true, ok},
    };
    answerPairing pairing;
    int number = 0;
    for (const step& s : script) {
        SCOPED_TRACE(testing::Message() << "step " << ++number);
        clock.setMonotonicUs(startUs + s.atUs);
        switch (s.what) {
        case op::admit:
            EXPECT_EQ(pairing.admit(s.msgId, senders[s.sender], s.answered), s.expected);
            break;
        case op::take: {
            sockaddr_in to{};
            const bool taken = pairing.take(s.msgId, &to);
            EXPECT_EQ(taken, s.sender != none);
            if (taken && s.sender != none) {
                EXPECT_EQ(to.sin_addr.s_addr, senders[s.sender].sin_addr.s_addr);
                EXPECT_EQ(to.sin_port, senders[s.sender].sin_port);
            }
            break;
        }
        case op::forget: pairing.forget(s.msgId, senders[s.sender]); break;
        }
    }
}

}  // namespace
