// Reading qmMn's error log from its standard error.
#include "exporterErrorLog.h"

#include <algorithm>
#include <sstream>

#include "outputText.h"
#include "textPatterns.h"

std::vector<std::string> errorLogEntries(const std::string& standardError) {
    static const std::string ident = "ErrTrcLog[";
    std::vector<std::string> entries;
    std::istringstream lines(standardError);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(ident, 0) != 0) continue;
        const size_t text = line.find("]: ");
        if (text != std::string::npos) entries.push_back(line.substr(text + 3));
    }
    return entries;
}

std::vector<std::string> entriesStartingWith(const std::vector<std::string>& entries, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& e : entries) {
        if (e.rfind(prefix, 0) == 0) found.push_back(e);
    }
    return found;
}

std::vector<std::string> entriesNaming(const std::vector<std::string>& entries, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& e : entries) {
        const std::string text = lowerCase(e);
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& name) { return text.find(lowerCase(name)) != std::string::npos; }))
            found.push_back(e);
    }
    return found;
}

bool boardMissedAnswers(const std::string& line) {
    return line.find("Err #29004 in qmInterfaceBoard::") != std::string::npos;
}

starvationKind starvationOf(const std::string& line) {
    if (searchPattern(line, "ERROR in exporterPciInterface::interruptHandler\\(\\): Sample loss on (analog|digital) "
                            "capture stream\\.$"))
        return starvationKind::captureLoss;
    if (searchPattern(line, "ERROR in dmaHandler::recoverSgEntries\\(\\): dma \\d+: unexpected address 0x[0-9a-f]{8} "
                            "exp: 0x[0-9a-f]{8} (valid|invalid)$"))
        return starvationKind::lateDmaRecovery;
    if (lateReleaseOf(line, nullptr)) return starvationKind::lateRelease;
    return starvationKind::none;
}

bool lateReleaseOf(const std::string& line, lateRelease* late) {
    patternMatch m;
    if (!searchPattern(line, "ERROR in dataLinkManager::serviceE2xConnection\\(\\) - line \\d+: timing message \\d+ released "
                             "(\\d+) samples after its target [0-9a-f]{6}: late, having reached the link (\\d+) samples "
                             "(after|before) it$",
                       &m))
        return false;
    if (late) *late = {std::stoi(m[1]), (m[3] == "after" ? 1 : -1) * std::stoi(m[2])};
    return true;
}

std::string starvation::text() const {
    return "starvation: capture losses " + std::to_string(captureLosses) + ", late DMA recoveries " +
           std::to_string(lateDmaRecoveries) + ", late releases " + std::to_string(lateReleases);
}

starvation starvationIn(const std::vector<std::string>& lines) {
    starvation found;
    for (const std::string& line : lines) found.add(starvationOf(line));
    return found;
}

std::string errorReports(const std::vector<std::string>& entries) {
    std::string reports;
    for (const std::string& e : entries) {
        if (e.rfind("Err #0 in qmAudioControl::service()", 0) == 0 || boardMissedAnswers(e)) continue;
        if (starvationOf(e) != starvationKind::none) continue;
        if (e.rfind("ERROR in ", 0) == 0 || e.rfind("Err #", 0) == 0) reports += e + "\n";
    }
    return reports;
}
