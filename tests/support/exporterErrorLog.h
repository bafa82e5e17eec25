// qmMn's error log as a process test reads it: the entries that syslog copies to the
// process's standard error ("ErrTrcLog[<pid>]: <text>"), each as its text alone.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> errorLogEntries(const std::string& standardError);
// The entries that begin with the prefix.
std::vector<std::string> entriesStartingWith(const std::vector<std::string>& entries, const std::string& prefix);
// The entries that are error reports ("ERROR in ...", "Err #..."; the audio control's free
// blocks line aside), one a line, for a failure message.
std::string errorReports(const std::vector<std::string>& entries);
