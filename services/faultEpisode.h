// Reports a recurring fault once per episode: its first occurrence, and its end with the
// number of occurrences, never one line per packet or datagram, in the error log.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

class faultEpisode {
public:
    // How long a fault with no recovery of its own (refused input, a scarcity) must have
    // stayed away before its episode ends.
    static constexpr int quietPeriodSeconds = 10;

    // what names the fault in every error-log line ("exciter link", "importer frames
    // refused"). quietSeconds > 0: an episode also ends once that long has passed without
    // an occurrence (refused input, which has no recovery of its own); 0: only cleared()
    // ends it. Time is the process's clock (activeClock), which tests replace.
    explicit faultEpisode(std::string what, int quietSeconds = 0);

    // One occurrence: the first of an episode is reported with its detail, the rest
    // counted. Without a detail nothing is reported: the owner reports the first itself,
    // under its own error number. True when it began an episode.
    bool occurred(const char* detail);
    // The same at an instant of the process's clock the caller has read already.
    bool occurred(const char* detail, int64_t nowUs);
    // The fault has gone: an open episode is reported as ended with its count.
    void cleared(const char* detail);
    // Ends an episode that has been quiet for quietSeconds; callers run it now and then,
    // and occurred() runs it too.
    void expire();
    void expire(int64_t nowUs);
    // Microseconds until an open episode ends by being quiet, for a caller that waits for
    // its input: then expire() ends it without the next occurrence. -1 while no episode
    // can end that way.
    int64_t usUntilQuiet() const;

    bool active() const;
    uint64_t occurrences() const;  // in the current or, once ended, the last episode
    uint64_t episodes() const;

private:
    void endLocked(const char* detail);
    bool quietLocked(int64_t nowUs) const;

    const std::string what_;
    const int64_t quietUs_;
    mutable std::mutex lock_;
    bool active_ = false;
    uint64_t count_ = 0;
    uint64_t episodes_ = 0;
    int64_t lastUs_ = 0;
};

// For a caller that waits for input while several episodes may end by being quiet: the
// microseconds until the first of them does, -1 while none can.
int64_t usUntilFirstQuiet(std::initializer_list<const faultEpisode*> episodes);
