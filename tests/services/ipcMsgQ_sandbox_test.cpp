// The message queues and the master/client link between real processes over real System V
// queues, inside the sandbox's private IPC namespace. Each master and client is a process
// of its own (forked and driven by the test); the test itself only looks at the kernel's
// queues.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

#include "fakeClock.h"
#include "forkedPeer.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/ipcMsgQ_Mstr_Clnt.h"

namespace {

// Drives both ends of the message link by text commands and compares their text answers with what
// the queues should have delivered. The fixture makes two directories and starts peers in them;
// each peer builds its link, then answers one command at a time, with payloads passed as hex.
// Queue keys come from the directory and an id, so the test can find the same queues by itself and
// remove them afterwards. The start order matters: a master empties its queues when it is created,
// so a client's registration survives only if the master was there first.
std::string toHex(const uint8_t* data, size_t length) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
    }
    // An empty payload is written as "-" so that it still takes up a word in a command or an
    // answer.
    return out.empty() ? "-" : out;
}
// Goes by the size of the string, so zero bytes inside a payload are converted too.
std::string toHex(const std::string& text) {
    return toHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
// The reverse of toHex, "-" included. A single digit left over at the end is dropped.
std::string fromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The payload of a message of total length `length` sent with "sendsize".
std::string patternPayload(int length) {
    // The 16 header bytes are part of the total, so length 20 gives four bytes, 03 0a 11 18, and
    // 16 or less gives none. Neighbouring bytes differ, which makes a shifted payload show.
    std::string p;
    for (int i = 0; i < length - 16; ++i) p += static_cast<char>((i * 7 + 3) & 0xff);
    return p;
}

// Reads one number from /proc/sys/kernel; the result is 0 if the file cannot be opened.
int kernelLimit(const char* name) {
    std::ifstream in(std::string("/proc/sys/kernel/") + name);
    int value = 0;
    in >> value;
    return value;
}

// Error numbers of the syslog entries "Err #n in ...", and forgets them.
std::string takeErrorNumbers(recordingSyslog& sink, size_t& seen) {
    // The caller keeps the position in seen, so each call reports only the entries added since the
    // last one. Entries of another form are passed over but count as seen.
    std::string out = "errors:";
    const auto entries = sink.entries();
    for (; seen < entries.size(); ++seen) {
        int number = 0;
        if (sscanf(entries[seen].text.c_str(), "Err #%d", &number) == 1)
            out += " " + std::to_string(number);
    }
    return out;
}

// The defaults describe a client; startMaster changes the program, the role and the receive size.
struct peerOptions {
    std::string program = "qmCU.x";
    int master = 0;
    int receiveSize = 10000;
    int traceLevel = 1;
};

// One program's end of the link: a msgQ_IO built in the child, with its own error log
// (key directory from the program path) and its own simulated clock.
struct linkEnd {
    fakeClock clock{int64_t{1000} * 1000000};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level;
    // Declared after the sink, the log and the level, so it is destroyed before them: it is built
    // with pointers to the log and the level.
    std::unique_ptr<msgQ_IO> link;
    size_t seen = 0;
};

// Builds one end of the link and returns the function that answers its commands. The words of a
// command are taken with at(), so a missing one throws instead of reading past the end.
forkedPeer::handler linkPeer(const std::string& directory, const peerOptions& options) {
    // The returned function holds this pointer, which keeps the link, its log and its level alive
    // as long as commands can come.
    auto end = std::make_shared<linkEnd>();
    end->level = options.traceLevel;
    // Has to come before the link is built: the queue keys are taken from the directory of this
    // path, not from the "." passed below.
    errTrcSetName(&end->log, (directory + "/" + options.program).c_str());
    end->link = std::make_unique<msgQ_IO>(options.program.c_str(), ".", 'A', options.receiveSize,
                                          options.master, &end->level, &end->log);
    msgQ_IO* const link = end->link.get();
    return [end, link](const std::string& command) -> std::string {
        const auto w = words(command);
        const auto arg = [&](size_t i) { return std::stoi(w.at(i)); };
        if (w[0] == "pid") return std::to_string(getpid());
        if (w[0] == "ready") return std::to_string(link->linkReady());
        if (w[0] == "queues")
            return std::to_string(link->txQueue().queueId()) + " " +
                   std::to_string(link->rxQueue().queueId());
        if (w[0] == "recv") {
            // Received in a statement of its own, because the calls below describe the message
            // just taken and the parts of one expression have no fixed order.
            const int kind = link->cfgQueueGetMsg();
            return std::to_string(kind) + " " + std::to_string(link->rxQueue().value()) + " " +
                   std::to_string(link->ipcRxSender()) + " " +
                   std::to_string(link->ipcRxLength()) + " " +
                   toHex(link->ipcRxPayload(), static_cast<size_t>(link->ipcRxLength()));
        }
        if (w[0] == "send" || w[0] == "sendown" || w[0] == "sendsize") {
            // send kind value typeId hex | sendown kind value hex | sendsize kind typeId L
            const bool sized = w[0] == "sendsize";
            // The payload's place depends on the command: word 4 for send, which names a type
            // before it, word 3 for sendown. For sendsize word 3 is the total length, from which
            // the payload is made.
            const std::string payload =
                sized ? patternPayload(arg(3)) : fromHex(w.at(w[0] == "send" ? 4 : 3));
            // Sixteen header bytes, left zero here, then the payload. The four bytes at the end
            // are not part of the length passed on.
            std::vector<uint8_t> message(16 + payload.size() + 4, 0);
            std::copy(payload.begin(), payload.end(), message.begin() + 16);
            const int length = static_cast<int>(16 + payload.size());
            // This call names no type; the one below does.
            if (w[0] == "sendown")
                return std::to_string(link->ipcSendMsg(arg(1), arg(2), message.data(), length));
            // sendsize has no value word: it sends value 0 and has its type in word 2, where send
            // has its value.
            return std::to_string(link->ipcCopySendMsg(arg(1), sized ? 0 : arg(2), message.data(),
                                                       length, arg(sized ? 2 : 3)));
        }
        // This and copysend send a header without payload; only copysend names a type.
        if (w[0] == "sendconst") return std::to_string(link->ipcSendMsgConst(arg(1), arg(2)));
        if (w[0] == "copysend")
            return std::to_string(link->ipcCopySendMsg(arg(1), arg(2), arg(3)));
        // Clearing and looking both act on the queue this end sends on, so a master asks about
        // messages its clients have not read yet.
        if (w[0] == "clear") return std::to_string(link->txQueue().ClearQueue(arg(1)));
        if (w[0] == "register") return std::to_string(link->ipcRegister(w.at(1).c_str()));
        if (w[0] == "holds") return std::to_string(link->txQueue().holdsMessageFor(arg(1)));
        if (w[0] == "errors") return takeErrorNumbers(end->sink, end->seen);
        // A misspelt command comes back as text and fails the comparison in the test.
        return "unknown command " + command;
    };
}

// Owns the two directories, the peers and the names of their output files, and gives the tests
// short forms for starting peers and for writing down expected answers.
class ipcLink : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        // mkdtemp writes the chosen name into the array, so it must be writable and each directory
        // needs a fresh pattern.
        char pattern[] = "/mnt/ipcXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        char other[] = "/mnt/ipcXXXXXX";
        ASSERT_NE(mkdtemp(other), nullptr);
        otherDir = other;
    }
    void TearDown() override {
        // The peers go before the queues and the directory their output files lie in.
        peers.clear();
        // Nothing in the product removes a queue; the test does.
        for (const std::string& d : {dir, otherDir})
            for (int id : {0x41, 0xBE}) {
                // The lookup needs the directory, as ftok fails on a missing path, so the
                // directories are removed only after this loop. A queue that was never made gives
                // a negative id and is skipped.
                const int q = queueOf(d, id);
                if (q >= 0) msgctl(q, IPC_RMID, nullptr);
            }
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(otherDir);
    }

    // The key is that of ftok plus 99, added as unsigned so that a large key wraps instead of
    // overflowing a signed type.
    static key_t keyOf(const std::string& directory, int id) {
        return static_cast<key_t>(static_cast<uint32_t>(ftok(directory.c_str(), id)) + 99u);
    }
    // With flags of 0 msgget only looks for the queue and never creates one.
    static int queueOf(const std::string& directory, int id) {
        return msgget(keyOf(directory, id), 0);
    }

    forkedPeer& start(const peerOptions& options, const std::string& directory = "") {
        const std::string where = directory.empty() ? dir : directory;
        // The output goes under dir even for a peer whose program directory is otherDir; the
        // number of peers so far makes the name unique.
        const std::string output = dir + "/peer" + std::to_string(peers.size()) + ".out";
        // Directory and options are captured by value, since the caller's options may be a
        // temporary.
        peers.push_back(std::make_unique<forkedPeer>(
            [where, options] { return linkPeer(where, options); }, output));
        // Must stay in step with peers: outputOf uses the same index for both.
        outputs.push_back(output);
        return *peers.back();
    }
    forkedPeer& startMaster(int receiveSize = 10000) {
        peerOptions o;
        o.program = "qmMn.x";
        o.master = 1;
        o.receiveSize = receiveSize;
        return start(o);
    }
    forkedPeer& startClient(const std::string& program = "qmCU.x", int receiveSize = 10000) {
        peerOptions o;
        o.program = program;
        o.receiveSize = receiveSize;
        return start(o);
    }
    // Finds the peer by its address and reads its whole output file so far; an unknown peer gives
    // an empty text.
    std::string outputOf(const forkedPeer& peer) {
        for (size_t i = 0; i < peers.size(); ++i)
            if (peers[i].get() == &peer) {
                std::ifstream in(outputs[i]);
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
        return "";
    }
    static std::string recvFrom(forkedPeer& peer) { return peer.ask("recv"); }
    // Builds the answer to recv in the same order: kind, value, sender, payload length, payload in
    // hex.
    static std::string expected(int kind, int value, int sender, const std::string& payload) {
        return std::to_string(kind) + " " + std::to_string(value) + " " + std::to_string(sender) +
               " " + std::to_string(payload.size()) + " " + toHex(payload);
    }
    // The answer to recv when no message waits: all zero, and "-" for the empty payload.
    static constexpr const char* nothing = "0 0 0 0 -";

    std::string dir;
    std::string otherDir;
    // Held by pointer, so the references returned by start stay valid when the vector grows.
    std::vector<std::unique_ptr<forkedPeer>> peers;
    std::vector<std::string> outputs;
};

TEST_F(ipcLink, keysFollowTheProgramDirectoryAndTheId) {
    forkedPeer& master = startMaster();
    forkedPeer& client = startClient();
    forkedPeer& elsewhere = start(peerOptions{}, otherDir);
    // The peers are asked first, because the lookups below find only queues that already exist.
    ASSERT_EQ(master.ask("ready"), "1");
    ASSERT_EQ(client.ask("ready"), "1");
    ASSERT_EQ(elsewhere.ask("ready"), "1");

    const int onId = queueOf(dir, 0x41);
    const int onInverted = queueOf(dir, 0xBE);
    ASSERT_GE(onId, 0);
    ASSERT_GE(onInverted, 0);
    EXPECT_NE(onId, onInverted);
    // Master sends on the id's queue and receives on the inverted id's; a client the reverse.
    EXPECT_EQ(master.ask("queues"), std::to_string(onId) + " " + std::to_string(onInverted));
    EXPECT_EQ(client.ask("queues"), std::to_string(onInverted) + " " + std::to_string(onId));
    // A program in another directory meets other queues.
    EXPECT_EQ(elsewhere.ask("queues"),
              std::to_string(queueOf(otherDir, 0xBE)) + " " + std::to_string(queueOf(otherDir, 0x41)));
    // The same id in another directory is another queue.
    EXPECT_NE(queueOf(otherDir, 0x41), onId);
}

TEST_F(ipcLink, eachClientReceivesOnlyItsOwnMessagesOfEveryKind) {
    // Started first, so that both registrations arrive after it has emptied its queues.
    forkedPeer& master = startMaster();
    forkedPeer& first = startClient("qmCU.x");
    forkedPeer& second = startClient("panel");
    const int firstPid = first.pid();
    const int secondPid = second.pid();

    // Registration: kind 2, value 0, the client's pid as type, its name and zero.
    EXPECT_EQ(recvFrom(master), expected(2, 0, firstPid, std::string("qmCU.x") + '\0'));
    // The zero after the name is part of the payload, so "panel" arrives with length 6.
    EXPECT_EQ(recvFrom(master), expected(2, 0, secondPid, std::string("panel") + '\0'));
    EXPECT_EQ(recvFrom(master), nothing);

    // Interleaved, every kind to both, so a type word mixed up with the kind shows.
    for (int kind = 1; kind <= 27; ++kind)
        for (int pid : {firstPid, secondPid}) {
            // Kinds 5, 10, 15, 20 and 25 go without payload. The others name the receiver and the
            // kind, so a message that reaches the wrong client is recognised.
            const std::string payload = kind % 5 == 0 ? "" : "to " + std::to_string(pid) + " #" + std::to_string(kind);
            ASSERT_EQ(master.ask("send " + std::to_string(kind) + " " + std::to_string(kind * 3) +
                                 " " + std::to_string(pid) + " " + toHex(payload)),
                      "0");
        }
    // Reading starts only after all 54 messages are queued, so each client has to pick its 27 out
    // of the mix, still in the order they were sent.
    for (auto* client : {&first, &second}) {
        const int pid = client->pid();
        for (int kind = 1; kind <= 27; ++kind) {
            const std::string payload = kind % 5 == 0 ? "" : "to " + std::to_string(pid) + " #" + std::to_string(kind);
            EXPECT_EQ(recvFrom(*client), expected(kind, kind * 3, pid, payload)) << "kind " << kind;
        }
        EXPECT_EQ(recvFrom(*client), nothing);
    }

    // Clients send under their own id, whatever id they name.
    EXPECT_EQ(first.ask("sendown 21 0 " + toHex("Item,5")), "0");
    EXPECT_EQ(first.ask("sendconst 10 4"), "0");
    // Names the second client as the type. The message still reaches the master under the first
    // client's pid, the second client gets nothing, and the attempt is noted in the sender's
    // output.
    EXPECT_EQ(first.ask("copysend 11 9 " + std::to_string(secondPid)), "0");
    EXPECT_EQ(recvFrom(master), expected(21, 0, firstPid, "Item,5"));
    EXPECT_EQ(recvFrom(master), expected(10, 4, firstPid, ""));
    EXPECT_EQ(recvFrom(master), expected(11, 9, firstPid, ""));
    EXPECT_EQ(recvFrom(second), nothing);
    EXPECT_NE(outputOf(first).find("Attempt to send with 'qTYpeID' in client mode"),
              std::string::npos);
}

TEST_F(ipcLink, masterCannotRegister) {
    forkedPeer& master = startMaster();
    EXPECT_EQ(master.ask("register qmMn.x"), "0");
    // The list runs from the start of the peer, so it also shows that creating the master reported
    // no error.
    EXPECT_EQ(master.ask("errors"), "errors: 14002");
}

TEST_F(ipcLink, creationClearsLeftovers) {
    // Started before the master, so its registration is already waiting when the master is
    // created.
    forkedPeer& early = startClient("early");
    forkedPeer& master = startMaster();
    // The master drains whatever waited on its queues, the early registration too.
    EXPECT_EQ(recvFrom(master), nothing);

    // Lies in the master's sending queue while the next client starts and clears that same queue
    // for itself.
    EXPECT_EQ(master.ask("copysend 8 1 " + std::to_string(early.pid())), "0");
    forkedPeer& late = startClient("late");
    // A client clears only its own type: the early client's message stays.
    EXPECT_EQ(recvFrom(master), expected(2, 0, late.pid(), std::string("late") + '\0'));
    EXPECT_EQ(recvFrom(early), expected(8, 1, early.pid(), ""));
}

TEST_F(ipcLink, receiveSizeRules) {
    forkedPeer& master = startMaster(500);
    forkedPeer& client = startClient();
    const std::string pid = std::to_string(client.pid());
    // Takes the registration off the queue, so that the sized messages are the next ones read.
    ASSERT_EQ(recvFrom(master), expected(2, 0, client.pid(), std::string("qmCU.x") + '\0'));

    struct sizeCase {
        int length;         // total length sent, header included
        int payloadLength;  // as the master sees it
        bool truncatedReport;
    };
    const sizeCase cases[] = {
        {16, 0, false},     // header only
        {499, 483, false},
        {500, 484, true},   // exactly fills the buffer: taken whole, reported
        {1000, 484, true},  // cut to the buffer, reported, and the queue is not stuck
        {20, 4, false},
    };
    for (const sizeCase& c : cases) {
        SCOPED_TRACE(c.length);
        // patternPayload subtracts the header, so length 1000 sends 984 payload bytes, of which
        // the master sees the first 484.
        ASSERT_EQ(client.ask("sendown 23 7 " + toHex(patternPayload(c.length))), "0");
        EXPECT_EQ(recvFrom(master),
                  expected(23, 7, client.pid(), patternPayload(c.length).substr(0, c.payloadLength)));
        // Asked after each message, so a report belongs to this case alone.
        EXPECT_EQ(master.ask("errors"), c.truncatedReport ? "errors: 15005" : "errors:");
    }
    // The rest of a cut message is gone too and does not come back as another message.
    EXPECT_EQ(recvFrom(master), nothing);
}

TEST_F(ipcLink, fullQueueFailsAtOnceAndOversizedSendIsAnError) {
    forkedPeer& master = startMaster();
    // The receive size has to hold a message of msgmax bytes for the last payload to arrive whole.
    forkedPeer& client = startClient("qmCU.x", 20000);
    const std::string pid = std::to_string(client.pid());

    // The kernel counts a text of L bytes per message of total length L.
    const int fitting = kernelLimit("msgmnb") / 1000;
    for (int i = 0; i < fitting; ++i) ASSERT_EQ(master.ask("sendsize 8 " + pid + " 1000"), "0") << i;
    EXPECT_EQ(master.ask("sendsize 8 " + pid + " 1000"), "1");
    EXPECT_EQ(master.ask("errors"), "errors:") << "a full queue is no error report";
    EXPECT_EQ(outputOf(master).find("msgsnd(): EAGAIN"), std::string::npos)
        << "its caller tells of it; the output is a program's, which prints values there";
    // Taking one message frees 1000 bytes, just enough for the next send to succeed.
    EXPECT_EQ(recvFrom(client), expected(8, 0, client.pid(), patternPayload(1000)));
    EXPECT_EQ(master.ask("sendsize 8 " + pid + " 1000"), "0");
    // Empties the queue, so that the sends below are judged by their size and not by a lack of
    // room.
    EXPECT_EQ(master.ask("clear 0"), "0");

    const int msgmax = kernelLimit("msgmax");
    // One byte above the limit is an error and is reported; the limit itself, below, goes through.
    EXPECT_EQ(master.ask("sendsize 23 " + pid + " " + std::to_string(msgmax + 1)), "1");
    EXPECT_EQ(master.ask("errors"), "errors: 15004");
    EXPECT_EQ(master.ask("sendsize 23 " + pid + " " + std::to_string(msgmax)), "0");
    EXPECT_EQ(recvFrom(client), expected(23, 0, client.pid(), patternPayload(msgmax)));
}

// Whether a message waits for a client is seen without taking it or moving it: the client
// reads its messages whole and in the order they were sent.
TEST_F(ipcLink, aPendingMessageIsSeenWhereItLies) {
    forkedPeer& master = startMaster();
    forkedPeer& slow = startClient("slow");
    forkedPeer& other = startClient("other");
    const std::string slowPid = std::to_string(slow.pid());
    EXPECT_EQ(master.ask("holds " + slowPid), "0") << "nothing pending";

    ASSERT_EQ(master.ask("send 23 1 " + slowPid + " " + toHex("first")), "0");
    ASSERT_EQ(master.ask("send 23 2 " + slowPid + " " + toHex("second")), "0");
    // A message for another client in the same queue, which must not count as one for slow.
    ASSERT_EQ(master.ask("copysend 8 3 " + std::to_string(other.pid())), "0");
    // Asked three times, since a look that took the message would answer 0 the next time.
    for (int look = 0; look < 3; ++look) EXPECT_EQ(master.ask("holds " + slowPid), "1");
    EXPECT_EQ(recvFrom(slow), expected(23, 1, slow.pid(), "first"));
    EXPECT_EQ(master.ask("holds " + slowPid), "1");
    EXPECT_EQ(recvFrom(slow), expected(23, 2, slow.pid(), "second"));
    // The message for the other client still waits here, yet the answer is 0.
    EXPECT_EQ(master.ask("holds " + slowPid), "0");
    EXPECT_EQ(recvFrom(other), expected(8, 3, other.pid(), ""));
}

TEST_F(ipcLink, clearQueueByType) {
    forkedPeer& master = startMaster();
    forkedPeer& first = startClient("first");
    forkedPeer& second = startClient("second");
    for (auto* client : {&first, &second})
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(master.ask("copysend 8 " + std::to_string(i) + " " + std::to_string(client->pid())), "0");

    EXPECT_EQ(master.ask("clear " + std::to_string(first.pid())), "0");
    EXPECT_EQ(recvFrom(first), nothing);
    // Takes value 0 and leaves value 1 behind, so that the clear of type 0 has something to
    // remove.
    EXPECT_EQ(recvFrom(second), expected(8, 0, second.pid(), ""));

    EXPECT_EQ(master.ask("clear 0"), "0");
    EXPECT_EQ(recvFrom(second), nothing);
}

// Key rules of single queues, in this process (one queue each, no peer involved).
TEST(ipcQueueKeys, idAndDirectoryRules) {
    QM_REQUIRE_SANDBOX();
    char pattern[] = "/mnt/keysXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The same key rule as the fixture's keyOf, which a plain TEST cannot reach.
    const auto queueFor = [](const char* path, int id) {
        return msgget(static_cast<key_t>(static_cast<uint32_t>(ftok(path, id)) + 99u), 0);
    };

    {
        ipcMsgQTx zero(false, "t", dir.c_str(), 0, 0, nullptr, nullptr);
        ASSERT_TRUE(zero.ipcQueueOk());
        EXPECT_EQ(zero.queueId(), queueFor(dir.c_str(), 1)) << "id 0 is id 1";
        ipcMsgQTx inverted(true, "t", dir.c_str(), 'A', 0, nullptr, nullptr);
        // 0xBE is 0x41, the code of 'A', with every bit turned over.
        EXPECT_EQ(inverted.queueId(), queueFor(dir.c_str(), 0xBE));
        EXPECT_EQ(inverted.queueName(), "t - Tx");
    }
    {
        // The log's directory wins over the argument; an empty one (a program in "/")
        // keys on "/", so both directions stay apart.
        recordingSyslog sink;
        ErrTrcLog log(&sink);
        ASSERT_EQ(errTrcSetName(&log, "/qmMn.x"), 0);
        ASSERT_STREQ(log.programDirectory, "");
        ipcMsgQTx tx(false, "qmMn.x", dir.c_str(), 'A', 0, nullptr, &log);
        ipcMsgQRx rx(true, "qmMn.x", dir.c_str(), 'A', 0, 10000, nullptr, &log);
        ASSERT_TRUE(tx.ipcQueueOk() && rx.ipcQueueOk());
        EXPECT_EQ(tx.queueId(), queueFor("/", 'A'));
        EXPECT_EQ(rx.queueId(), queueFor("/", 0xBE));
        EXPECT_NE(tx.queueId(), rx.queueId());
        EXPECT_TRUE(sink.entries().empty());
        // Removed here, because the end of the test only removes the queues keyed on dir.
        msgctl(tx.queueId(), IPC_RMID, nullptr);
        msgctl(rx.queueId(), IPC_RMID, nullptr);
    }
    {
        // A directory that does not exist: no key, error 15001, and every use refused.
        recordingSyslog sink;
        ErrTrcLog log(&sink);
        // The missing directory is part of the log's path. The "." passed to the queue does exist,
        // so the failure shows which of the two is used.
        ASSERT_EQ(errTrcSetName(&log, (dir + "/missing/qmMn.x").c_str()), 0);
        ipcMsgQRx rx(false, "qmMn.x", ".", 'A', 0, 10000, nullptr, &log);
        EXPECT_FALSE(rx.ipcQueueOk());
        EXPECT_EQ(rx.msgQGetMsg(0), 0);
        uint8_t message[20] = {};
        EXPECT_EQ(rx.msgSend(8, 0, message, 20, 1), 1);
        // A refused clear returns 0, the same as a successful one; only the log tells them apart.
        EXPECT_EQ(rx.ClearQueue(0), 0);
        std::vector<std::string> numbers;
        // Ten characters are just "Err #" and the five digits, so the wording after them is left
        // open.
        for (const auto& e : sink.entries()) numbers.push_back(e.text.substr(0, 10));
        EXPECT_EQ(numbers, (std::vector<std::string>{"Err #15001", "Err #15003", "Err #15003",
                                                     "Err #15002"}));
    }
    // The queues go before the directory, since their keys can only be worked out while it exists.
    msgctl(queueFor(dir.c_str(), 1), IPC_RMID, nullptr);
    msgctl(queueFor(dir.c_str(), 0xBE), IPC_RMID, nullptr);
    rmdir(dir.c_str());
}

}  // namespace
