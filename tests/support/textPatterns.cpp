// Pattern matching for the tests, on std::regex; each pattern is compiled once per process.
#include "textPatterns.h"

#include <map>
#include <mutex>
#include <regex>

namespace {

// Searches, lists and replaces regex matches, with each call taking its pattern from one shared
// cache. The mutex covers lookup and insertion only; the returned reference stays valid after it
// is released because map nodes don't move and no entry is erased.
const std::regex& compiled(const std::string& pattern) {
    static std::mutex lock;
    static std::map<std::string, std::regex> patterns;
    std::lock_guard<std::mutex> hold(lock);
    auto found = patterns.find(pattern);
    if (found == patterns.end()) found = patterns.emplace(pattern, std::regex(pattern)).first;
    return found->second;
}

patternMatch groups(const std::smatch& m) {
    patternMatch match;
    for (const auto& group : m) match.push_back(group.str());
    return match;
}

}  // namespace

bool searchPattern(const std::string& text, const std::string& pattern, patternMatch* match) {
    std::smatch m;
    if (!std::regex_search(text, m, compiled(pattern))) return false;
    // Without a match the caller's object keeps its old contents.
    if (match) *match = groups(m);
    return true;
}

std::vector<patternMatch> allMatches(const std::string& text, const std::string& pattern) {
    std::vector<patternMatch> matches;
    // The iterator keeps a pointer to the regex, so the regex must outlive the loop, as the cached
    // one does.
    for (std::sregex_iterator it(text.begin(), text.end(), compiled(pattern)), end; it != end; ++it)
        matches.push_back(groups(*it));
    return matches;
}

std::string replacePattern(const std::string& text, const std::string& pattern, const std::string& format) {
    return std::regex_replace(text, compiled(pattern), format);
}
