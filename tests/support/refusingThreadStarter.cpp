// The refusing thread starter of the tests.
#include "refusingThreadStarter.h"

#include <cerrno>
#include <cstdlib>

// Numbers the starts with an atomic counter and answers the chosen one with EAGAIN, creating no
// thread, while the others go on to pthread_create.
refusingThreadStarter refusingThreadStarter::fromText(const std::string& text) {
    if (!text.empty() && text[0] == '#') return nth(std::atoi(text.c_str() + 1));
    return named(text);
}

refusingThreadStarter::refusingThreadStarter(std::string name, int nth) : name_(std::move(name)), nth_(nth) {
    osaSetThreadStarter(this);
}

refusingThreadStarter::~refusingThreadStarter() { osaSetThreadStarter(nullptr); }

int refusingThreadStarter::start(const char* name, pthread_t* handle, osaThreadBody body, void* argument) {
    const int number = ++starts_;
    // A positive nth_ ignores the name. A name matches only until refused_ is set, so a retry
    // under the same name succeeds.
    const bool chosen = nth_ > 0 ? number == nth_ : name && name_ == name && !refused_.load();
    if (!chosen) return pthread_create(handle, nullptr, body, argument);
    refused_ = true;
    if (sayOn_) std::fprintf(sayOn_, "test starter: refused thread start %d (%s)\n", number, name ? name : "unnamed");
    return EAGAIN;
}
