// A client's change of one item that counts as stored only once the master has answered
// for the item after its reactions to the change: the change request, then the item asked
// back, then asked once more. The menu's editor polls it on every pass of its loop; the set
// by name, which has no loop, waits for it.
#pragma once

#include <cstdint>
#include <string>

#include "services/cppTimer.h"

class generic_cfg;

enum class cfgChangeOutcome {
    waiting,     // sent; the master's answer for the item is awaited
    confirmed,   // the master's record of the item came back: the item holds the master's value
    notSent,     // the change or the request could not be sent
    unanswered,  // sent, but no record of the item came back within the wait
};

class cfgConfirmedChange {
public:
    // Sends the value text as the item's change (quoted for a text item) and asks the item
    // back, with the items of askedBack (an id list) when given: those the master's
    // reactions to the change may rewrite. The master's messages already waiting are taken
    // first. waiting, or notSent; a master applies the text at once: its own value is the
    // answer (confirmed).
    cfgChangeOutcome send(generic_cfg& cfg, int32_t id, const char* value, const std::string& askedBack = {});
    // One look, without waiting: takes the master's messages that wait, then confirmed once
    // the record that follows the master's reactions came, unanswered once the link's
    // response wait has passed since the send, else waiting.
    cfgChangeOutcome poll(generic_cfg& cfg);
    // Seconds left of the response wait.
    float remaining() const;

private:
    // The master takes a change and, at the end of the pass of its loop that took it, reacts
    // to it: the SIS schedule's validation, for one, may rewrite the item and others. It
    // takes at most one more message in that pass, so the answer to the request sent with
    // the change may precede the reactions; the answer to a request sent once that one has
    // come cannot.
    enum class phase {
        idle,
        taken,    // the change and the request are out: any record of the item is awaited
        settled,  // the item was asked again after the first record: its next one is awaited
    };

    phase phase_ = phase::idle;
    int32_t id_ = 0;
    std::string askedBack_;  // the id list of each request
    uint32_t recordsBefore_ = 0;
    cppTimer timer_{};
};

// The confirmed change with its waits: sends, then waits up to the link's response wait
// for the outcome.
cfgChangeOutcome changeConfirmed(generic_cfg& cfg, int32_t id, const char* value, const std::string& askedBack = {});
