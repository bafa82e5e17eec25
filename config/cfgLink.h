// What the configuration asks of its link to the other processes. The master/client
// protocol provides it over the message queues; the configuration owns it, and ending
// it (its destructor) ends the link: a master announces its shutdown to its clients, a
// client says goodbye.
#pragma once

#include "services/timeStamp.h"

class cfgLink {
public:
    virtual ~cfgLink() = default;
    // Client: sends "name,value" to the master ("name,\"value\"" when quote is set).
    // Returns 0 when sent, else non-zero.
    virtual int sendChangeRequest(const char* name, const char* value, bool quote) = 0;
    // Client: hands a log text to the master at the level (stamp null: now). Returns the
    // result of the send.
    virtual int sendLogText(int level, const char* text, const timeStamp* stamp) = 0;
};
