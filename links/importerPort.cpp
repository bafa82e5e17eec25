// The importer port's transitions; see the header.
#include "links/importerPort.h"

#include <algorithm>
#include <cassert>

// Moves the port between idle, serving and contested and answers most events with a verdict that
// the caller must carry out on its own sockets, since nothing here reads or closes a connection.
// Each path that gives the port to a new connection goes through serve(), which restarts the
// silence clock for it.
void importerPort::serve(int64_t nowUs) {
    state_ = importerPortState::serving;
    heardUs_ = nowUs;
}

void importerPort::accepted(int64_t nowUs) {
    assert(state_ == importerPortState::idle);
    serve(nowUs);
}

newcomerVerdict importerPort::arrived(int64_t nowUs) {
    assert(state_ != importerPortState::idle);
    const bool displaced = state_ == importerPortState::contested;
    state_ = importerPortState::contested;
    heldSinceUs_ = nowUs;
    return displaced ? newcomerVerdict::refuse : newcomerVerdict::hold;
}

void importerPort::heard(int64_t nowUs) {
    if (state_ != importerPortState::idle) heardUs_ = nowUs;
}

newcomerVerdict importerPort::framed(int64_t nowUs) {
    assert(state_ == importerPortState::contested);
    serve(nowUs);
    return newcomerVerdict::admit;
}

newcomerVerdict importerPort::misbehaved() {
    assert(state_ == importerPortState::contested);
    state_ = importerPortState::serving;
    return newcomerVerdict::refuse;
}

newcomerVerdict importerPort::tick(int64_t nowUs) {
    if (state_ != importerPortState::contested) return newcomerVerdict::hold;
    // The served connection's silence is tested before the newcomer's own wait, so when both reach
    // the limit in the same tick the newcomer is admitted, not refused.
    if (nowUs - heardUs_ >= silenceUs_) {
        serve(nowUs);
        return newcomerVerdict::admit;
    }
    if (nowUs - heldSinceUs_ >= silenceUs_) {
        state_ = importerPortState::serving;
        return newcomerVerdict::refuse;
    }
    return newcomerVerdict::hold;
}

newcomerVerdict importerPort::ended(int64_t nowUs) {
    if (state_ != importerPortState::contested) {
        state_ = importerPortState::idle;
        return newcomerVerdict::hold;
    }
    serve(nowUs);
    return newcomerVerdict::admit;
}

void importerPort::closed() { state_ = importerPortState::idle; }

int64_t importerPort::usUntilDecision(int64_t nowUs) const {
    if (state_ != importerPortState::contested) return -1;
    // The earlier deadline counts: last heard at 5 s, held since 7 s, a time-out of 3 s and now 7
    // s leave 1 s. An overdue decision gives 0, so -1 keeps its one meaning.
    return std::max<int64_t>(0, std::min(heardUs_, heldSinceUs_) + silenceUs_ - nowUs);
}
