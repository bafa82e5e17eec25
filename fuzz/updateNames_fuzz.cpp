// Arbitrary texts as the update host and package name: what passes is a dotted address
// that reads back the same, or a plain name that stays in its folder.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/updateNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (validUpdateHost(text)) {
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) std::abort();
        char back[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, back, sizeof back);
        if (text != back) std::abort();
    }
    if (validUpdateFile(text)) {
        if (text.empty() || text.size() > 60 || text[0] == '-') std::abort();
        if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/") !=
            std::string::npos) {
            std::abort();
        }
        const std::string wrapped = "/" + text + "/";
        if (wrapped.find("/../") != std::string::npos) std::abort();
        const std::string local = updateLocalName(text);
        if (local.empty() || local == "." || local.find('/') != std::string::npos) std::abort();
    }
    return 0;
}
