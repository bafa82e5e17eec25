// qmMn's error log as a process test reads it: the entries that syslog copies to the
// process's standard error ("ErrTrcLog[<pid>]: <text>"), each as its text alone.
#pragma once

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
// The entries that are the exporter's own error reports ("ERROR in ...", "Err #..."), one
// a line, for a failure message: the audio control's free blocks line (a health line) and
// the board's missed answers aside.
std::string errorReports(const std::vector<std::string>& entries);
