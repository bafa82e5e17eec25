// cardsimctl: sends one command to a simulated card platform's control socket and prints
// the reply. Usage: cardsimctl [-s socket] command words...   (socket: ./cardsim.sock)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "osAbstraction/uniqueFd.h"

namespace {

constexpr int replyTimeoutMs = 10000;

int usage() {
    std::fprintf(stderr, "usage: cardsimctl [-s socket] command [arguments]   (\"help\" lists them)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "cardsim.sock";
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
        path = argv[2];
        first = 3;
    }
    if (first >= argc) return usage();
    std::string line;
    // Arguments are joined with single spaces, so the shell's quoting is lost: "a b" as one
    // argument reads the same as a and b.
    for (int i = first; i < argc; ++i) line += std::string(i > first ? " " : "") + argv[i];
    // A command is one line ended by the newline added below, so an argument that contains one is
    // refused.
    if (line.find('\n') != std::string::npos) return usage();
    line += "\n";

    sockaddr_un address{};
    // The path must leave room for its terminating zero, which the copy below includes by taking
    // size() + 1 bytes.
    if (path.size() >= sizeof address.sun_path) return usage();
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    uniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid() ||
        connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "cardsimctl: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return, where SIGPIPE
    // would otherwise end the program without a message.
    if (send(connection.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "cardsimctl: send failed: %s\n", std::strerror(errno));
        return 1;
    }
    std::string reply;
    // The reply is complete once its last line is a lone dot. "ok\n.\n" ends it, and so does ".\n"
    // by itself, but "1.\n" does not, because the dot must start its line.
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, ".\n") != 0 ||
           (reply.size() > 2 && reply[reply.size() - 3] != '\n')) {
        pollfd waiting{connection.get(), POLLIN, 0};
        // The timeout covers each wait for more bytes, not the whole reply, so a long answer may
        // take longer as long as it keeps coming.
        if (poll(&waiting, 1, replyTimeoutMs) <= 0) {
            std::fprintf(stderr, "cardsimctl: no reply\n");
            return 1;
        }
        char bytes[4096];
        const ssize_t got = read(connection.get(), bytes, sizeof bytes);
        if (got <= 0) {
            std::fprintf(stderr, "cardsimctl: connection closed\n");
            return 1;
        }
        reply.append(bytes, static_cast<size_t>(got));
    }
    // Drops only the dot and its newline; the newline that ends the last line of text stays.
    reply.resize(reply.size() - 2);
    std::fputs(reply.c_str(), stdout);
    // Searching backwards from position 0 tests the prefix only, so "error" later in the text does
    // not count. The exit code lets scripts notice a refused command.
    return reply.rfind("error", 0) == 0 ? 1 : 0;
}
