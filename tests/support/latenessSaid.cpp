// What the exciter and the card saw of qmMn's lateness against what its error log told.
#include "latenessSaid.h"

#include <algorithm>

// Reports what was seen late or lost but not told in the log, one line of text each; a log that
// tells more than was seen passes. Captures are matched by input, where a single entry for that
// input covers all its losses. Timing messages are matched to episodes by number, then compared by
// count.
std::string captureLossesUnsaid(const cardLosses& lost, const std::vector<std::string>& entries) {
    static const char* const inputs[] = {"analog", "digital"};
    std::string unsaid;
    for (int input = 0; input < 2; ++input) {
        const unsigned long long losses = lost.captureLosses[input];
        if (losses == 0) continue;
        const bool told = std::any_of(entries.begin(), entries.end(),
                                      [&](const std::string& e) { return captureLossInput(e) == input; });
        if (!told)
            unsaid += std::string(inputs[input]) + ": the card lost " + std::to_string(losses) +
                      " captures, qmMn's log tells none\n";
    }
    return unsaid;
}

std::string lateReleasesUnsaid(const std::vector<timingReleaseCheck::lateStretch>& seen,
                               const std::vector<lateEpisode>& told) {
    std::string unsaid;
    std::vector<uint64_t> seenIn(told.size(), 0);
    for (const timingReleaseCheck::lateStretch& s : seen) {
        const std::string stretch = "timing SEQ " + std::to_string(s.first) + "-" + std::to_string(s.last) + " (" +
                                    std::to_string(s.messages) + " late, up to " + std::to_string(s.mostLate) +
                                    " samples)";
        // The episode its first message belongs to: the last one begun no later.
        const auto after = std::find_if(told.begin(), told.end(), [&](const lateEpisode& e) { return e.first > s.first; });
        if (after == told.begin()) {
            unsaid += stretch + ": before any late episode qmMn told\n";
            continue;
        }
        // The episodes must be in ascending order of first message. With episodes from 100 and
        // 200, a stretch from 150 stops the search at the second and counts towards index 0; one
        // from 200 runs to the end and counts towards index 1. The whole stretch goes to that one
        // episode.
        seenIn[static_cast<size_t>(after - told.begin()) - 1] += s.messages;
    }
    for (size_t i = 0; i < told.size(); ++i) {
        // An episode that has not ended is not held to its count.
        if (told[i].ended && seenIn[i] > told[i].releases)
            unsaid += "the episode from timing message " + std::to_string(told[i].first) + ": qmMn counted " +
                      std::to_string(told[i].releases) + " late, the exciter saw " + std::to_string(seenIn[i]) + "\n";
    }
    return unsaid;
}
