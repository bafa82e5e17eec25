// The configuration master's table of clients: its transitions; see the header.
#include "config/cfgClientTable.h"

#include <algorithm>
#include <utility>
#include <vector>

void cfgClientTable::asked(int32_t client, const std::string& name, int64_t nowUs) {
    if (entries_.count(client) != 0) {
        world_.release(client);
        entries_.erase(client);
    }
    entries_[client] = entry{cfgClientState::waiting, name, nowUs, nothingUnread};
    // A place held by a process that has ended is free at once.
    if (!placeFree()) sweep(nowUs, limits_.staleUs, client);
    if (!placeFree()) checkHolders(nowUs);
    placeWaiting(nowUs);
}

void cfgClientTable::left(int32_t client, int64_t nowUs) {
    world_.release(client);
    entries_.erase(client);
    placeWaiting(nowUs);
}

void cfgClientTable::withdrew(int32_t client, int64_t nowUs) {
    const auto found = entries_.find(client);
    if (found == entries_.end() || found->second.state != cfgClientState::registered) return;
    // With nothing of the master's unread it has nothing left in the table.
    if (found->second.unreadSinceUs == nothingUnread)
        entries_.erase(found);
    else
        found->second.state = cfgClientState::unregistered;
    placeWaiting(nowUs);
}

void cfgClientTable::sent(int32_t client, bool earlierUnread, int64_t nowUs) {
    auto found = entries_.find(client);
    if (found == entries_.end())
        found = entries_.emplace(client, entry{cfgClientState::unregistered, "", 0, nothingUnread}).first;
    entry& e = found->second;
    if (e.state != cfgClientState::registered && e.state != cfgClientState::unregistered) return;
    // A message that already waited keeps the time since which the client may have read nothing.
    if (!earlierUnread || e.unreadSinceUs == nothingUnread) e.unreadSinceUs = nowUs;
}

bool cfgClientTable::makeRoom(int32_t spare, int64_t nowUs) {
    return sweep(nowUs, limits_.standingStillUs, spare) > 0;
}

void cfgClientTable::look(int64_t nowUs) {
    lastLookUs_ = nowUs;
    // While a client waits, room is needed: one standing still gives it up.
    sweep(nowUs, anyWaiting() ? limits_.standingStillUs : limits_.staleUs, std::nullopt);
    placeWaiting(nowUs);
}

int64_t cfgClientTable::nextLookUs() const {
    int64_t next = lastLookUs_ + limits_.lookPeriodUs;
    for (const auto& [client, e] : entries_)
        if (e.state == cfgClientState::waiting) next = std::min(next, e.askedUs + limits_.standingStillUs);
    return next;
}

std::optional<cfgClientState> cfgClientTable::stateOf(int32_t client) const {
    const auto found = entries_.find(client);
    if (found == entries_.end()) return std::nullopt;
    return found->second.state;
}

std::map<int32_t, std::string> cfgClientTable::registered() const {
    std::map<int32_t, std::string> clients;
    for (const auto& [client, e] : entries_)
        if (e.state == cfgClientState::registered) clients.emplace(client, e.name);
    return clients;
}

bool cfgClientTable::placeFree() const {
    const auto held = std::count_if(entries_.begin(), entries_.end(),
                                    [](const auto& e) { return e.second.state == cfgClientState::registered; });
    return held < limits_.places;
}

bool cfgClientTable::anyWaiting() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const auto& e) { return e.second.state == cfgClientState::waiting; });
}

bool cfgClientTable::deliver(int32_t client, cfgClientNote note, int64_t nowUs) {
    if (world_.send(client, note)) return true;
    if (makeRoom(client, nowUs) && world_.send(client, note)) return true;
    world_.noRoom(client, note);
    return false;
}

void cfgClientTable::forget(int32_t client, bool tell) {
    world_.release(client);
    // The client's own messages have just left the queue: its note finds room.
    if (tell && world_.send(client, cfgClientNote::forgotten)) {
        entry& e = entries_[client];
        e.state = cfgClientState::told;
        e.unreadSinceUs = nothingUnread;
        return;
    }
    if (tell) world_.noRoom(client, cfgClientNote::forgotten);
    entries_.erase(client);
}

int cfgClientTable::sweep(int64_t nowUs, int64_t unreadLimitUs, std::optional<int32_t> spare) {
    std::vector<int32_t> clients;
    for (const auto& [client, e] : entries_)
        if (client != spare) clients.push_back(client);
    int forgotten = 0;
    for (const int32_t client : clients) {
        const auto found = entries_.find(client);
        if (found == entries_.end()) continue;
        entry& e = found->second;
        if (world_.processEnded(client)) {
            forget(client, false);
            ++forgotten;
            continue;
        }
        switch (e.state) {
            case cfgClientState::waiting:
                break;
            case cfgClientState::told:
                if (!world_.holdsMessageFor(client)) entries_.erase(found);
                break;
            case cfgClientState::registered:
            case cfgClientState::unregistered:
                if (e.unreadSinceUs == nothingUnread) break;
                if (!world_.holdsMessageFor(client)) {
                    // Read: one that holds no place has nothing left in the table.
                    if (e.state == cfgClientState::unregistered)
                        entries_.erase(found);
                    else
                        e.unreadSinceUs = nothingUnread;
                } else if (nowUs - e.unreadSinceUs >= unreadLimitUs) {
                    forget(client, e.state == cfgClientState::registered);
                    ++forgotten;
                }
                break;
        }
    }
    return forgotten;
}

void cfgClientTable::checkHolders(int64_t nowUs) {
    for (auto& [client, e] : entries_) {
        if (e.state != cfgClientState::registered) continue;
        // One that has a message unread is judged by it already.
        if (e.unreadSinceUs != nothingUnread && world_.holdsMessageFor(client)) continue;
        e.unreadSinceUs = world_.send(client, cfgClientNote::check) ? nowUs : nothingUnread;
    }
}

void cfgClientTable::placeWaiting(int64_t nowUs) {
    std::vector<std::pair<int64_t, int32_t>> waiting;
    for (const auto& [client, e] : entries_)
        if (e.state == cfgClientState::waiting) waiting.emplace_back(e.askedUs, client);
    std::sort(waiting.begin(), waiting.end());
    for (const auto& [askedUs, client] : waiting) {
        if (entries_.count(client) == 0) continue;
        if (placeFree() && deliver(client, cfgClientNote::grant, nowUs)) {
            entry& e = entries_[client];
            e.state = cfgClientState::registered;
            e.unreadSinceUs = nowUs;
            continue;
        }
        if (nowUs - askedUs < limits_.standingStillUs) continue;
        // Every holder has shown that it reads: refused with the reason, which stays in the
        // table until it is read. A grant that found no room: it asks again after its own wait.
        if (!placeFree() && deliver(client, cfgClientNote::denial, nowUs)) {
            entry& e = entries_[client];
            e.state = cfgClientState::unregistered;
            e.unreadSinceUs = nowUs;
            continue;
        }
        entries_.erase(client);
    }
}
