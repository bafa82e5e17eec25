// qmMn's error log as a process test reads it: the entries that syslog copies to the
// process's standard error ("ErrTrcLog[<pid>]: <text>"), each as its text alone.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> errorLogEntries(const std::string& standardError);
// The entries that begin with the prefix.
std::vector<std::string> entriesStartingWith(const std::vector<std::string>& entries, const std::string& prefix);
// The entries that begin with none of the prefixes, each line of them for a failure message.
std::string entriesOutside(const std::vector<std::string>& entries, const std::vector<std::string>& prefixes);
