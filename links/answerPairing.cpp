// Pairing the core's RCC or EAS answers with their requests' senders.
#include "links/answerPairing.h"

#include <algorithm>

#include "links/datagramSender.h"
#include "services/clock.h"

namespace {

using verdict = answerPairing::verdict;
using places = std::vector<answerPairing::request>;

// Takes one of the places for the request unless its host holds its share of them or all
// are taken.
verdict takePlace(places& table, size_t capacity, const answerPairing::request& r, verdict hostFull,
                  verdict allTaken) {
    const auto ofHost = [&r](const answerPairing::request& p) { return sameHost(p.sender, r.sender); };
    // The share is tested before the capacity, so a host at its limit gets hostFull even when the
    // whole table is taken. Equality is enough because places are added only here, one at a time:
    // with psdHostShare at 4, a host's fifth request finds exactly 4.
    if (static_cast<size_t>(std::count_if(table.begin(), table.end(), ofHost)) == psdHostShare) return hostFull;
    if (table.size() == capacity) return allTaken;
    table.push_back(r);
    return verdict::admitted;
}

bool eraseLast(places& table, uint32_t msgId, const sockaddr_in& sender) {
    // Searches from the newest place back, since one sender may hold several places with the same
    // id in unanswered_ and only the one admitted last is to go.
    const auto last = std::find_if(table.rbegin(), table.rend(), [&](const answerPairing::request& r) {
        return r.msgId == msgId && sameSender(r.sender, sender);
    });
    if (last == table.rend()) return false;
    // A reverse iterator's base() is the element after the one it refers to, so stepping on by one
    // first makes erase hit the match itself.
    table.erase(std::next(last).base());
    return true;
}

void eraseOver(places& table, int64_t now) {
    const auto over = [now](const answerPairing::request& r) { return now > r.untilUs; };
    table.erase(std::remove_if(table.begin(), table.end(), over), table.end());
}

}  // namespace

answerPairing::verdict answerPairing::admit(uint32_t msgId, const sockaddr_in& sender, bool answered) {
    dropTimedOut();
    const int64_t now = monotonicUs();
    if (!answered) {
        return takePlace(unanswered_, psdUnansweredAllowance, request{msgId, sender, now + psdUnansweredHoldUs},
                         verdict::hostAllowanceUsed, verdict::allowanceUsed);
    }
    if (std::any_of(awaited_.begin(), awaited_.end(), [msgId](const request& r) { return r.msgId == msgId; })) {
        return verdict::idAwaited;
    }
    return takePlace(awaited_, psdAwaitedAnswers, request{msgId, sender, now + psdAnswerWaitUs},
                     verdict::hostFull, verdict::tableFull);
}

bool answerPairing::take(uint32_t msgId, sockaddr_in* sender) {
    // An answer that comes after its request's wait must find no place, so overdue ones go first;
    // *sender is then left unwritten.
    dropTimedOut();
    const auto awaiting =
        std::find_if(awaited_.begin(), awaited_.end(), [msgId](const request& r) { return r.msgId == msgId; });
    if (awaiting == awaited_.end()) return false;
    *sender = awaiting->sender;
    awaited_.erase(awaiting);
    return true;
}

void answerPairing::forget(uint32_t msgId, const sockaddr_in& sender) {
    // unanswered_ is searched only when awaited_ has no match, so one call frees at most one
    // place.
    if (!eraseLast(awaited_, msgId, sender)) eraseLast(unanswered_, msgId, sender);
}

void answerPairing::dropTimedOut() {
    const int64_t now = monotonicUs();
    eraseOver(awaited_, now);
    eraseOver(unanswered_, now);
}
