// Host and package name checks of the software update.
#include "services/updateNames.h"

#include <algorithm>
#include <cctype>

namespace {

// Checks host addresses and package names as plain strings and derives file names from paths,
// without touching the file system. validUpdateFile tests the characters first, then each
// component between slashes, and last the name updateLocalName would store.
constexpr size_t maxFileLength = 60;

// ASCII letters and digits whatever the locale: a Latin-1 locale (the control unit takes
// its character type from the environment) would take bytes above 127 for letters too.
bool fileCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
}

}  // namespace

bool validUpdateHost(const std::string& host) {
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (at >= host.size() || host[at] != '.') return false;
            ++at;
        }
        const size_t start = at;
        unsigned value = 0;
        // Stops after a fourth digit, enough to show that the field is too long, so value stays
        // below 10000 and cannot overflow.
        while (at < host.size() && at - start < 4 && std::isdigit(static_cast<unsigned char>(host[at]))) {
            value = value * 10 + static_cast<unsigned>(host[at] - '0');
            ++at;
        }
        const size_t digits = at - start;
        // "256" and "01" fail here, while a lone "0" passes.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[start] == '0')) return false;
    }
    // Anything behind the fourth number, as in "1.2.3.4.5", is refused.
    return at == host.size();
}

bool validUpdateFile(const std::string& file) {
    if (file.empty() || file.size() > maxFileLength || file[0] == '-') return false;
    for (const char c : file) {
        if (!fileCharacter(c)) return false;
    }
    size_t start = 0;
    // Only a whole component counts: "a/../b" fails at its second, "a..b" passes. Capping the end
    // at the size makes the last component push start past it, which ends the loop.
    while (start <= file.size()) {
        const size_t end = std::min(file.find('/', start), file.size());
        if (file.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    const std::string last = updateLocalName(file);
    // "dir/" leaves an empty name and "dir/." a lone dot.
    return !last.empty() && last != ".";
}

std::string updateLocalName(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string besideFolder(const std::string& folder, const std::string& suffix) {
    const size_t slash = folder.rfind('/');
    // "update" gives "./.update.lock" for the suffix "lock". The folder must come without a
    // trailing slash, or base is empty and the name lands inside the folder.
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return parent + "/." + base + "." + suffix;
}
