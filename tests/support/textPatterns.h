// Pattern matching for the tests' reading of program output, in std::regex's ECMAScript
// syntax. <regex> is the costliest header a test can include: it is compiled here once.
#pragma once

#include <string>
#include <vector>

// One match: the whole matched text first, then each group ("" for a group that took no part).
using patternMatch = std::vector<std::string>;

// The first match of the pattern in the text; false when there is none.
bool searchPattern(const std::string& text, const std::string& pattern, patternMatch* match = nullptr);
// Every match, in order, none overlapping.
std::vector<patternMatch> allMatches(const std::string& text, const std::string& pattern);
// Every match replaced by the format ("$1" for a group, as std::regex_replace).
std::string replacePattern(const std::string& text, const std::string& pattern, const std::string& format);
