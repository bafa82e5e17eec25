// The configuration master's table of clients, event by event, over a queue of a few
// messages: clients are granted while places are free, forgotten when their process ends
// or a message of theirs lies unread for the stale time (or for a second while another needs
// room), told when they were registered, and their note stays until they read it; a
// newcomer finding every place held waits while the holders are checked, and takes the
// place of one that stands still or is refused.
#include "config/cfgClientTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the table of clients through scripted steps, on times in microseconds that the script
// supplies, and compares after each step what it did and whom it holds. apply turns a step into a
// call on the table, a change of the fake queue behind its back, or both. The table acts through
// queueOfAFewMessages, which logs sends, releases and refusals in did, and statesOf renders the
// table as text. Each case builds its own queue and table, so nothing carries over.
constexpr int64_t second = 1000000;

const char* noteName(cfgClientNote note) {
    switch (note) {
        case cfgClientNote::grant: return "grant";
        case cfgClientNote::denial: return "denial";
        case cfgClientNote::check: return "check";
        case cfgClientNote::forgotten: return "forgotten";
    }
    return "?";
}

// A queue that takes `room` messages in all, each client's kept apart, and the processes of
// the clients; what the table did to them, in order.
class queueOfAFewMessages final : public cfgClientWorld {
public:
    // An ended client's messages stay in the queue until the table releases them; ending alone
    // frees no room.
    bool processEnded(int32_t client) override { return ended.count(client) != 0; }
    bool holdsMessageFor(int32_t client) override {
        const auto found = messages.find(client);
        return found != messages.end() && found->second > 0;
    }
    // A refused send changes nothing and is not logged. The table reacts to the false: in the
    // cases it forgets a client that stands still and sends again, or reports noRoom.
    bool send(int32_t client, cfgClientNote note) override {
        if (!put(client)) return false;
        did += std::string(did.empty() ? "" : " ") + noteName(note) + " " + std::to_string(client);
        return true;
    }
    // Takes back all the client's messages at once; a note that it was forgotten is sent after
    // this, and so survives.
    void release(int32_t client) override {
        messages.erase(client);
        did += std::string(did.empty() ? "" : " ") + "release " + std::to_string(client);
    }
    // Only logs; the message is not kept here. A later look makes the table try again, as with the
    // grant to 2 that finally goes at 1 s.
    void noRoom(int32_t client, cfgClientNote note) override {
        did += std::string(did.empty() ? "" : " ") + "noRoom " + noteName(note) + " " + std::to_string(client);
    }

    // The room is shared, so one client's unread messages can shut out another. It does not log,
    // since apply also uses it for the master's own messages and did holds only the table's acts.
    bool put(int32_t client) {
        int held = 0;
        for (const auto& [who, count] : messages) held += count;
        if (held >= room) return false;
        ++messages[client];
        return true;
    }
    // The queue takes nothing more.
    void fill() {
        // Sets the room to what is held now, so sends fail until something is read or released.
        // With two messages for client 1 the room is 2: the grant to 2 fails, releasing 1 leaves 0
        // held, the note to 1 makes it 1 and the grant 2. Had there been one message, the note
        // alone would fill the room.
        room = 0;
        for (const auto& [who, count] : messages) room += count;
    }

    std::map<int32_t, int> messages;
    // More than any case sends, so the queue is full only after fill.
    int room = 100;
    std::set<int32_t> ended;
    std::string did;
};

// The last three change the queue or the processes without a word to the table, which finds out
// when it next asks.
enum class event {
    ask,       // a registration request
    leave,     // a goodbye
    withdraw,  // a shutdown notice of the client's own
    message,   // the master sends the client a message
    makeRoom,  // a send to the client found no room
    look,      // time passed
    read,      // the client reads all that waits for it (no event of the table's)
    end,       // its process ends (no event of the table's)
    fill,      // the queue takes nothing more (no event of the table's)
};

struct step {
    event what;
    // 0 for look and fill, which concern no single client.
    int32_t client;
    // Never runs backwards within a case; read, end and fill ignore it.
    int64_t atUs;
    const char* did;     // what the table did to the queue and the clients, in order
    const char* states;  // the table afterwards, ascending
};

void apply(cfgClientTable& table, queueOfAFewMessages& queue, const step& s) {
    switch (s.what) {
        case event::ask: table.asked(s.client, "qmCU.x", s.atUs); break;
        case event::leave: table.left(s.client, s.atUs); break;
        case event::withdraw: table.withdrew(s.client, s.atUs); break;
        case event::message: {
            // Asked before put, because afterwards the client always has a message and the table
            // could not be told whether an earlier one was already waiting. A message that found
            // no room is not reported as sent.
            const bool earlier = queue.holdsMessageFor(s.client);
            if (queue.put(s.client)) table.sent(s.client, earlier, s.atUs);
            break;
        }
        case event::makeRoom: table.makeRoom(s.client, s.atUs); break;
        case event::look: table.look(s.atUs); break;
        // The table notices at a later event: client 2 reads its note at 11 s, still shows as
        // told, and leaves the table at the look at 12 s.
        case event::read: queue.messages.erase(s.client); break;
        case event::end: queue.ended.insert(s.client); break;
        case event::fill: queue.fill(); break;
    }
}

// In the cases a waiting client has no answer yet, a registered one holds a place, an unregistered
// one holds none but is still tracked, and a told one was forgotten and its note not yet seen to
// be read.
const char* stateName(cfgClientState state) {
    switch (state) {
        case cfgClientState::waiting: return "waiting";
        case cfgClientState::registered: return "registered";
        case cfgClientState::unregistered: return "unregistered";
        case cfgClientState::told: return "told";
    }
    return "?";
}

std::string statesOf(const cfgClientTable& table) {
    std::string out;
    // Only ids 1 to 9 are probed, so a case using a higher id would not see it here. The fixed
    // order makes the text comparable whatever the order of registration.
    for (int32_t client = 1; client <= 9; ++client)
        if (const auto state = table.stateOf(client))
            out += (out.empty() ? "" : " ") + std::to_string(client) + ":" + stateName(*state);
    return out;
}

// Given by position, so the order of the members counts. The 2 makes a third asker wait; the 10 s
// is the stale time, at which an unread message costs a client its place. The others are a second
// each, as long as holders get to read a check.
constexpr cfgClientTable::limits twoPlaces{2, 10 * second, second, second};

// Looks a microsecond apart pin the limits as inclusive: a grant unread since 0 is kept at 10 s
// less 1 us and dropped at 10 s. Unread time counts from the message already waiting: client 1 has
// left its grant unread since 0, so when 3 asks at 0.5 s only 2 is checked, and at 1 s client 1
// loses its place although the check to 2 has lain only half a second.
TEST(cfgClientTable, walksItsTransitions) {
    const struct {
        const char* name;
        std::vector<step> steps;
    } cases[] = {
        {"a client is granted; asking again, nothing of its earlier link stays",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 1, 10, "release 1 grant 1", "1:registered"}}},
        {"one that reads stays; one that leaves a message unread for the stale time is forgotten and told",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::read, 1, 0, "", "1:registered 2:registered"},
          {event::look, 0, 10 * second - 1, "", "1:registered 2:registered"},
          {event::look, 0, 10 * second, "release 2 forgotten 2", "1:registered 2:told"},
          {event::message, 1, 10 * second, "", "1:registered 2:told"},
          {event::look, 0, 11 * second, "", "1:registered 2:told"},
          {event::read, 2, 11 * second, "", "1:registered 2:told"},
          {event::look, 0, 12 * second, "", "1:registered"}}},
        {"a note is never taken for room, and goes with the client's next link or its end",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::look, 0, 10 * second, "release 1 forgotten 1 release 2 forgotten 2", "1:told 2:told"},
          {event::ask, 3, 20 * second, "grant 3", "1:told 2:told 3:registered"},
          {event::read, 3, 20 * second, "", "1:told 2:told 3:registered"},
          {event::makeRoom, 3, 30 * second, "", "1:told 2:told 3:registered"},
          {event::ask, 1, 31 * second, "release 1 grant 1", "1:registered 2:told 3:registered"},
          {event::end, 2, 31 * second, "", "1:registered 2:told 3:registered"},
          {event::look, 0, 32 * second, "release 2", "1:registered 3:registered"}}},
        {"a process that ended is forgotten untold, waiting or registered",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::ask, 3, 0, "", "1:registered 2:registered 3:waiting"},
          {event::end, 1, 0, "", "1:registered 2:registered 3:waiting"},
          {event::end, 3, 0, "", "1:registered 2:registered 3:waiting"},
          {event::look, 0, second / 2, "release 1 release 3", "2:registered"}}},
        {"every place held by holders that read: each is checked, and the newcomer refused once they read",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::read, 1, 0, "", "1:registered 2:registered"},
          {event::read, 2, 0, "", "1:registered 2:registered"},
          {event::ask, 3, 5 * second, "check 1 check 2", "1:registered 2:registered 3:waiting"},
          {event::read, 1, 5 * second, "", "1:registered 2:registered 3:waiting"},
          {event::read, 2, 5 * second, "", "1:registered 2:registered 3:waiting"},
          {event::look, 0, 6 * second - 1, "", "1:registered 2:registered 3:waiting"},
          {event::look, 0, 6 * second, "denial 3", "1:registered 2:registered 3:unregistered"},
          {event::read, 3, 6 * second, "", "1:registered 2:registered 3:unregistered"},
          {event::look, 0, 7 * second, "", "1:registered 2:registered"}}},
        {"every place held by holders that stand still: each is forgotten and told, the newcomer granted",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::read, 1, 0, "", "1:registered 2:registered"},
          {event::read, 2, 0, "", "1:registered 2:registered"},
          {event::ask, 3, 5 * second, "check 1 check 2", "1:registered 2:registered 3:waiting"},
          {event::read, 2, 5 * second, "", "1:registered 2:registered 3:waiting"},
          {event::look, 0, 6 * second, "release 1 forgotten 1 grant 3", "1:told 2:registered 3:registered"}}},
        {"a holder judged by the message it left unread is not checked again",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::read, 2, 0, "", "1:registered 2:registered"},
          {event::ask, 3, second / 2, "check 2", "1:registered 2:registered 3:waiting"},
          {event::look, 0, second, "release 1 forgotten 1 grant 3", "1:told 2:registered 3:registered"}}},
        {"a holder whose process ended gives its place at once",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::end, 2, 0, "", "1:registered 2:registered"},
          {event::ask, 3, second, "release 2 grant 3", "1:registered 3:registered"}}},
        {"a holder that says goodbye gives its place to the one waiting",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::read, 1, 0, "", "1:registered 2:registered"},
          {event::read, 2, 0, "", "1:registered 2:registered"},
          {event::ask, 3, 5 * second, "check 1 check 2", "1:registered 2:registered 3:waiting"},
          {event::leave, 1, 5 * second + 1, "release 1 grant 3", "2:registered 3:registered"}}},
        {"a grant that finds no room takes it from a client that stands still",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::message, 1, 0, "", "1:registered"},
          {event::fill, 0, 0, "", "1:registered"},
          {event::ask, 2, 2 * second, "release 1 forgotten 1 grant 2", "1:told 2:registered"}}},
        {"a grant that finds no room beside fresh messages waits until they have lain a second",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::message, 1, 0, "", "1:registered"},
          {event::fill, 0, 0, "", "1:registered"},
          {event::ask, 2, second / 5, "noRoom grant 2", "1:registered 2:waiting"},
          {event::look, 0, second - 1, "noRoom grant 2", "1:registered 2:waiting"},
          {event::look, 0, second, "release 1 forgotten 1 grant 2", "1:told 2:registered"}}},
        {"room is made of clients standing still a second, never of the one it is made for",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::makeRoom, 1, second - 1, "", "1:registered 2:registered"},
          {event::makeRoom, 1, second, "release 2 forgotten 2", "1:registered 2:told"}}},
        {"one that holds no place is served, leaves the table once it has read, and is forgotten untold",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::ask, 2, 0, "grant 2", "1:registered 2:registered"},
          {event::withdraw, 1, 0, "", "1:unregistered 2:registered"},
          {event::ask, 3, 0, "grant 3", "1:unregistered 2:registered 3:registered"},
          {event::read, 1, 0, "", "1:unregistered 2:registered 3:registered"},
          {event::read, 2, 0, "", "1:unregistered 2:registered 3:registered"},
          {event::read, 3, 0, "", "1:unregistered 2:registered 3:registered"},
          {event::message, 9, 0, "", "1:unregistered 2:registered 3:registered 9:unregistered"},
          {event::look, 0, second, "", "2:registered 3:registered 9:unregistered"},
          {event::look, 0, 10 * second, "release 9", "2:registered 3:registered"}}},
        {"one that withdraws with nothing unread leaves the table at once",
         {{event::ask, 1, 0, "grant 1", "1:registered"},
          {event::read, 1, 0, "", "1:registered"},
          {event::look, 0, second, "", "1:registered"},
          {event::withdraw, 1, second, "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queueOfAFewMessages queue;
        // The table calls back into the queue, which is declared first and so outlives it.
        cfgClientTable table(queue, twoPlaces);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // Leaves in did only what this step causes, so an empty expectation means that the
            // table must do nothing.
            queue.did.clear();
            apply(table, queue, c.steps[i]);
            // Compares the whole text, so an extra, missing or reordered act fails. The steps go
            // on after a failure, and later ones may then fail as a consequence.
            EXPECT_EQ(queue.did, c.steps[i].did);
            EXPECT_EQ(statesOf(table), c.steps[i].states);
        }
    }
}

// The master looks at its clients once a period, and at the moment a waiting client's
// holders have had their second to read their checks.
TEST(cfgClientTable, tellsWhenItWillLook) {
    queueOfAFewMessages queue;
    cfgClientTable table(queue, twoPlaces);
    // Before any look the first one is due a full period after time 0.
    EXPECT_EQ(table.nextLookUs(), second);
    table.look(second / 5);
    EXPECT_EQ(table.nextLookUs(), second / 5 + second);
    table.asked(1, "qmCU.x", second / 5);
    table.asked(2, "qmCU.x", second / 5);
    // Both places are held, so client 3 waits; its decision is due at 0.5 + 1 = 1.5 s, after the
    // periodic look at 0.2 + 1 = 1.2 s.
    table.asked(3, "qmCU.x", second / 2);
    EXPECT_EQ(table.nextLookUs(), second / 5 + second) << "the period comes first";
    // At 0.9 s the grants to 1 and 2, unread since 0.2 s, have lain only 0.7 s, so both keep their
    // places and 3 still waits. The periodic look moves to 1.9 s, behind the decision at 1.5 s.
    table.look(second * 9 / 10);
    EXPECT_EQ(table.nextLookUs(), second / 2 + second) << "the waiting client's decision comes first";
    // Client 3 is in the table but only waiting, so it is not listed.
    EXPECT_EQ(table.registered(), (std::map<int32_t, std::string>{{1, "qmCU.x"}, {2, "qmCU.x"}}));
}

}  // namespace
