// Sockets of the OS abstraction over real loopback sockets: the receive ring, the TCP
// server's accept-and-replace rule, non-blocking connects, partial writes, the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "loopback.h"
#include "osAbstraction/hexDump.h"
#include "osAbstraction/osaNetUtils.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaTrace.h"
#include "recorders.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Several tests expect slot 1 of the shared socket table to be free when they start. A failed
// ASSERT leaves a test before its own closes, so the cleanup sits in TearDown, which gtest runs
// either way.
class osaSocketTest : public testing::Test {
protected:
    void TearDown() override { osaSockCleanup(); }
};

// localPort stays 0, so the kernel picks a free port and tests do not collide. portOf finds out
// which one it was.
sockObject udpReceiver(int32_t depth) {
    sockObject o{};
    o.type = OSA_UDP_RECEIVE;
    o.rxDepth = depth;
    return o;
}

sockObject transmitter(uint32_t type, uint16_t port) {
    sockObject o{};
    o.type = type;
    o.ipAddr[0] = 127;
    o.ipAddr[3] = 1;
    o.remotePort = port;
    return o;
}

sockObject tcpServer(int32_t depth = 0) {
    sockObject o{};
    o.type = OSA_TCP_SERVER;
    o.rxDepth = depth;
    return o;
}

// A server without a connection has no data descriptor, so its port is read from the listener,
// which is there as long as the server is open.
uint16_t portOf(sockObject& o) {
    return boundPort(o.type == OSA_TCP_SERVER ? osaGetListenFileDescriptor(&o) : osaGetFileDescriptor(&o));
}

// The ASSERT returns from this helper alone. After a failed send the calling test goes on and
// fails at its next wait or read.
void sendDatagram(int from, sockObject& to, const std::string& bytes) {
    const sockaddr_in a = loopbackAddress(portOf(to));
    ASSERT_EQ(sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(bytes.size()));
}

// Waits until the socket (or, for a server without a connection, its listener) has input.
void waitForInput(sockObject& o) {
    // The data descriptor is -1 until the server has taken a connection. Until then, input means a
    // connection waiting at the listener.
    const int fd = osaGetFileDescriptor(&o);
    waitReadable(fd >= 0 ? fd : osaGetListenFileDescriptor(&o), 1000);
}

// Reads until n bytes came or a read fails.
std::string readBytes(sockObject& o, size_t n) {
    std::string got;
    char buffer[4096];
    // The limit on rounds ends the loop when the bytes never come. The caller then sees a short
    // string and fails on its comparison instead of hanging.
    for (int rounds = 0; got.size() < n && rounds < 2000; ++rounds) {
        // Asks for no more than is still missing, so bytes after the first n stay with the socket
        // for the test's next read.
        const int32_t r = osaSockRead(&o, buffer, static_cast<int32_t>(std::min(sizeof buffer, n - got.size())));
        if (r < 0) break;
        if (r == 0) waitForInput(o);
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

// Connects an opened TCP client, waiting on its descriptor while the connect is under way.
osaStatus connectClient(sockObject& client) {
    // Starting as in progress makes the loop call osaSockConnect at least once. With 100 rounds of
    // up to 200 ms it gives up after about 20 seconds.
    osaStatus r = OSA_IN_PROGRESS;
    for (int rounds = 0; r == OSA_IN_PROGRESS && rounds < 100; ++rounds) {
        r = osaSockConnect(&client);
        // A descriptor turns writable when the handshake ends, whether it succeeded or failed. The
        // next osaSockConnect tells which.
        if (r == OSA_IN_PROGRESS) waitWritable(osaGetFileDescriptor(&client), 200);
    }
    return r;
}

// Reads the far end with plain recv, so the result does not depend on the code under test. A
// timeout, an error or an end of stream gives a string shorter than n.
std::string received(int fd, size_t n) {
    std::string got(n, '\0');
    size_t have = 0;
    while (have < n && waitReadable(fd)) {
        const ssize_t r = recv(fd, &got[have], n - have, 0);
        if (r <= 0) break;
        have += static_cast<size_t>(r);
    }
    got.resize(have);
    return got;
}

// A TCP client of the OS abstraction, opened and connected, and the peer's end of it.
// It stays where it was made: the socket table knows the client by its address.
struct clientLink {
    // The order of these members matters: they are initialized as declared, and the client's
    // initializer asks the listener for its port.
    uniqueFd listener = tcpListener();
    sockObject client = transmitter(OSA_TCP_CLIENT, boundPort(listener.get()));
    uniqueFd peer;

    explicit clientLink(int32_t depth) {
        client.rxDepth = depth;
        // EXPECT is used because the ASSERT macros return from the function and cannot be used in
        // a constructor. A failure here therefore does not stop the test that made the link.
        EXPECT_EQ(osaSockOpen(&client), OSA_OK);
        EXPECT_EQ(connectClient(client), OSA_OK);
        EXPECT_TRUE(client.isConnected);
        // The kernel has completed the handshake from the listener's queue by now, so this
        // blocking accept finds the connection waiting.
        peer.reset(accept(listener.get(), nullptr, nullptr));
        EXPECT_TRUE(peer.valid());
    }
    // Runs before the members are destroyed, so the client closes while its object still exists. A
    // test may have closed it already, since a second close does no harm.
    ~clientLink() { osaSockClose(&client); }
};

TEST_F(osaSocketTest, udpDatagramsUpToTheDepthFitAndLargerOnesAreDropped) {
    struct sizeCase {
        size_t size;
        int32_t peek;
    };
    // The limit lies between 64 and 65 bytes for a depth of 64. The one-byte case comes last to
    // show that the ring still works after two datagrams were dropped.
    const sizeCase cases[] = {{64, 64}, {65, OSA_READ_OVERFLOW}, {1000, OSA_READ_OVERFLOW}, {1, 1}};
    sockObject rx = udpReceiver(64);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    EXPECT_TRUE(rx.isOpen && rx.isConnected);
    const uniqueFd peer = udpPeer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        sendDatagram(peer.get(), rx, std::string(c.size, 'x'));
        ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&rx)));
        EXPECT_EQ(osaSockPeek(&rx), c.peek);
        if (c.peek < 0) {
            EXPECT_EQ(osaSockPeek(&rx), 0) << "the oversized datagram left nothing behind";
        } else {
            char buffer[100];
            // The buffer is larger than any datagram that fits, so one read empties the ring for
            // the next case.
            EXPECT_EQ(osaSockRead(&rx, buffer, sizeof buffer), c.peek);
        }
    }
    EXPECT_EQ(osaSockClose(&rx), OSA_OK);
    EXPECT_FALSE(rx.isOpen);
}

TEST_F(osaSocketTest, udpReadJoinsDatagramsAndKeepsTheRest) {
    sockObject rx = udpReceiver(0);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    EXPECT_EQ(rx.rxDepth, osaDefaultRxDepth) << "depth 0 means 65536";
    const uniqueFd peer = udpPeer();
    sendDatagram(peer.get(), rx, std::string(100, 'a'));
    sendDatagram(peer.get(), rx, std::string(100, 'b'));
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&rx)));

    char buffer[150];
    // A read ignores datagram borders: it takes all 100 bytes of the first and 50 of the second to
    // fill the 150 asked for.
    ASSERT_EQ(osaSockRead(&rx, buffer, sizeof buffer), 150);
    EXPECT_EQ(std::string(buffer, 150), std::string(100, 'a') + std::string(50, 'b'));
    EXPECT_EQ(osaSockPeek(&rx), 50) << "the rest of the second datagram stays in the ring";
    // With length -1 the read hands over everything held, here 50 bytes. The caller must know that
    // the buffer has room for it.
    EXPECT_EQ(osaSockRead(&rx, buffer, -1), 50);

    sendDatagram(peer.get(), rx, "dropped");
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&rx)));
    // No peek or read came before, so the datagram is still in the kernel. The flush has to
    // discard what waits there as well as what the ring holds.
    EXPECT_EQ(osaSockFlush(&rx), OSA_OK);
    EXPECT_EQ(osaSockRead(&rx, buffer, sizeof buffer), 0);
    osaSockClose(&rx);
}

TEST_F(osaSocketTest, udpTransmitSendsToItsDestination) {
    const uniqueFd peer = udpPeer();
    sockObject tx = transmitter(OSA_UDP_TRANSMIT, boundPort(peer.get()));
    tx.broadcast = 1;
    ASSERT_EQ(osaSockOpen(&tx), OSA_OK);
    EXPECT_TRUE(tx.isOpen && tx.isConnected);
    // A transmit socket needs no connect step: it counts as connected once open and can write at
    // once.
    EXPECT_EQ(osaSockWrite(&tx, "datagram", 8), 8);
    EXPECT_EQ(received(peer.get(), 8), "datagram");
    osaSockClose(&tx);
    EXPECT_EQ(osaSockWrite(&tx, "late", 4), OSA_INVALID) << "a closed socket has no context";
}

// What a newcomer sent, read without waiting until n bytes came.
std::string newcomerBytes(sockObject& server, size_t n) {
    std::string got;
    char buffer[64];
    for (int rounds = 0; got.size() < n && rounds < 200; ++rounds) {
        const int32_t r = osaSockNewcomerRead(&server, buffer, static_cast<int32_t>(std::min(sizeof buffer, n - got.size())));
        if (r < 0) break;
        if (r == 0) waitForInput(server);
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

// A connection that comes while one is served waits beside it as the newcomer: the owner
// reads it apart, then admits it in the place of the one served or refuses it.
TEST_F(osaSocketTest, tcpServerHoldsANewcomerBesideItsConnection) {
    // The test follows seven connections, first to seventh, through one server. The steps build on
    // each other: the first is served, the third replaces it, and the sixth comes after the data
    // socket was closed.
    sockObject server = tcpServer();
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    EXPECT_TRUE(server.isOpen);
    EXPECT_FALSE(server.isConnected);
    const uint16_t port = portOf(server);
    sockaddr_in peer{};
    EXPECT_EQ(osaSockHoldNewcomer(&server), 0) << "nothing served: the next peek takes a connection";

    // Connections are counted, and traced from level 1 only: how often they come is the
    // peers' choice, so their owner reports them as it sees fit.
    uniqueFd first = tcpConnect(port);
    ASSERT_TRUE(first.valid());
    ASSERT_EQ(send(first.get(), "first", 5, 0), 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(readBytes(server, 5), "first");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(server.isConnected);
    EXPECT_EQ(server.acceptCount, 1);
    const int firstFd = osaGetFileDescriptor(&server);

    uniqueFd second = tcpConnect(port);
    ASSERT_TRUE(second.valid());
    ASSERT_EQ(send(second.get(), "second", 6, 0), 6);
    // A readable listener means that the second connection is queued, so the unchanged acceptCount
    // below is not just a matter of timing.
    ASSERT_TRUE(waitReadable(osaGetListenFileDescriptor(&server)));
    osaSockPeek(&server);
    EXPECT_EQ(server.acceptCount, 1) << "the peek takes no connection while one is served";
    // Being queued at the listener is not enough to be a newcomer: until osaSockHoldNewcomer takes
    // the connection there is no peer to report.
    EXPECT_EQ(osaSockNewcomerPeer(&server, &peer), -1);
    EXPECT_EQ(osaSockHoldNewcomer(&server), 1);
    ASSERT_EQ(osaSockNewcomerPeer(&server, &peer), 0);
    // The port in the address is in network order. It identifies the connection, since both ends
    // run on the same host address.
    EXPECT_EQ(ntohs(peer.sin_port), boundPort(second.get()));
    int descriptors[osaReadDescriptorCount];
    osaSockReadDescriptors(&server, descriptors);
    EXPECT_EQ(descriptors[0], firstFd);
    EXPECT_GE(descriptors[2], 0) << "the newcomer wakes a waiter too";
    // Taking three of the six bytes leaves "ond" unread on purpose. Closing a socket with unread
    // input resets the connection, which the later check on the second peer allows for.
    EXPECT_EQ(newcomerBytes(server, 3), "sec") << "no more than asked for";
    EXPECT_EQ(osaGetFileDescriptor(&server), firstFd);

    // A newer one takes its place; the one held before sees its stream end.
    uniqueFd third = tcpConnect(port);
    ASSERT_TRUE(waitReadable(osaGetListenFileDescriptor(&server)));
    EXPECT_EQ(osaSockHoldNewcomer(&server), 1);
    char byte;
    // The unread "ond" may turn the end of the stream into a reset, so recv gives either 0 or -1,
    // and both are accepted.
    EXPECT_LE(recv(second.get(), &byte, 1, 0), 0) << "closed, reset for what it left unread";
    ASSERT_EQ(osaSockNewcomerPeer(&server, &peer), 0);
    const std::string thirdPort = std::to_string(boundPort(third.get()));
    EXPECT_EQ(std::to_string(ntohs(peer.sin_port)), thirdPort);
    // Sent while the third is still held and read only after its admission, so the bytes must
    // survive the move to the served connection.
    ASSERT_EQ(send(third.get(), "third", 5, 0), 5);

    traceLevel level{1};
    // The library keeps a pointer to this local variable, so it has to be set back to nullptr
    // before the variable goes out of scope.
    osaSetTraceLevel(&level);
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaSockAdmitNewcomer(&server), OSA_OK);
    const std::string lines = testing::internal::GetCapturedStdout();
    osaSetTraceLevel(nullptr);
    // The descriptor is asked for after the admission, because before that the same call returned
    // the one of the first connection.
    const std::string thirdFd = std::to_string(osaGetFileDescriptor(&server));
    // The old connection is closed before the new one is announced, and the exact text pins that
    // order.
    EXPECT_EQ(lines, "T1: Closing active TCP connection on " + std::to_string(firstFd) +
                         "\nT1: New TCP connection on file descriptor (" + thirdFd +
                         ") from:\nT1:   Host Address: 127.0.0.1 Port: " + thirdPort + "\n");
    EXPECT_EQ(server.acceptCount, 2);
    EXPECT_EQ(osaSockNewcomerPeer(&server, &peer), -1) << "admitted, no longer a newcomer";
    ASSERT_EQ(osaSockConnectionPeer(&server, &peer), 0);
    EXPECT_EQ(std::to_string(ntohs(peer.sin_port)), thirdPort);
    // Everything the first peer had sent was read, so it gets a clean end of stream, 0, and not a
    // reset.
    EXPECT_EQ(recv(first.get(), &byte, 1, 0), 0) << "the connection served before sees the end of its stream";
    EXPECT_EQ(readBytes(server, 5), "third");
    EXPECT_EQ(osaSockAdmitNewcomer(&server), OSA_ERROR) << "none held";

    // A refused newcomer's stream ends; the connection served stays.
    uniqueFd fourth = tcpConnect(port);
    ASSERT_TRUE(waitReadable(osaGetListenFileDescriptor(&server)));
    EXPECT_EQ(osaSockHoldNewcomer(&server), 1);
    EXPECT_EQ(osaSockRefuseNewcomer(&server), OSA_OK);
    EXPECT_EQ(recv(fourth.get(), &byte, 1, 0), 0);
    // Without a newcomer the read returns 0, the same as for one that has sent nothing yet. It is
    // not reported as an error or a close.
    EXPECT_EQ(osaSockNewcomerRead(&server, &byte, 1), 0);

    // A newcomer that leaves reads as closed.
    uniqueFd fifth = tcpConnect(port);
    ASSERT_TRUE(waitReadable(osaGetListenFileDescriptor(&server)));
    EXPECT_EQ(osaSockHoldNewcomer(&server), 1);
    fifth.reset();
    EXPECT_EQ(newcomerBytes(server, 1), "");
    // The helper may already have met the close. Asking again gives the same answer, because the
    // newcomer stays held until it is refused, admitted or replaced.
    EXPECT_EQ(osaSockNewcomerRead(&server, &byte, 1), OSA_TCP_CLOSED);
    osaSockRefuseNewcomer(&server);

    // The peer closes: read returns what came before, then the close.
    ASSERT_EQ(send(third.get(), "last", 4, 0), 4);
    // The close follows right behind the four bytes. TCP delivers them in that order, so the first
    // read returns "last" and the next one reports the close.
    third.reset();
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&server)));
    char buffer[100];
    EXPECT_EQ(osaSockRead(&server, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "last");
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&server)));
    EXPECT_EQ(osaSockRead(&server, buffer, sizeof buffer), OSA_TCP_CLOSED);
    EXPECT_EQ(osaSockPeek(&server), OSA_TCP_CLOSED);

    // Ends the data connection but keeps the server open. The descriptor is then -1, which sends
    // waitForInput back to the listener for the sixth connection.
    EXPECT_EQ(osaCloseDataSocket(&server), OSA_OK);
    EXPECT_FALSE(server.isConnected);
    EXPECT_EQ(osaGetFileDescriptor(&server), -1);
    EXPECT_EQ(osaSockConnectionPeer(&server, &peer), -1) << "no connection, no peer";
    uniqueFd sixth = tcpConnect(port);
    ASSERT_EQ(send(sixth.get(), "sixth", 5, 0), 5);
    EXPECT_EQ(readBytes(server, 5), "sixth") << "the listener stays open and serves the next at once";
    // First, third and sixth were served. The second, fourth and fifth were held but never
    // admitted, so they do not count.
    EXPECT_EQ(server.acceptCount, 3);
    uniqueFd seventh = tcpConnect(port);
    ASSERT_TRUE(waitReadable(osaGetListenFileDescriptor(&server)));
    EXPECT_EQ(osaSockHoldNewcomer(&server), 1);
    // One close has to end the served sixth connection and the held seventh, along with the
    // listener.
    osaSockClose(&server);
    EXPECT_EQ(recv(sixth.get(), &byte, 1, 0), 0);
    EXPECT_EQ(recv(seventh.get(), &byte, 1, 0), 0) << "the close ends the newcomer too";
}

TEST_F(osaSocketTest, tcpServerInSelectModeAcceptsAndReads) {
    sockObject server = tcpServer();
    // The same accept-and-read path has to give the same results with selectMode set, the count of
    // accepted connections included.
    server.selectMode = 1;
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    uniqueFd client = tcpConnect(portOf(server));
    ASSERT_EQ(send(client.get(), "polled", 6, 0), 6);
    EXPECT_EQ(readBytes(server, 6), "polled");
    EXPECT_EQ(server.acceptCount, 1);
    osaSockClose(&server);
}

TEST_F(osaSocketTest, ringWrapsWhileAStreamPassesInRandomChunks) {
    clientLink link(64);
    sockObject& client = link.client;
    const int peer = link.peer.get();

    // The fixed seed makes the sizes and the contents the same on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::string stream(10 * 1024, '\0');
    for (auto& c : stream) c = static_cast<char>(random());
    for (size_t sent = 0; sent < stream.size();) {
        const size_t chunk = std::min<size_t>(1 + random() % 300, stream.size() - sent);
        // The whole stream is sent before anything is read, in one thread. That works because 10
        // KiB fits in the kernel's socket buffers, so send does not block.
        ASSERT_EQ(send(peer, stream.data() + sent, chunk, 0), static_cast<ssize_t>(chunk));
        sent += chunk;
    }
    std::string got;
    char buffer[64];
    for (int rounds = 0; got.size() < stream.size() && rounds < 100000; ++rounds) {
        // Peeking moves bytes from the kernel into the ring. With 10240 bytes passing through 64,
        // the ring has to wrap about 160 times.
        const int32_t ready = osaSockPeek(&client);
        ASSERT_GE(ready, 0);
        ASSERT_LE(ready, 63) << "at most depth - 1 bytes are held";
        // Reads of 1 to 50 bytes often take less than the ring holds, so the wrap falls at
        // changing offsets, sometimes in the middle of a read.
        const int32_t n = osaSockRead(&client, buffer, 1 + static_cast<int32_t>(random() % 50));
        ASSERT_GE(n, 0);
        if (n == 0) waitForInput(client);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_TRUE(got == stream) << "the bytes came through in order";
}

// A full ring must not read: a read of no bytes would look like the peer closing.
TEST_F(osaSocketTest, fullRingIsNotMistakenForAClose) {
    // A ring of 16 cannot take the 100 bytes at once, so most of them stay in the kernel while it
    // is full.
    clientLink link(16);
    ASSERT_EQ(send(link.peer.get(), std::string(100, 'z').data(), 100, 0), 100);
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&link.client)));
    // Nothing is taken out between these peeks. The first fills the ring and the later ones find
    // it full, yet they must go on reporting bytes and not a close.
    for (int pass = 0; pass < 4; ++pass) EXPECT_GT(osaSockPeek(&link.client), 0) << pass;
    EXPECT_EQ(readBytes(link.client, 100), std::string(100, 'z'));
}

TEST_F(osaSocketTest, bytesInTheRingComeOutBeforeTheClose) {
    clientLink link(16);
    ASSERT_EQ(send(link.peer.get(), "tail", 4, 0), 4);
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&link.client)));
    // The peek moves the four bytes into the ring before the peer closes, so from here on the
    // kernel has nothing but the close to report.
    ASSERT_EQ(osaSockPeek(&link.client), 4) << "in the ring, not yet read";
    link.peer.reset();
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&link.client)));
    char buffer[8];
    // A request for no bytes must return 0 even though the peer has closed, and must leave "tail"
    // untouched.
    EXPECT_EQ(osaSockRead(&link.client, buffer, 0), 0) << "an empty buffer takes nothing";
    // Reading the four bytes in two halves checks that the close stays back while any byte is
    // left: 2 are taken, 2 are still announced, and then the close follows.
    EXPECT_EQ(osaSockRead(&link.client, buffer, 2), 2);
    EXPECT_EQ(osaSockPeek(&link.client), 2) << "the rest before the close";
    EXPECT_EQ(osaSockRead(&link.client, buffer + 2, sizeof buffer - 2), 2);
    EXPECT_EQ(std::string(buffer, 4), "tail");
    EXPECT_EQ(osaSockRead(&link.client, buffer, sizeof buffer), OSA_TCP_CLOSED);
    EXPECT_EQ(osaSockPeek(&link.client), OSA_TCP_CLOSED);
}

TEST_F(osaSocketTest, resetConnectionEndsLikeAClose) {
    sockObject server = tcpServer();
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    uniqueFd client = tcpConnect(portOf(server));
    ASSERT_EQ(send(client.get(), "x", 1, 0), 1);
    EXPECT_EQ(readBytes(server, 1), "x");
    // Lingering switched on with a time of zero makes close drop the connection with a reset
    // instead of the usual orderly end.
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    client.reset();  // sends a reset
    ASSERT_TRUE(waitReadable(osaGetFileDescriptor(&server)));
    EXPECT_EQ(osaSockPeek(&server), OSA_TCP_CLOSED) << "the first peek after the reset";
    // The status is that of an ordinary close, so callers need one case for both. The error field
    // keeps the difference.
    EXPECT_EQ(server.error, ECONNRESET);
    osaSockClose(&server);
}

TEST_F(osaSocketTest, tcpClientConnectsAndTalks) {
    const uniqueFd listener = tcpListener();
    sockObject client = transmitter(OSA_TCP_CLIENT, boundPort(listener.get()));
    strcpy(client.hostName, "localhost");
    // With the address cleared, the 127 checked after the open can come only from looking up the
    // host name.
    memset(client.ipAddr, 0, sizeof client.ipAddr);
    ASSERT_EQ(osaSockOpen(&client), OSA_OK);
    EXPECT_EQ(client.ipAddr[0], 127) << "the host name was resolved";
    EXPECT_TRUE(client.isOpen);
    EXPECT_FALSE(client.isConnected);
    // Opening a client makes the socket but does not connect it, so isOpen and isConnected differ
    // until osaSockConnect succeeds.
    EXPECT_EQ(osaSockWrite(&client, "early", 5), OSA_ERROR) << "not connected yet";
    // Over loopback a non-blocking connect may be done at once or still be under way. Either
    // answer is right, and connectClient finishes the job.
    const osaStatus first = osaSockConnect(&client);
    EXPECT_TRUE(first == OSA_OK || first == OSA_IN_PROGRESS) << first;
    ASSERT_EQ(connectClient(client), OSA_OK);
    EXPECT_TRUE(client.isConnected);
    EXPECT_EQ(osaSockConnect(&client), OSA_OK) << "asking again keeps the connection";

    // The client could connect before this accept because the kernel completes handshakes for a
    // listening socket on its own.
    const uniqueFd peer(accept(listener.get(), nullptr, nullptr));
    EXPECT_EQ(osaSockWrite(&client, "hello", 5), 5);
    EXPECT_EQ(received(peer.get(), 5), "hello");
    ASSERT_EQ(send(peer.get(), "world", 5, 0), 5);
    EXPECT_EQ(readBytes(client, 5), "world");

    sockObject udp = udpReceiver(0);
    ASSERT_EQ(osaSockOpen(&udp), OSA_OK);
    EXPECT_EQ(osaSockConnect(&udp), OSA_OK) << "other types return at once";
    osaSockClose(&udp);
    osaSockClose(&client);
}

TEST_F(osaSocketTest, tcpClientToAClosedPortNeverReportsConnected) {
    uint16_t closedPort;
    {
        // The listener lives only in this block. Once it is gone, nothing listens on the port it
        // had and connects to it are refused.
        const uniqueFd listener = tcpListener();
        closedPort = boundPort(listener.get());
    }
    sockObject client = transmitter(OSA_TCP_CLIENT, closedPort);
    ASSERT_EQ(osaSockOpen(&client), OSA_OK);
    // The refusal may show in the first connect call or in a later one. connectClient covers both
    // and returns the final status.
    EXPECT_EQ(connectClient(client), OSA_SOCKET_ERROR);
    EXPECT_FALSE(client.isConnected);
    EXPECT_FALSE(client.isOpen) << "a failed connect closes the socket";
    EXPECT_EQ(client.error, ECONNREFUSED);
}

// The refusal comes after the connect was reported in progress: the socket turns
// writable with an error, which must not count as connected.
TEST_F(osaSocketTest, connectRefusedWhileInProgressIsAFailure) {
    // The argument 0 asks for the shortest queue, so that few connections are needed to fill it.
    uniqueFd listener = tcpListener(0);
    const uint16_t port = boundPort(listener.get());
    // Fill the listener's queue so that a further handshake stays unanswered.
    std::vector<uniqueFd> fillers;
    for (int i = 0; i < 16; ++i) {
        // Non-blocking, because the connect that finds the queue full would otherwise hold up the
        // test.
        uniqueFd f(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        const sockaddr_in a = loopbackAddress(port);
        connect(f.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
        // The first filler without an answer shows that the queue is full. The limit of 16 keeps
        // the loop finite if that does not happen.
        const bool answered = waitWritable(f.get(), 100);
        // The fillers are kept until the end of the test. Closing them here would end the
        // connections that occupy the queue.
        fillers.push_back(std::move(f));
        if (!answered) break;
    }
    sockObject client = transmitter(OSA_TCP_CLIENT, port);
    ASSERT_EQ(osaSockOpen(&client), OSA_OK);
    ASSERT_EQ(osaSockConnect(&client), OSA_IN_PROGRESS);
    ASSERT_FALSE(waitWritable(osaGetFileDescriptor(&client), 100)) << "the handshake is waiting";
    listener.reset();  // the retried handshake now meets a closed port
    // The kernel repeats the unanswered handshake after about a second. The rounds in
    // connectClient last long enough for that repeat to meet the closed port and be refused.
    EXPECT_EQ(connectClient(client), OSA_SOCKET_ERROR);
    EXPECT_FALSE(client.isConnected);
    EXPECT_EQ(client.error, ECONNREFUSED);
}

// A peer that does not read: the writer learns how much went out, and exactly that
// much arrives, in order.
TEST_F(osaSocketTest, partialWritesReportWhatWasSent) {
    clientLink link(0);
    sockObject& client = link.client;
    const int peer = link.peer.get();
    const int small = 64 * 1024;
    // Small buffers on both ends make the connection fill up long before the 8 MiB are through, so
    // that short and empty writes do occur.
    setsockopt(osaGetFileDescriptor(&client), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    std::string stream(8 * 1024 * 1024, '\0');
    // The product alone would repeat every 256 bytes. The added i / 251 breaks that period, so
    // lost or repeated blocks would show up in the final comparison.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i * 31 + i / 251);
    size_t sent = 0;
    int partial = 0;
    int nothing = 0;
    // The loop gives up after three writes that took nothing, counted over the whole run. Nobody
    // reads meanwhile, so waiting longer would not help.
    while (sent < stream.size() && nothing < 3) {
        const int32_t chunk = static_cast<int32_t>(std::min<size_t>(100000, stream.size() - sent));
        const int32_t n = osaSockWrite(&client, stream.data() + sent, chunk);
        ASSERT_GE(n, 0) << "a full buffer is not an error";
        if (n > 0 && n < chunk) ++partial;
        if (n == 0) ++nothing;
        // Advances by what was taken, not by what was offered. The next write starts at the first
        // unsent byte, which keeps the stream without gaps or repeats.
        sent += static_cast<size_t>(n);
    }
    EXPECT_GT(partial, 0);
    EXPECT_EQ(nothing, 3) << "the peer does not read, so the writer runs full";
    EXPECT_LT(sent, stream.size());
    // Closing before the peer reads still lets the bytes already taken be delivered. Then the
    // stream ends, which stops the loop below.
    osaSockClose(&client);

    std::string got;
    char buffer[65536];
    while (waitReadable(peer)) {
        const ssize_t r = recv(peer, buffer, sizeof buffer, 0);
        if (r <= 0) break;
        got.append(buffer, static_cast<size_t>(r));
    }
    // A smaller total would mean that the writer was told too much, a larger one that bytes went
    // out which it was not told of.
    EXPECT_EQ(got.size(), sent);
    EXPECT_TRUE(got == stream.substr(0, sent));
}

TEST_F(osaSocketTest, theTableHoldsSixtyThreeSockets) {
    const uniqueFd peer = udpPeer();
    // One object more than the table can hold. All send to the same live port, so only the table
    // can make an open fail.
    std::vector<sockObject> sockets(64, transmitter(OSA_UDP_TRANSMIT, boundPort(peer.get())));
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(osaSockOpen(&sockets[i]), OSA_OK) << i;
        // Free slots are given out from the lowest upward, so object i gets index i + 1.
        EXPECT_EQ(sockets[i].index, i + 1) << "slot 0 is never used";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaSockOpen(&sockets[63]), OSA_NO_CONTEXT);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                MatchesRegex("ERROR: osaSockOpen\\(\\)-[0-9]+:No available socket context found"));
    EXPECT_FALSE(sockets[63].isOpen);
    // The list includes the object whose open was refused. Closing it also returns OSA_OK and must
    // not free another socket's slot.
    for (auto& s : sockets) EXPECT_EQ(osaSockClose(&s), OSA_OK);
    ASSERT_EQ(osaSockOpen(&sockets[63]), OSA_OK) << "closing freed the slots";
    EXPECT_EQ(sockets[63].index, 1);
    osaSockClose(&sockets[63]);
}

// A second close after the slot went to another socket must leave that socket alone.
TEST_F(osaSocketTest, secondCloseLeavesTheSlotsNewOwnerAlone) {
    const uniqueFd peer = udpPeer();
    sockObject first = transmitter(OSA_UDP_TRANSMIT, boundPort(peer.get()));
    // Copied before the first open, so it carries the same destination but no index yet.
    sockObject second = first;
    ASSERT_EQ(osaSockOpen(&first), OSA_OK);
    osaSockClose(&first);
    ASSERT_EQ(osaSockOpen(&second), OSA_OK);
    // The test depends on this: had the second socket got another slot, the stray close below
    // would prove nothing.
    ASSERT_EQ(second.index, first.index) << "the slot was taken again";
    // The first object may still name the reused slot. The close has to notice that the slot now
    // belongs to an object at another address, and leave its descriptor open.
    EXPECT_EQ(osaSockClose(&first), OSA_OK);
    EXPECT_GE(osaGetFileDescriptor(&second), 0);
    EXPECT_EQ(osaSockWrite(&second, "still", 5), 5);
    EXPECT_EQ(received(peer.get(), 5), "still");
    osaSockClose(&second);

    sockObject never = transmitter(OSA_UDP_TRANSMIT, 9);
    EXPECT_EQ(osaSockClose(&never), OSA_OK) << "index 0 frees nothing";
}

TEST_F(osaSocketTest, refusalsAndTheirErrorLines) {
    // A table of calls that must fail: the object to use, the call to make, the status it returns
    // and a pattern for the line it prints.
    struct refusal {
        const char* name;
        sockObject object;
        // A plain function pointer is enough because the two lambdas below capture nothing and so
        // convert to it.
        osaStatus (*operation)(sockObject*);
        osaStatus expected;
        const char* line;
    };
    sockObject unconfigured{};
    sockObject badIndex = udpReceiver(0);
    // One above the highest slot, 63, so the index must be refused before it is used to look into
    // the table.
    badIndex.index = 64;
    sockObject byName = transmitter(OSA_UDP_TRANSMIT, 9);
    strcpy(byName.hostName, "localhost");
    sockObject oddType = transmitter(3, 9);
    // Depth 0 selects the default, but a negative depth is not treated that way: the open fails
    // with OSA_NO_MEMORY.
    sockObject negative = udpReceiver(-5);
    const auto open = [](sockObject* o) { return osaSockOpen(o); };
    const auto read = [](sockObject* o) {
        char b[4];
        return osaSockRead(o, b, 4);
    };
    const refusal cases[] = {
        {"not configured", unconfigured, open, OSA_INVALID,
         "ERROR: osaSockOpen\\(\\)-[0-9]+:socket object not configured"},
        {"index above 63", badIndex, read, OSA_INVALID, "ERROR: osaSockRead\\(\\)-[0-9]+:invalid socket index"},
        {"empty slot", udpReceiver(0), read, OSA_INVALID, "ERROR: osaSockRead\\(\\)-[0-9]+:socket context is NULL"},
        {"host name", byName, open, OSA_SOCKET_ERROR,
         "ERROR: osaSockOpen\\(\\)-[0-9]+:UDP transmit socket by hostname not supported yet"},
        {"type 3", oddType, open, OSA_INVALID, "ERROR: osaSockOpen\\(\\)-[0-9]+:socket type 3 not yet supported\n"},
        {"negative depth", negative, open, OSA_NO_MEMORY, "ERROR: osaSockOpen\\(\\)-[0-9]+:out of memory"},
    };
    // The loop copies the case because the operation takes a pointer to an object it may change,
    // and the table itself is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.operation(&c.object), c.expected);
        const std::string out = testing::internal::GetCapturedStdout();
        // The patterns allow any number where the library prints its source line, so edits to the
        // library do not break the test.
        EXPECT_THAT(out, testing::ContainsRegex(c.line));
        EXPECT_FALSE(c.object.isOpen) << "a failed open leaves the object closed";
    }

    sockObject twice = udpReceiver(0);
    ASSERT_EQ(osaSockOpen(&twice), OSA_OK);
    testing::internal::CaptureStdout();
    // The refusal must not disturb the open socket: it keeps its index, which the message names,
    // and can still be closed afterwards.
    EXPECT_EQ(osaSockOpen(&twice), OSA_INVALID);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                MatchesRegex("ERROR: osaSockOpen\\(\\)-[0-9]+:socket " + std::to_string(twice.index) +
                             " is already opened\n"));
    osaSockClose(&twice);

    // A freed slot after all those refusals: they all gave their slots back.
    sockObject probe = udpReceiver(0);
    // Getting slot 1 again shows that no refused open kept a slot, since the lowest free one is
    // given out.
    ASSERT_EQ(osaSockOpen(&probe), OSA_OK);
    EXPECT_EQ(probe.index, 1);
    osaSockClose(&probe);
}

TEST_F(osaSocketTest, tcpServerOnAPortInUseFails) {
    const uniqueFd taken = tcpListener();
    sockObject server = tcpServer();
    // The other tests leave the port to the kernel. This one asks for the port that the plain
    // listener holds, so the bind has to fail.
    server.localPort = boundPort(taken.get());
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaSockOpen(&server), OSA_SOCKET_ERROR);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("Unable to bind TCP connection to port " + std::to_string(server.localPort) +
                          " (Address already in use)\n"));
    EXPECT_EQ(server.error, EADDRINUSE);
    EXPECT_FALSE(server.isOpen);
}

TEST_F(osaSocketTest, traceLinesFollowTheSharedLevel) {
    traceLevel level{2};
    osaSetTraceLevel(&level);
    sockObject rx = udpReceiver(128);
    testing::internal::CaptureStdout();
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    osaSockClose(&rx);
    // Level 2 prints the T1 lines as well as the T2 line. The port shown is the 0 that was asked
    // for, not the one the kernel chose.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "T2: Packet Buffer Depth is 128/65536 bytes\n"
              "T1: Opening UDP receive socket on port 0\n"
              "T1: Closing receive UDP socket on port 0\n");
    // The level is changed through the shared variable, without another osaSetTraceLevel. The
    // library must read it anew for each line, so the same open and close now print nothing.
    level = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    osaSockClose(&rx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The library holds the address of a local variable, so it must let go of it before the test
    // returns.
    osaSetTraceLevel(nullptr);
}

TEST_F(osaSocketTest, staticArpEntryGoesThroughTheMachine) {
    recordingMachine machine;
    sockObject tx = transmitter(OSA_UDP_TRANSMIT, 9);
    tx.ipAddr[3] = 9;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(tx.destMac, mac, 6);
    ASSERT_EQ(osaSockOpen(&tx), OSA_OK);
    osaSockClose(&tx);
    // The entry is added by the open and deleted by the close, in that order, with nothing else
    // run in between.
    EXPECT_EQ(machine.commandLines(), (std::vector<std::string>{"arp -i eth0 -s 127.0.0.9 02:11:22:33:44:55",
                                                                 "arp -i eth0 -d 127.0.0.9"}));

    recordingMachine refusing;
    // The exit status of the command is taken as an error number, which is why EPERM shows up as
    // "Operation not permitted" in the message.
    refusing.setExitStatus("arp", EPERM);
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaSockOpen(&tx), OSA_SOCKET_ERROR);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("Unable to assign MAC address: Operation not permitted"));
    EXPECT_FALSE(tx.isOpen);
    // The one command is the failed attempt to add the entry. A second would be an attempt to
    // delete an entry that was never made.
    EXPECT_EQ(refusing.commandLines().size(), 1u) << "no entry was made, so none is removed";
}

TEST(osaNetUtils, rfc1071HeaderChecksumsToZero) {
    const uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The length counts 16-bit words, so 10 covers the 20 bytes. Over a header that already holds
    // its right checksum, the result is 0.
    EXPECT_EQ(ipHeaderChecksum(header, 10), 0);
    uint8_t blank[20];
    memcpy(blank, header, 20);
    // Bytes 10 and 11 are the checksum field. They must be zero while the sum is computed, or the
    // old value would be counted in.
    blank[10] = blank[11] = 0;
    const uint16_t sum = ipHeaderChecksum(blank, 10);
    uint8_t stored[2];
    // The result is compared as it lies in memory. It can therefore be copied into a header as it
    // is, without a byte swap, on either kind of host.
    memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0xb8);
    EXPECT_EQ(stored[1], 0x61);
}

TEST(osaNetUtils, hexDumpLinesAreExact) {
    uint8_t bytes[17];
    // The values run from 'A' to 'P' in the first row. The space put at index 1 and the 0x7f in
    // the second row both have to appear as dots.
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
    bytes[1] = 0x20;
    bytes[16] = 0x7f;
    const auto address = [](const void* p) {
        char text[16];
        snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
        return std::string(text);
    };
    testing::internal::CaptureStdout();
    osaHexDump(bytes, 17);
    osaHexDump(bytes, 0);
    // Unlike hexDumpStream, this dump pads its text column to 16 characters: one dot and 15 blanks
    // in the second row. With length 0 it prints a line of 48 and 16 blanks after the address.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              address(bytes) + ":  41 20 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 | A.CDEFGHIJKLMNOP\n" +
                  address(bytes + 16) + ":  7f" + std::string(45, ' ') + " | ." + std::string(15, ' ') + "\n" +
                  address(bytes) + ": " + std::string(48, ' ') + " | " + std::string(16, ' ') + "\n");
}

}  // namespace
