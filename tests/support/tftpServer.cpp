// The tftp server of the sandboxed transfer tests.
#include "tftpServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "exporterRig.h"
#include "forkedPeer.h"
#include "loopback.h"

extern char** environ;

namespace {

std::string clientStub() {
    const char* stubs = getenv("QM_STUB_DIR");
    return stubs ? std::string(stubs) + "/bin/tftp" : "";
}

// A server's start and end on a loaded machine, never this long.
constexpr int portDeadlineMs = 20000;

}  // namespace

tftpServer::tftpServer() {
    if (!clientStub().empty()) unlink(clientStub().c_str());
    chmod(served_.path().c_str(), 0755);
    std::vector<std::string> argv{"in.tftpd", "--foreground", "--address", "127.0.0.1:69", "--secure",
                                  served_.path()};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The last test's server, or a transfer it forked, may still hold the port: the new
    // one could not bind it.
    waitFor([] { return !udpPortTaken(69); }, portDeadlineMs);
    if (posix_spawnp(&pid_, "in.tftpd", nullptr, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    // A server that could not take the port ends: the test then says so at once, rather
    // than a transfer timing out later.
    int status = 0;
    bool ended = false;
    waitFor([&] { return udpPortTaken(69) || (ended = waitpid(pid_, &status, WNOHANG) == pid_); }, portDeadlineMs);
    if (!udpPortTaken(69)) {
        if (!ended) {
            kill(pid_, SIGKILL);
            awaitChildEnd(pid_, portDeadlineMs);
        }
        pid_ = -1;
    }
}

tftpServer::~tftpServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    awaitChildEnd(pid_, portDeadlineMs);
}

void tftpServer::serve(const std::string& name, const std::string& bytes) {
    const std::string path = served_.file(name);
    for (size_t slash = path.find('/', served_.path().size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), 0644);
}

void tftpServer::runBeforeClient(const std::string& shellLines) {
    const std::string path = clientStub();
    std::ofstream(path) << "#!/bin/sh\n" << shellLines << "\nexec /usr/bin/tftp \"$@\"\n";
    chmod(path.c_str(), 0755);
}

std::string tftpServer::waitForFile(const std::string& path) {
    return "n=0\nwhile [ ! -e " + path + " ] && [ $n -lt 6000 ]; do sleep 0.02; n=$((n+1)); done\n";
}
