// Reading qmMn's error log from its standard error.
#include "exporterErrorLog.h"

#include <sstream>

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

std::string entriesOutside(const std::vector<std::string>& entries, const std::vector<std::string>& prefixes) {
    std::string outside;
    for (const std::string& e : entries) {
        bool known = false;
        for (const std::string& p : prefixes) known = known || e.rfind(p, 0) == 0;
        if (!known) outside += e + "\n";
    }
    return outside;
}
