// The process's descriptor limit lowered to the descriptors it holds.
#include "descriptorShortage.h"

#include <fcntl.h>
#include <unistd.h>

descriptorShortage::descriptorShortage() {
    if (getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
    // The lowest free number: a limit of it leaves the process no new descriptor.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) return;
    close(lowestFree);
    rlimit none = before_;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    lowered_ = setrlimit(RLIMIT_NOFILE, &none) == 0;
}

descriptorShortage::~descriptorShortage() {
    if (lowered_) setrlimit(RLIMIT_NOFILE, &before_);
}
