// The real machine actions.
#include "osAbstraction/systemActions.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include "osAbstraction/arpRequest.h"

extern char** environ;

int systemActions::runCommand(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int systemActions::addStaticArpEntry(const char* interfaceName, uint32_t address, const uint8_t mac[6]) {
    arpreq r = makeArpRequest(interfaceName, address);
    memcpy(r.arp_ha.sa_data, mac, 6);
    r.arp_flags = ATF_PERM | ATF_COM;
    return arpIoctl(SIOCSARP, &r);
}

int systemActions::deleteArpEntry(const char* interfaceName, uint32_t address) {
    arpreq r = makeArpRequest(interfaceName, address);
    const int error = arpIoctl(SIOCGARP, &r);
    return error ? error : arpIoctl(SIOCDARP, &r);
}

int systemActions::setClock(const timeval& time) { return settimeofday(&time, nullptr) == 0 ? 0 : errno; }

int systemActions::slewClock(const timeval& delta, timeval* outstanding) {
    return adjtime(&delta, outstanding) == 0 ? 0 : errno;
}

namespace {
systemActions realMachine;
std::atomic<systemActions*> replacement{nullptr};
}  // namespace

systemActions& machine() {
    systemActions* r = replacement.load(std::memory_order_acquire);
    return r ? *r : realMachine;
}

void setSystemActions(systemActions* r) { replacement.store(r, std::memory_order_release); }
