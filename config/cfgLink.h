// What the configuration asks of its link to the other processes. The master/client
// protocol provides it over the message queues; the configuration owns it, and ending
// it (its destructor) ends the link: a master announces its shutdown to its clients, a
// client says goodbye.
#pragma once

#include <cstdint>
#include <string>

#include "services/timeStamp.h"

class generic_cfg;

class cfgLink {
public:
    virtual ~cfgLink() = default;
    // Client: sends "name,value" to the master ("name,\"value\"" when quote is set).
    // Returns 0 when sent, else non-zero.
    virtual int sendChangeRequest(const char* name, const char* value, bool quote) = 0;
    // Client: hands a log text to the master at the level (stamp null: now). Returns the
    // result of the send.
    virtual int sendLogText(int level, const char* text, const timeStamp* stamp) = 0;
    // Client: asks the master to write all its text files. Returns the result of the send.
    virtual int sendWriteFiles() = 0;

    // The service and the requests of the master/client protocol. A link without a peer
    // (the defaults) receives nothing and sends nothing.
    // One service pass: handles the next message, or waits up to timeout seconds for the
    // wait reason (1 registration granted, 3 binary data received). Returns the kind of
    // the last message handled, 0 when none.
    virtual int serviceCfg(int /*waitReason*/, float /*timeout*/) { return 0; }
    // Client: subscribes to every item and waits for their values. 0 subscribed and the
    // values received, 2 no answer.
    virtual int subscribeListSend() { return 2; }
    // Client: asks for the values of the listed item ids (all subscribed when empty).
    virtual int sendRequest(const char* /*idList*/) { return 1; }
    // Client: registers anew with the master that runs now, which may be another process
    // than the one it first registered with; once granted it subscribes again, and every
    // item comes anew. Nothing is waited for. 0 when the request was sent.
    virtual int registerAnew() { return 1; }
    // Client: hands a configuration text to the master.
    virtual int sendConfigText(const char* /*text*/, int /*length*/) { return 1; }
    virtual int32_t rxCount() const { return 0; }  // messages received so far
    virtual bool registered() const { return false; }  // client: granted and not ended
    // Client: the reason the master gave when it refused the registration; empty when it
    // refused none.
    virtual std::string refusal() const { return {}; }
};

// What a configuration opens its link with.
struct cfgLinkSetup {
    const char* programName;  // "qmMn.x" for the master, "qmCU.x" for a client
    const char* keyPath;      // the key path of the queues; "." is the program's directory
    char keyId;               // 'A'
    int rxSize;               // receive buffer, 10000 bytes
};

// Opens the link of the configuration (its queues; for a client also the registration
// with the master), attaches it with attachLink and returns 0; non-zero when the link
// cannot be used (a client without a grant).
using cfgLinkOpener = int (*)(generic_cfg& cfg, const cfgLinkSetup& setup);

// The opener every configuration of the process uses; null (the start) means that a
// configuration runs alone, without a link.
void setCfgLinkOpener(cfgLinkOpener opener);
cfgLinkOpener cfgLinkOpenerInUse();
