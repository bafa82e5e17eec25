// Who holds the importer port: the connection served, and a newcomer held beside it until
// it shows itself an importer. A newcomer displaces a live importer only with a whole frame
// whose check word is right; it takes the port without one only from a connection silent
// for the link's time-out, or gone. Time is the caller's, in microseconds.
#pragma once

#include <cstdint>

// States of the port.
enum class importerPortState {
    idle,       // no connection: the next one is served at once
    serving,    // one connection served
    contested,  // one served, and a newcomer held
};

// What becomes of the newcomer held.
enum class newcomerVerdict {
    hold,    // it stays held (or none is)
    admit,   // it takes the port: the connection served before is closed
    refuse,  // it is closed; the connection served stays
};

class importerPort {
public:
    explicit importerPort(int64_t silenceUs) : silenceUs_(silenceUs) {}

    importerPortState state() const { return state_; }

    // A connection was accepted while none was served: it is served.
    void accepted(int64_t nowUs);
    // A connection came while one is served: it is held. The verdict is on the newcomer
    // held before it, which gives way to the newest.
    newcomerVerdict arrived(int64_t nowUs);
    // The connection served sent bytes.
    void heard(int64_t nowUs);
    // The newcomer sent a whole frame with a right check word.
    newcomerVerdict framed(int64_t nowUs);
    // The newcomer sent what begins no frame, a frame with a wrong check word, or left.
    newcomerVerdict misbehaved();
    // Time passed: the newcomer takes the port from a connection silent for the time-out,
    // and is refused once it has been held that long itself.
    newcomerVerdict tick(int64_t nowUs);
    // The connection served is gone (its peer closed it, a failure, a reset): a newcomer
    // held takes the port.
    newcomerVerdict ended(int64_t nowUs);
    // The server closed, and every connection with it.
    void closed();

    // Microseconds until tick() decides on the newcomer held; -1 while none is.
    int64_t usUntilDecision(int64_t nowUs) const;

private:
    void serve(int64_t nowUs);

    const int64_t silenceUs_;
    importerPortState state_ = importerPortState::idle;
    int64_t heardUs_ = 0;      // the connection served: its last bytes, or its start
    int64_t heldSinceUs_ = 0;  // the newcomer's arrival
};
