// The RCC or EAS requests of one kind that the core has in hand, so that each answer goes
// to the sender of its request. An answer carries back its request's message id and
// nothing of its sender, so one request per id awaits its answer. The table holds no more
// requests than the answer queue does, so that the answers to what was handed on always
// find room there, and that bound is also what keeps a burst of requests from crowding the
// core's input; one sender holds no more than half of it, so that no sender keeps
// another's requests out.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t psdAwaitedAnswers = 8;
constexpr size_t psdSenderShare = psdAwaitedAnswers / 2;
// The core answers a request within a few of its calls, and some requests never; one
// whose answer has not come in this time is forgotten, and its message id is free again.
constexpr int64_t psdAnswerWaitUs = 2000000;
// A request of an id the core never answers holds its place only this long: long enough
// to keep the core's input to a few such requests at a time, not for an answer.
constexpr int64_t psdUnansweredHoldUs = 100000;

class answerPairing {
public:
    enum class verdict {
        admitted,
        idAwaited,   // a request of that id awaits its answer
        senderFull,  // the sender holds its share of the table
        tableFull,
    };

    answerPairing() { requests_.reserve(psdAwaitedAnswers); }

    // Whether a request may go to the core, on the monotonic clock; an admitted one holds
    // its place until its answer is taken or its time is over.
    verdict admit(uint32_t msgId, const sockaddr_in& sender, bool answered);
    // The sender of the request that an answer of the id answers, taken out of the table;
    // false when none awaits it.
    bool take(uint32_t msgId, sockaddr_in* sender);
    // The request of the id and sender admitted last, which the core did not get: its
    // place is free again.
    void forget(uint32_t msgId, const sockaddr_in& sender);

private:
    struct request {
        uint32_t msgId;
        sockaddr_in sender;
        bool answered;
        int64_t untilUs;
    };

    void dropTimedOut();

    std::vector<request> requests_;
};
