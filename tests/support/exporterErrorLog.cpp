// Reading qmMn's error log from its standard error.
#include "exporterErrorLog.h"

#include <algorithm>
#include <sstream>

#include "outputText.h"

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

std::string errorReports(const std::vector<std::string>& entries) {
    std::string reports;
    for (const std::string& e : entries) {
        if (e.rfind("Err #0 in qmAudioControl::service()", 0) == 0 || boardMissedAnswers(e)) continue;
        if (e.rfind("ERROR in ", 0) == 0 || e.rfind("Err #", 0) == 0) reports += e + "\n";
    }
    return reports;
}
