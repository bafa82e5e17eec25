// The far host's namespace: made on a thread of its own, whose children run the "ip"
// commands inside it.
#include "foreignNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

foreignNetwork::foreignNetwork() {
    const std::string unitPid = std::to_string(getpid());
    bool farSet = false;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) return;
        far_ = uniqueFd(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        farSet = run("ip link add qmfar0 type veth peer name qmunit0 netns " + unitPid) &&
                 run("ip link set lo up && ip addr add 192.168.77.2/24 dev qmfar0 && "
                     "ip addr add 10.77.0.2/24 dev qmfar0 && ip link set qmfar0 up && "
                     "ip route add default dev qmfar0");
    }).join();
    ready_ = farSet && far_.valid() &&
             run("ip addr add 192.168.77.1/24 dev qmunit0 && ip link set qmunit0 up");
}

// The pair goes with the far namespace once nothing holds it.
foreignNetwork::~foreignNetwork() { run("ip link del qmunit0 2>/dev/null"); }

uniqueFd foreignNetwork::udpSenderFrom(const char* address) const {
    uniqueFd fd;
    std::thread([&] {
        if (setns(far_.get(), CLONE_NEWNET) != 0) return;
        fd = uniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fd = uniqueFd();
    }).join();
    return fd;
}
