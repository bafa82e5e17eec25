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
// when the machine starves it of time: the exporter rightly says so, and no fault of its
// own is in it.
bool boardMissedAnswers(const std::string& line);

// What a qmMn served late leaves in its error log, told apart from its other faults: the
// card's lost captures ("Sample loss on analog capture stream.") and its DMA engines' late
// recoveries ("dma 2: unexpected address ...": served late, an engine had moved past the
// entry the exporter expected it on), and the exciter link's late releases ("timing message
// 58 released 2294 samples after its target 044800: late, having reached the link 2100
// samples after it": the core made it late, or the link held it). The exporter survives
// them all; a lost capture is a gap in the programme, a late recovery or release need not
// be. Whether a machine that starved qmMn of time or qmMn itself made it late,
// realTimeVerdict.h tells.
enum class starvationKind { none, captureLoss, lateDmaRecovery, lateRelease };
starvationKind starvationOf(const std::string& line);

// A late release's line read: how late its message left and how late it had reached the
// link (negative: before its target), in samples. False for another line.
struct lateRelease {
    int32_t left = 0;
    int32_t reachedLink = 0;
};
bool lateReleaseOf(const std::string& line, lateRelease* late);

struct starvation {
    size_t captureLosses = 0;
    size_t lateDmaRecoveries = 0;
    size_t lateReleases = 0;
    // Counts a line of the kind (none counts nothing).
    void add(starvationKind kind) {
        captureLosses += kind == starvationKind::captureLoss;
        lateDmaRecoveries += kind == starvationKind::lateDmaRecovery;
        lateReleases += kind == starvationKind::lateRelease;
    }
    bool any() const { return captureLosses > 0 || lateDmaRecoveries > 0 || lateReleases > 0; }
    // "starvation: capture losses 3, late DMA recoveries 28, late releases 1"
    std::string text() const;
};
// The lines of each kind among the log's lines (entries or the log's own rows).
starvation starvationIn(const std::vector<std::string>& lines);

// The entries that are the exporter's own error reports ("ERROR in ...", "Err #..."), one
// a line, for a failure message: the audio control's free blocks line (a health line), the
// board's missed answers and starvation aside.
std::string errorReports(const std::vector<std::string>& entries);
