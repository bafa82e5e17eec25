// Once-per-episode reporting of refused or dropped input: the caller reports the first
// refusal of an episode, and its count once none has come for a quiet spell, never each
// packet.
#pragma once

#include <cstdint>

class inputEpisode {
public:
    static constexpr int64_t quietSeconds = 10;

    // Counts one refusal at the second given; true when it opens an episode.
    bool note(int64_t second);
    // The count of an episode quiet for quietSeconds, which it closes; 0 otherwise.
    uint32_t closeIfQuiet(int64_t second);

private:
    bool open_ = false;
    int64_t last_ = 0;
    uint32_t count_ = 0;
};
