// qmMn's error log as a process test reads it: the entries that syslog copies to the
// process's standard error ("ErrTrcLog[<pid>]: <text>"), each as its text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> errorLogEntries(const std::string& standardError);
// The entries that begin with the prefix.
std::vector<std::string> entriesStartingWith(const std::vector<std::string>& entries, const std::string& prefix);
// The entries that name any of the names, in either case.
std::vector<std::string> entriesNaming(const std::vector<std::string>& entries, const std::vector<std::string>& names);
// Whether a line of the log is the interface board link's report of answers the board did
// not give. In a process test the board is the card model's stand-in, which answers late
// on a busy machine: the exporter rightly says so, and no fault of its own is in it.
bool boardMissedAnswers(const std::string& line);

// What a qmMn that ran late leaves in its error log, told apart from its other faults: the
// card's lost captures ("Sample loss on analog capture stream."), its DMA engines' late
// recoveries ("dma 2: unexpected address ...": served late, an engine had moved past the
// entry the exporter expected it on), and the exciter link's late releases ("timing message
// 58 released 2294 samples after its target 044800: late, having reached the link 2100
// samples after it", the first of an episode; "timing messages released late: quiet again
// after 3 occurrences", its end). A busy machine brings them as a fault of qmMn's own would:
// the exporter survives them all and tells each; a lost capture is a gap in the programme, a
// late recovery or release need not be.
enum class latenessKind { none, captureLoss, lateDmaRecovery, lateRelease };
latenessKind latenessOf(const std::string& line);

// The input a lost capture's line names: 0 analog, 1 digital (as the card counts them); -1
// for another line.
int captureLossInput(const std::string& line);

// A late release's line read: the message's number, how late it left and how late it had
// reached the link (negative: before its target), in samples. False for another line.
struct lateRelease {
    uint16_t clSeq = 0;
    int32_t left = 0;
    int32_t reachedLink = 0;
};
bool lateReleaseOf(const std::string& line, lateRelease* late);

// The episodes of late releases the log tells: each one's first message, and, once it has
// ended, the late releases it counted.
struct lateEpisode {
    uint16_t first = 0;
    bool ended = false;
    uint64_t releases = 0;
};
std::vector<lateEpisode> lateEpisodesIn(const std::vector<std::string>& entries);

struct latenessLines {
    size_t captureLosses = 0;
    size_t lateDmaRecoveries = 0;
    size_t lateReleases = 0;  // episodes begun
    // Counts a line of the kind (none counts nothing).
    void add(latenessKind kind) {
        captureLosses += kind == latenessKind::captureLoss;
        lateDmaRecoveries += kind == latenessKind::lateDmaRecovery;
        lateReleases += kind == latenessKind::lateRelease;
    }
    bool any() const { return captureLosses > 0 || lateDmaRecoveries > 0 || lateReleases > 0; }
    // "told late: capture losses 3, late DMA recoveries 28, late release episodes 1"
    std::string text() const;
};
// The lines of each kind among the log's lines (entries or the log's own rows).
latenessLines latenessIn(const std::vector<std::string>& lines);

// The entries that are the exporter's own error reports ("ERROR in ...", "Err #..."), one
// a line, for a failure message: the audio control's free blocks line (a health line), the
// board's missed answers and lateness aside.
std::string errorReports(const std::vector<std::string>& entries);
