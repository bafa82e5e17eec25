// Reports a recurring fault once per episode in the error log: its first occurrence, and
// its end with the number of occurrences, never one line per packet or datagram.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class faultEpisode {
public:
    // what names the fault in every line ("exciter link", "importer frames refused").
    // quietSeconds > 0: an episode also ends once that long has passed without an
    // occurrence (refused input, which has no recovery of its own); 0: only cleared()
    // ends it.
    explicit faultEpisode(std::string what, int quietSeconds = 0);

    // One occurrence: the first of an episode is logged with its detail, the rest counted.
    void occurred(const char* detail);
    // The fault has gone: an open episode is logged as ended with its count.
    void cleared(const char* detail);
    // Ends an episode that has been quiet for quietSeconds; callers run it now and then,
    // and occurred() runs it too.
    void expire();

    bool active() const;
    uint64_t occurrences() const;  // in the current or, once ended, the last episode
    uint64_t episodes() const;

private:
    void endLocked(const char* detail);

    const std::string what_;
    const int64_t quietUs_;
    mutable std::mutex lock_;
    bool active_ = false;
    uint64_t count_ = 0;
    uint64_t episodes_ = 0;
    int64_t lastUs_ = 0;
};
