// The configuration master's clients, each in one state of its life, with the one rule by
// which the master forgets one: its process has ended, or it has left a message unread for
// the stale time, or for a second while another needs room (a place in the table or room on
// the queue). A client forgotten while it stood still is told so, and that note stays on
// the queue until it reads it or its process ends: it is never taken back for room, so the
// client always learns that it was forgotten before it shows or saves anything. A newcomer
// that finds every place held waits while each holder is checked: it takes the place of one
// that leaves its check unread for a second, and is refused with the reason once every
// holder has shown that it reads. Time is the caller's, in microseconds; what the queue and
// the processes show, and what is sent, go through the caller's cfgClientWorld.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

enum class cfgClientState {
    waiting,       // asked to register; its grant waits for a place in the table or room on the queue
    registered,    // granted: holds one of the places
    unregistered,  // holds no place, yet a message sent to it may lie unread: it was refused, it
                   // subscribed without registering, or it withdrew with a shutdown notice of its own
    told,          // forgotten while it stood still; the note that says so waits for it on the queue
};

// What the table sends a client of its own accord.
enum class cfgClientNote {
    grant,      // "Registration Grant"
    denial,     // "Registration Deny", with the reason
    check,      // "Ping Request": read, it shows that the holder does not stand still
    forgotten,  // "Registration Terminated"
};

// What the table sees of its clients and does to them: the master's queue to the clients and
// the clients' processes.
class cfgClientWorld {
public:
    virtual ~cfgClientWorld() = default;
    virtual bool processEnded(int32_t client) = 0;
    // A message for the client lies unread on the queue.
    virtual bool holdsMessageFor(int32_t client) = 0;
    // Sends without waiting; false when the queue had no room for it.
    virtual bool send(int32_t client, cfgClientNote note) = 0;
    // Leaves nothing of the client: what waits for it on the queue, its subscriptions and its
    // export set go.
    virtual void release(int32_t client) = 0;
    // A note found no room, room made or not.
    virtual void noRoom(int32_t client, cfgClientNote note) = 0;
};

class cfgClientTable {
public:
    struct limits {
        int places;               // clients registered at once
        int64_t staleUs;          // a message unread this long forgets its client
        int64_t standingStillUs;  // this long, while another needs room
        int64_t lookPeriodUs;     // the table is looked at this often at least
    };

    cfgClientTable(cfgClientWorld& world, const limits& bounds) : world_(world), limits_(bounds) {}
    cfgClientTable(const cfgClientTable&) = delete;
    cfgClientTable& operator=(const cfgClientTable&) = delete;

    // ---- events --------------------------------------------------------------------------
    // A registration request. It comes from a link just made (a client restarted under the id
    // of an earlier one, one that was forgotten), so nothing held of an earlier link of the
    // client stays. Granted when a place is free and the queue takes the grant; else it
    // waits, and with every place held each holder is checked.
    void asked(int32_t client, const std::string& name, int64_t nowUs);
    // It said goodbye, or the master refused its subscription: forgotten, untold, with all it
    // left; a client waiting takes its place.
    void left(int32_t client, int64_t nowUs);
    // A shutdown notice of its own: its place goes, its subscriptions stay.
    void withdrew(int32_t client, int64_t nowUs);
    // The master sent it a message; earlierUnread: one for it already lay unread. One the
    // table does not hold (it subscribed without registering) is held as unregistered.
    void sent(int32_t client, bool earlierUnread, int64_t nowUs);
    // A send to spare found no room: every other client whose process has ended, or that has
    // left a message unread for the standing-still time, is forgotten. True when any was.
    bool makeRoom(int32_t spare, int64_t nowUs);
    // Time passed (due at nextLookUs): clients gone or stale are forgotten (standing still,
    // while one waits), those that hold no place and have read what was sent them leave, the
    // waiting are granted a place that freed, and refused once their holders' checks are over.
    void look(int64_t nowUs);
    int64_t nextLookUs() const;

    // ---- reading -------------------------------------------------------------------------
    std::optional<cfgClientState> stateOf(int32_t client) const;
    // The registered clients and the names they registered under, ascending.
    std::map<int32_t, std::string> registered() const;

private:
    static constexpr int64_t nothingUnread = -1;
    struct entry {
        cfgClientState state;
        std::string name;
        int64_t askedUs = 0;  // waiting: when it asked
        // Registered, unregistered: since when a message sent to it may have lain unread.
        int64_t unreadSinceUs = nothingUnread;
    };

    bool placeFree() const;
    bool anyWaiting() const;
    // Sends the note, first making room when the queue has none; false when it found none.
    bool deliver(int32_t client, cfgClientNote note, int64_t nowUs);
    // Nothing of the client stays; a registered one is told, and stays only as told.
    void forget(int32_t client, bool tell);
    // The one rule for clients gone or standing still: see makeRoom. unreadLimitUs: how long
    // a message may lie unread. Returns the number forgotten.
    int sweep(int64_t nowUs, int64_t unreadLimitUs, std::optional<int32_t> spare);
    // Each holder shows whether it reads: one with nothing unread is sent a check.
    void checkHolders(int64_t nowUs);
    // The waiting, in the order they asked: granted while places are free, refused once their
    // holders' checks are over and no place freed.
    void placeWaiting(int64_t nowUs);

    cfgClientWorld& world_;
    const limits limits_;
    std::map<int32_t, entry> entries_;
    int64_t lastLookUs_ = 0;
};
