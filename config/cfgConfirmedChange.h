// A client's change of one item that counts as stored only once the master has answered
// for the item: the change request, then the item asked back and the master's record of it
// awaited. The menu's editor and the set by name share it.
#pragma once

#include <cstdint>

class generic_cfg;

enum class cfgChangeOutcome {
    confirmed,   // the master's record of the item came back: the item holds the master's value
    notSent,     // the change or the request could not be sent
    unanswered,  // sent, but no record of the item came back within the wait
};

// Sends the value text as the item's change (quoted for a text item), asks the item back
// and waits up to the link's response wait for the master's record of it; the master's
// messages already waiting are taken first. A master applies the text at once: its own
// value is the answer.
cfgChangeOutcome changeConfirmed(generic_cfg& cfg, int32_t id, const char* value);
