// Figures of the importer link and the PSD port with their threads running on the real
// clock: the admin round trip an importer sees against a core that answers at once, and
// how many datagrams a second the PSD port takes in. Fixed ports 10000 and 11000: run it
// through scripts/sandbox.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "linkCore.h"
#include "linkPackets.h"
#include "loopback.h"
#include "links/dataLinkManager.h"

namespace {

using steady = std::chrono::steady_clock;

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The next whole packet from the exporter, or false after 2 s.
bool readPacket(int fd, linkPacketReader& reader, std::vector<receivedLinkPacket>& got) {
    const auto deadline = steady::now() + std::chrono::seconds(2);
    uint8_t buffer[8192];
    while (got.empty() && steady::now() < deadline) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        reader.feed(buffer, static_cast<size_t>(n), &got);
    }
    return !got.empty();
}

void adminRoundTrip() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in server = loopbackAddress(dlmImporterPort);
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    linkPacketReader reader;
    std::vector<receivedLinkPacket> got;
    if (!connected || !sendAll(fd, wirePacket({0, 0, 0, 0x10000000}, {'b', 'e', 'n', 'c', 'h'})) ||
        !readPacket(fd, reader, got)) {
        fprintf(stderr, "importer link did not register\n");
        close(fd);
        return;
    }
    std::vector<double> micros;
    const std::vector<uint8_t> admin = wirePacket({6, 5, 1, 0x01020001}, std::vector<uint8_t>(64, 0x5A));
    for (int i = 0; i < 2000; ++i) {
        got.clear();
        const auto start = steady::now();
        if (!sendAll(fd, admin) || !readPacket(fd, reader, got)) break;
        micros.push_back(std::chrono::duration<double, std::micro>(steady::now() - start).count());
    }
    close(fd);
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    fprintf(stderr, "importer admin round trip, %zu messages: p50 %.0f us, p99 %.0f us, max %.0f us (goal: p99 under 5000 us)\n",
           micros.size(), at(0.5), at(0.99), micros.back());
}

void psdIntake(linkCore& core) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in port = loopbackAddress(static_cast<uint16_t>(dlmDefaultPsdPort));
    const std::vector<uint8_t> rcc = wirePacket({8, 5, 0, 0x03020001}, std::vector<uint8_t>(100, 0x33));
    const size_t before = core.inputs().size();
    constexpr int datagrams = 400;
    const auto start = steady::now();
    for (int i = 0; i < datagrams; ++i) {
        sendto(fd, rcc.data(), rcc.size(), 0, reinterpret_cast<const sockaddr*>(&port), sizeof port);
        // At the pace of a busy sender, so the socket's buffer is never what limits it.
        if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto deadline = start + std::chrono::seconds(20);
    while (core.inputs().size() - before < datagrams && steady::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(steady::now() - start).count();
    const size_t taken = core.inputs().size() - before;
    fprintf(stderr, "PSD port intake: %zu of %d datagrams in %.3f s, %.0f datagrams/s\n", taken, datagrams, seconds,
           static_cast<double>(taken) / seconds);
    close(fd);
}

}  // namespace

int main() {
    if (!getenv("QM_SANDBOX_INNER")) {
        fprintf(stderr, "This benchmark opens the fixed ports 10000 and 11000: run it through scripts/sandbox.\n");
        return 1;
    }
    // The links' trace lines go to standard output; the figures go to standard error.
    if (!freopen("/dev/null", "w", stdout)) return 1;
    linkCore core;
    core.answerAdmin = true;
    dataLinkManager dlm;
    core.dlm = &dlm;
    dlm.initDataLinkManager({}, nullptr, &core, nullptr, nullptr);
    adminRoundTrip();
    psdIntake(core);
    dlm.terminateDataLinkManager();
    return 0;
}
