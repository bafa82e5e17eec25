// Reading qmMn's error log from its standard error.
#include "exporterErrorLog.h"

#include <algorithm>
#include <sstream>

#include "outputText.h"
#include "textPatterns.h"

// Reduces a process's standard error to the texts of its log entries and sorts them by what they
// report. errorLogEntries() comes first, since errorReports(), entriesStartingWith() and
// lateEpisodesIn() look at how the bare text begins or reads. latenessOf() names an entry's kind
// by trying the patterns in turn, latenessIn() counts the kinds, and errorReports() uses the same
// test to leave lateness out. The patterns follow the messages' wording, so the two must change
// together.
std::vector<std::string> errorLogEntries(const std::string& standardError) {
    static const std::string ident = "ErrTrcLog[";
    std::vector<std::string> entries;
    std::istringstream lines(standardError);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(ident, 0) != 0) continue;
        // "ErrTrcLog[812]: Err #0" becomes "Err #0"; a line with the ident but no "]: " is
        // dropped.
        const size_t text = line.find("]: ");
        if (text != std::string::npos) entries.push_back(line.substr(text + 3));
    }
    return entries;
}

std::vector<std::string> entriesStartingWith(const std::vector<std::string>& entries, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& e : entries) {
        // Searching backwards from position 0 can match only at the start, and an empty prefix
        // matches every entry.
        if (e.rfind(prefix, 0) == 0) found.push_back(e);
    }
    return found;
}

std::vector<std::string> entriesNaming(const std::vector<std::string>& entries, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& e : entries) {
        const std::string text = lowerCase(e);
        // An entry is kept once, however many of the names it holds.
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& name) { return text.find(lowerCase(name)) != std::string::npos; }))
            found.push_back(e);
    }
    return found;
}

bool boardMissedAnswers(const std::string& line) {
    return line.find("Err #29004 in qmInterfaceBoard::") != std::string::npos;
}

latenessKind latenessOf(const std::string& line) {
    // Compared with 0 because the analog input is itself number 0.
    if (captureLossInput(line) >= 0) return latenessKind::captureLoss;
    if (searchPattern(line, "ERROR in dmaHandler::recoverSgEntries\\(\\): dma \\d+: unexpected address 0x[0-9a-f]{8} "
                            "exp: 0x[0-9a-f]{8} (valid|invalid)$"))
        return latenessKind::lateDmaRecovery;
    if (lateReleaseOf(line, nullptr)) return latenessKind::lateRelease;
    return latenessKind::none;
}

int captureLossInput(const std::string& line) {
    patternMatch m;
    if (!searchPattern(line, "ERROR in exporterPciInterface::interruptHandler\\(\\): Sample loss on (analog|digital) "
                             "capture stream\\.$",
                       &m))
        return -1;
    return m[1] == "analog" ? 0 : 1;
}

bool lateReleaseOf(const std::string& line, lateRelease* late) {
    patternMatch m;
    if (!searchPattern(line, "ERROR in dataLinkManager::serviceE2xConnection\\(\\) - line \\d+: timing message (\\d+) "
                             "released (\\d+) samples after its target [0-9a-f]{6}: late, having reached the link (\\d+) "
                             "samples (after|before) it$",
                       &m))
        return false;
    // latenessOf() passes null, wanting only the kind. The sign comes from the wording: "2100
    // samples after" is read as 2100, "2100 samples before" as -2100.
    if (late) {
        *late = {static_cast<uint16_t>(std::stoul(m[1])), std::stoi(m[2]),
                 (m[4] == "after" ? 1 : -1) * std::stoi(m[3])};
    }
    return true;
}

std::vector<lateEpisode> lateEpisodesIn(const std::vector<std::string>& entries) {
    std::vector<lateEpisode> episodes;
    for (const std::string& e : entries) {
        lateRelease first;
        patternMatch m;
        if (lateReleaseOf(e, &first)) {
            // Every late release line opens an episode, its count 0 until the end line comes.
            episodes.push_back({first.clSeq, false, 0});
        } else if (!episodes.empty() &&
                   searchPattern(e, "timing messages released late: [^:]* after (\\d+) occurrences?$", &m)) {
            // The end line closes the newest episode; one that comes before any episode has begun
            // is passed over.
            episodes.back().ended = true;
            episodes.back().releases = std::stoull(m[1]);
        }
    }
    return episodes;
}

std::string latenessLines::text() const {
    return "told late: capture losses " + std::to_string(captureLosses) + ", late DMA recoveries " +
           std::to_string(lateDmaRecoveries) + ", late release episodes " + std::to_string(lateReleases);
}

latenessLines latenessIn(const std::vector<std::string>& lines) {
    latenessLines found;
    for (const std::string& line : lines) found.add(latenessOf(line));
    return found;
}

std::string errorReports(const std::vector<std::string>& entries) {
    std::string reports;
    for (const std::string& e : entries) {
        // This has to come before the test for "Err #" below, which these entries would pass as
        // well.
        if (e.rfind("Err #0 in qmAudioControl::service()", 0) == 0 || boardMissedAnswers(e)) continue;
        // Lateness entries can begin with "ERROR in " too, so they are taken out before the
        // prefixes are looked at.
        if (latenessOf(e) != latenessKind::none) continue;
        if (e.rfind("ERROR in ", 0) == 0 || e.rfind("Err #", 0) == 0) reports += e + "\n";
    }
    return reports;
}
