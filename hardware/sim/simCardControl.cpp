// The control socket's server thread: one client at a time, one command a line.
#include "hardware/sim/simCardControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Serves text commands on a Unix stream socket from one background thread. start prepares the
// listener and hands it to that thread, which accepts a client, talks to it until the conversation
// ends and only then accepts the next. Each wait is a short poll, so that the stop flag is seen
// soon even when nobody sends; stop relies on this when it joins the thread.
constexpr size_t maxLineBytes = 1024;
constexpr int pollMs = 100;
constexpr int connectionIdleMs = 30000;

}  // namespace

simControlServer::~simControlServer() { stop(); }

int simControlServer::start(const std::string& path, std::vector<simCard*> cards, bool manualTime,
                            simInterfaceBoard* board) {
    sockaddr_un address{};
    // The size test is >= because the terminating zero is copied too and must fit in sun_path.
    if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    uniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return errno;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 4) != 0) {
        return errno;
    }
    listener_ = std::move(listener);
    path_ = path;
    cards_ = std::move(cards);
    manualTime_ = manualTime;
    board_ = board;
    // The flag and the members above must be set before the thread starts, since serve reads them
    // without a lock.
    stop_.store(false);
    const int refused = thread_.start("simCardControl", [this] { serve(); });
    // Without its server the socket would take connections nobody answers.
    if (refused != 0) closeListener();
    return refused;
}

void simControlServer::stop() {
    // Flag, join, close, in this order: the thread polls the listener until it leaves its loop, so
    // the descriptor must outlive it.
    stop_.store(true);
    thread_.join();
    closeListener();
}

void simControlServer::closeListener() {
    // Without a listener the socket file is left alone, so a second stop does not unlink a path
    // that another server may have taken since.
    if (!listener_.valid()) return;
    listener_.reset();
    ::unlink(path_.c_str());
}

void simControlServer::serve() {
    while (!stop_.load()) {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (poll(&waiting, 1, pollMs) <= 0) continue;
        uniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid()) converse(connection.get());
    }
}

// One client at a time: it sends lines and gets replies until it closes, goes quiet or
// sends a line longer than any command.
void simControlServer::converse(int connection) {
    std::string pending;
    int idleMs = 0;
    while (!stop_.load() && idleMs < connectionIdleMs) {
        pollfd waiting{connection, POLLIN, 0};
        if (poll(&waiting, 1, pollMs) <= 0) {
            // Only silent polls add up, and received bytes reset the sum: 300 polls of 100 ms in a
            // row reach the 30-second limit.
            idleMs += pollMs;
            continue;
        }
        idleMs = 0;
        char bytes[512];
        const ssize_t got = ::read(connection, bytes, sizeof bytes);
        if (got <= 0) return;
        pending.append(bytes, static_cast<size_t>(got));
        size_t end;
        // One read may bring several commands or part of one; an unfinished tail stays in pending
        // for the next read.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string reply;
            for (const std::string& line : runControlCommand(pending.substr(0, end), cards_, manualTime_, board_)) {
                reply += line + "\n";
            }
            reply += ".\n";
            pending.erase(0, end + 1);
            // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
            // would end the process.
            if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
                return;
            }
        }
        if (pending.size() > maxLineBytes) return;
    }
}
