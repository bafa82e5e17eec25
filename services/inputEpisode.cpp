// The episode bookkeeping of refused input.
#include "services/inputEpisode.h"

// Counts refusals by episode: note opens one and counts, closeIfQuiet ends it after the quiet
// spell and returns the total.
bool inputEpisode::note(int64_t second) {
    const bool opens = !open_;
    if (opens) count_ = 0;
    open_ = true;
    last_ = second;
    ++count_;
    return opens;
}

uint32_t inputEpisode::closeIfQuiet(int64_t second) {
    if (!open_ || second - last_ < quietSeconds) return 0;
    open_ = false;
    return count_;
}
