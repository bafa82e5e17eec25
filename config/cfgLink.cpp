// The process's link opener.
#include "config/cfgLink.h"

#include <atomic>

namespace {
// Holds the link opener shared by the process, atomic so threads can exchange it.
std::atomic<cfgLinkOpener> opener{nullptr};
}  // namespace

void setCfgLinkOpener(cfgLinkOpener newOpener) { opener.store(newOpener); }

cfgLinkOpener cfgLinkOpenerInUse() { return opener.load(); }
