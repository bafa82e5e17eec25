// The RCC or EAS requests of one kind that the core has in hand, so that each answer goes
// to the sender of its request. An answer carries back its request's message id and
// nothing of its sender, so one request per id awaits its answer. The places awaiting
// answers are as many as the answer queue's slots, so that the answers to what was handed
// on always find room there. A request of an id the core never answers has no answer to
// await and takes none of those places: an allowance of its own, a few such requests per
// tenth of a second, keeps them from crowding the core's input. A host holds no more than
// half of either, whatever ports it sends from, so that no host keeps another's requests
// out.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t psdAwaitedAnswers = 8;
// The requests of ids never answered that go to the core per psdUnansweredHoldUs, per kind:
// 160 small records a second for RCC and EAS together, where the core takes one record
// per pass of its thread (up to 2000 a second) from an input queue of 520 KB.
constexpr size_t psdUnansweredAllowance = 8;
constexpr size_t psdHostShare = psdAwaitedAnswers / 2;
static_assert(psdUnansweredAllowance == 2 * psdHostShare, "a host's share is half of either");
// The core answers a request within a few of its calls, and some requests never; one
// whose answer has not come in this time is forgotten, and its message id is free again.
constexpr int64_t psdAnswerWaitUs = 2000000;
// How long a request of an id the core never answers counts against the allowance.
constexpr int64_t psdUnansweredHoldUs = 100000;

class answerPairing {
public:
    enum class verdict {
        admitted,
        idAwaited,           // a request of that id awaits its answer
        hostFull,            // the sender's host holds its share of the places
        tableFull,           // every place awaiting an answer is taken
        hostAllowanceUsed,   // the sender's host has had its share of the allowance
        allowanceUsed,       // the allowance for requests never answered is used up
    };

    answerPairing() {
        awaited_.reserve(psdAwaitedAnswers);
        unanswered_.reserve(psdUnansweredAllowance);
    }

    // Whether a request may go to the core, on the monotonic clock; an admitted one holds
    // its place until its answer is taken or its time is over.
    verdict admit(uint32_t msgId, const sockaddr_in& sender, bool answered);
    // The sender of the request that an answer of the id answers, taken out of the table;
    // false when none awaits it.
    bool take(uint32_t msgId, sockaddr_in* sender);
    // The request of the id and sender admitted last, which the core did not get: its
    // place is free again.
    void forget(uint32_t msgId, const sockaddr_in& sender);

    // A request in hand and until when it holds its place (monotonic clock).
    struct request {
        uint32_t msgId;
        sockaddr_in sender;
        int64_t untilUs;
    };

private:
    void dropTimedOut();

    std::vector<request> awaited_;     // requests whose answers are awaited
    std::vector<request> unanswered_;  // requests of ids never answered, while they count
};
