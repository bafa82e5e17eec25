// Pairing the core's RCC or EAS answers with their requests' senders.
#include "links/answerPairing.h"

#include <algorithm>

#include "links/datagramSender.h"
#include "services/clock.h"

answerPairing::verdict answerPairing::admit(uint32_t msgId, const sockaddr_in& sender, bool answered) {
    dropTimedOut();
    if (answered && std::any_of(requests_.begin(), requests_.end(),
                                [msgId](const request& r) { return r.answered && r.msgId == msgId; })) {
        return verdict::idAwaited;
    }
    const auto held = std::count_if(requests_.begin(), requests_.end(),
                                    [&sender](const request& r) { return sameSender(r.sender, sender); });
    if (static_cast<size_t>(held) == psdSenderShare) return verdict::senderFull;
    if (requests_.size() == psdAwaitedAnswers) return verdict::tableFull;
    const int64_t holdUs = answered ? psdAnswerWaitUs : psdUnansweredHoldUs;
    requests_.push_back(request{msgId, sender, answered, monotonicUs() + holdUs});
    return verdict::admitted;
}

bool answerPairing::take(uint32_t msgId, sockaddr_in* sender) {
    dropTimedOut();
    const auto awaiting = std::find_if(requests_.begin(), requests_.end(),
                                       [msgId](const request& r) { return r.answered && r.msgId == msgId; });
    if (awaiting == requests_.end()) return false;
    *sender = awaiting->sender;
    requests_.erase(awaiting);
    return true;
}

void answerPairing::forget(uint32_t msgId, const sockaddr_in& sender) {
    const auto last = std::find_if(requests_.rbegin(), requests_.rend(), [&](const request& r) {
        return r.msgId == msgId && sameSender(r.sender, sender);
    });
    if (last != requests_.rend()) requests_.erase(std::next(last).base());
}

void answerPairing::dropTimedOut() {
    const int64_t now = monotonicUs();
    const auto over = [now](const request& r) { return now > r.untilUs; };
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(), over), requests_.end());
}
