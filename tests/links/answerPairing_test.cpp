// The pairing of RCC or EAS answers with their requests, step by step on the fake clock:
// one request per id awaits its answer, each sender holds at most its share and the table
// at most the answer queue's slots; a request the core never answers holds its place only
// briefly, one it answers until its answer is taken or its wait is over.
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

TEST(answerPairing, admitsTakesAndForgetsOnTheClock) {
    fakeClock clock;
    const int64_t startUs = clock.nowUs();
    // A and B are two programs on one host; C is on another.
    sockaddr_in senders[] = {loopbackAddress(4000), loopbackAddress(4001), loopbackAddress(4000)};
    senders[2].sin_addr.s_addr = htonl(0x0a000002);
    enum { A, B, C };
    const verdict ok = verdict::admitted;
    const step script[] = {
        {0, op::admit, 0x03020001, A, true, ok},
        {0, op::admit, 0x03020001, B, true, verdict::idAwaited},
        {0, op::admit, 0x0102fff0, A, false, ok},
        {0, op::admit, 0x0102fff0, A, false, ok},  // no answer to tell apart
        {0, op::admit, 0x03020002, A, true, ok},
        {0, op::admit, 0x03020003, A, true, verdict::senderFull},
        {0, op::admit, 0x03020003, B, true, ok},
        {0, op::admit, 0x03020004, B, true, ok},
        {0, op::admit, 0x03020005, C, true, ok},
        {0, op::admit, 0x03020006, C, true, ok},
        {0, op::admit, 0x03020007, C, true, verdict::tableFull},
        {0, op::take, 0x0102fff0, none, false, ok},
        {0, op::take, 0x03020001, A, false, ok},
        {0, op::take, 0x03020001, none, false, ok},
        {0, op::admit, 0x03020007, C, true, ok},  // the answered one's place
        {psdUnansweredHoldUs, op::admit, 0x03020008, C, true, verdict::tableFull},
        {psdUnansweredHoldUs + 1, op::admit, 0x03020008, C, true, ok},  // an unanswered one's place
        {psdUnansweredHoldUs + 1, op::forget, 0x03020008, C, true, ok},
        {psdUnansweredHoldUs + 1, op::take, 0x03020008, none, false, ok},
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
