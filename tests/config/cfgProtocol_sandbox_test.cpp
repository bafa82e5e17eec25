// The configuration master/client protocol between real processes over real System V
// queues, inside the sandbox's private IPC namespace, with a fresh directory as the key
// path. The master and the clients are processes of their own (forked and driven by the
// test), each on time the test owns: a wait ends by its event, or when the test moves the
// peer's time past it, never by how long the machine took. Where a test needs a peer that
// speaks the protocol badly, the test itself puts raw messages on the queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "cfgMasterProcess.h"
#include "config/cfgConfirmedChange.h"
#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "exporterRig.h"
#include "services/clock.h"
#include "forkedPeer.h"
#include "recorders.h"
#include "sandbox.h"
#include "workingDir.h"

namespace {

std::string toHex(const std::string& text) {
    std::string out;
    char byte[3];
    for (const unsigned char c : text) {
        snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out.empty() ? "-" : out;
}
std::string fromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}
std::string word(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The time of one peer, in memory the test shares with it: it stands still but for what the
// test adds, whatever time a loaded machine spends between the test's steps, and the test
// can move it while the peer is busy (inside a wait). Made instant, the peer's own sleeps
// move it instead of sleeping, so that a wait that ends only by its time-out takes no time.
struct peerTime {
    std::atomic<int64_t> offsetUs{0};
    std::atomic<bool> instant{false};
};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "shared between processes");

class ownedClock final : public clockSource {
public:
    explicit ownedClock(peerTime& time) : time_(time) { setClockSource(this); }
    ~ownedClock() override { setClockSource(nullptr); }
    ownedClock(const ownedClock&) = delete;
    ownedClock& operator=(const ownedClock&) = delete;
    timespec monotonic() const override { return timespecOfUs(startUs + time_.offsetUs.load()); }
    timeval wall() const override {
        timeval now{};
        gettimeofday(&now, nullptr);
        return now;
    }
    void sleepUs(int64_t microseconds) const override {
        if (time_.instant) {
            time_.offsetUs += microseconds;
            return;
        }
        timespec want = timespecOfUs(microseconds);
        while (nanosleep(&want, &want) != 0) {
        }
    }
    double seconds() const {
        const timespec t = monotonic();
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

private:
    static constexpr int64_t startUs = 1000000000;
    peerTime& time_;
};

key_t keyOf(const std::string& directory, int id) {
    return static_cast<key_t>(static_cast<uint32_t>(ftok(directory.c_str(), id)) + 99u);
}
int queueOf(const std::string& directory, int id) { return msgget(keyOf(directory, id), IPC_CREAT | 0660); }
// The master sends on the id's queue ('A') and receives on the inverted id's.
int masterTx(const std::string& directory) { return queueOf(directory, 'A'); }
int masterRx(const std::string& directory) { return queueOf(directory, 0xBE); }

int waitingMessages(int queue) {
    msqid_ds ds{};
    msgctl(queue, IPC_STAT, &ds);
    return static_cast<int>(ds.msg_qnum);
}

enum class peerKind {
    master,     // the exporter's configuration as master "qmMn.x", working in the directory
    client,     // the exporter's configuration as client "qmCU.x"
    oddClient,  // a client whose one item (id 14) is not named as the master's
};

// One program's configuration, built in the child.
struct cfgPeer {
    explicit cfgPeer(peerTime& time) : clock(time) {}
    ownedClock clock;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    processLogScope logScope{log};  // the once-an-episode reports go here too
    traceLevel level{0};
    std::unique_ptr<generic_cfg> cfg;
    size_t errorsSeen = 0;
    size_t logsSeen = 0;
    double took = 0;  // seconds of the last activate or subscribe
};

// A peer sends at once; on a loaded machine within this, for sure.
constexpr unsigned messageDeadlineSeconds = 30;

std::string joined(const std::vector<int>& values) {
    std::string out;
    for (const int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

forkedPeer::handler configPeer(const std::string& directory, peerKind kind, peerTime& time) {
    auto peer = std::make_shared<cfgPeer>(time);
    const bool master = kind == peerKind::master;
    errTrcSetName(&peer->log, (directory + (master ? "/qmMn.x" : "/qmCU.x")).c_str());
    setCfgLinkOpener(openCfgQueueLink);
    if (master) {
        if (chdir(directory.c_str()) != 0) return [](const std::string&) { return std::string("no directory"); };
        auto cfg = std::make_unique<videvi_config>();
        cfg->activateItemsAll(&peer->level, &peer->log, generic_cfg::masterMode, "qmMn.x", nullptr, -1);
        peer->cfg = std::move(cfg);
    } else if (kind == peerKind::client) {
        peer->cfg = std::make_unique<videvi_config>();
    } else {
        peer->cfg = std::make_unique<generic_cfg>();
    }
    const int rxQueue = master ? masterRx(directory) : -1;

    return [peer, rxQueue](const std::string& command) -> std::string {
        const auto w = words(command);
        const auto arg = [&](size_t i) { return std::stoi(w.at(i)); };
        generic_cfg* cfg = peer->cfg.get();
        auto* exporter = dynamic_cast<videvi_config*>(cfg);
        auto* link = cfg ? dynamic_cast<cfgQueueLink*>(cfg->link()) : nullptr;
        if (!cfg) return "ended";
        const double start = peer->clock.seconds();
        if (w[0] == "activate") {
            int result = 0;
            if (exporter) {
                result = exporter->activateItemsAll(&peer->level, &peer->log, generic_cfg::clientMode, "qmCU.x",
                                                    nullptr, -1);
            } else {
                result = cfg->setupCfg({"qmCU.x", ".", 'A', 10000}, generic_cfg::clientMode, &peer->level,
                                       &peer->log);
                const int file = cfg->addCfgFile(nullptr, "Not saved data", 2, -1);
                cfg->addFloatItem(file, 14, 1, 255, 0.0f, -30.0f, 0.0f, "Wrong_Name", nullptr, nullptr, nullptr,
                                  nullptr);
            }
            peer->took = peer->clock.seconds() - start;
            return std::to_string(result);
        }
        if (w[0] == "items" && exporter) {
            exporter->addAllConfigItems();
            return "ok";
        }
        if (w[0] == "subscribe") {
            const int result = cfg->subscribeListSend();
            peer->took = peer->clock.seconds() - start;
            return std::to_string(result);
        }
        if (w[0] == "trace") {
            peer->level.store(arg(1));
            return std::string("ok");
        }
        if (w[0] == "took") return std::to_string(static_cast<int>(peer->took * 1000));
        const auto awaitMessage = [&] {
            for (int64_t waited = 0; waitingMessages(rxQueue) == 0; waited += 200) {
                if (waited > int64_t{messageDeadlineSeconds} * 1000000) return false;
                peer->clock.sleepUs(200);
            }
            return true;
        };
        if (w[0] == "serve") {
            // Handles the next n messages as they come, with no idle call between them.
            std::vector<int> kinds;
            for (int n = 0; n < arg(1); ++n) {
                if (!awaitMessage()) return joined(kinds) + " timeout";
                kinds.push_back(cfg->serviceCfg(0, 0.0f));
            }
            return joined(kinds);
        }
        if (w[0] == "exportThenServe") {
            // The next message met just after an idle pass that exported what was due.
            if (!awaitMessage()) return std::string("timeout");
            link->exportUpdates();
            return std::to_string(cfg->serviceCfg(0, 0.0f));
        }
        if (w[0] == "service") {
            std::vector<int> kinds;
            for (int n = 0; n < arg(1); ++n) kinds.push_back(cfg->serviceCfg(0, 0.0f));
            return joined(kinds);
        }
        if (w[0] == "get") {
            char text[512];
            return cfg->getItemText(arg(1), text, sizeof text) == 0 ? std::string(text) : "none";
        }
        if (w[0] == "count") return std::to_string(cfg->getItem(arg(1))->itmChangeCount());
        if (w[0] == "dump") {
            std::string out;
            char text[512];
            for (int32_t id = 0; id < 320; ++id)
                if (cfg->getItemText(id, text, sizeof text) == 0) out += std::to_string(id) + "=" + text + ";";
            return toHex(out);
        }
        if (w[0] == "fill") {
            // Every text at its longest, and a few other values away from their defaults.
            for (int32_t id = 0; id < 320; ++id)
                if (data_itm_Base* item = cfg->getItem(id); item && item->itmDataType() == cfgType::stringItem)
                    cfg->changeValue(id, std::string(static_cast<size_t>(item->itmMaxLimit()), 'Q').c_str());
            cfg->changeValue(14, "-7");
            cfg->changeValue(16, "120");
            cfg->changeValue(42, "10.1.2.3");
            return "ok";
        }
        if (w[0] == "set") return std::to_string(cfg->changeValue(arg(1), w.at(2).c_str()));
        if (w[0] == "sublist") {
            // The subscription list of every item, as a client sends it.
            std::string list;
            for (int32_t id = 0; id < 320; ++id)
                if (const data_itm_Base* item = cfg->getItem(id)) list += std::to_string(id) + "," + item->itmName() + "\n";
            return toHex(list + '\0');
        }
        if (w[0] == "confirm") {
            switch (changeConfirmed(*cfg, arg(1), w.at(2).c_str())) {
                case cfgChangeOutcome::confirmed: return std::string("confirmed");
                case cfgChangeOutcome::unanswered: return std::string("unanswered");
                default: return std::string("not sent");
            }
        }
        if (w[0] == "request")
            return std::to_string(cfg->sendChangeRequest(w.at(1).c_str(), w.at(3).c_str(), arg(2) != 0));
        if (w[0] == "ids") return std::to_string(cfg->sendRequest(fromHex(w.at(1)).c_str()));
        if (w[0] == "files") return std::to_string(cfg->writeAllFiles());
        if (w[0] == "binout") {
            std::string list = fromHex(w.at(1));
            return std::to_string(link->binOutList(-1, list.data(), static_cast<int>(list.size()), nullptr));
        }
        if (w[0] == "blob") {
            const std::string text = fromHex(w.at(1));
            return std::to_string(cfg->sendConfigBlob(text.c_str(), static_cast<int>(text.size())));
        }
        if (w[0] == "logtext") return std::to_string(cfg->cfgLogText(arg(1), w.at(2).c_str(), nullptr));
        if (w[0] == "registered") return std::to_string(cfg->link() && cfg->link()->registered());
        if (w[0] == "refusal") return cfg->link() ? cfg->link()->refusal() : std::string("no link");
        if (w[0] == "rxcount") return std::to_string(cfg->cfgRxCount());
        if (w[0] == "clients") {
            std::string out = "clients:";
            for (const auto& [id, name] : link->clientTable().registered())
                out += " " + std::to_string(id) + "=" + name;
            return out;
        }
        if (w[0] == "subs") {
            std::string out = "subscribers:";
            for (const int32_t id : cfg->getItem(arg(1))->itmSubscribers()) out += " " + std::to_string(id);
            return out;
        }
        if (w[0] == "errors") {
            std::string out = "errors:";
            const auto entries = peer->sink.entries();
            for (; peer->errorsSeen < entries.size(); ++peer->errorsSeen) {
                int number = 0;
                if (sscanf(entries[peer->errorsSeen].text.c_str(), "Err #%d", &number) == 1)
                    out += " " + std::to_string(number);
            }
            return out;
        }
        if (w[0] == "lasterror") {
            const auto entries = peer->sink.entries();
            return entries.empty() ? "" : entries.back().text;
        }
        if (w[0] == "logs") {
            std::string out = "logs:";
            const auto entries = peer->sink.entries();
            for (; peer->logsSeen < entries.size(); ++peer->logsSeen)
                if (entries[peer->logsSeen].text.compare(0, 5, "Err #") != 0)
                    out += " " + std::to_string(entries[peer->logsSeen].priority) + ":" +
                           toHex(entries[peer->logsSeen].text);
            return out;
        }
        if (w[0] == "quit") {
            peer->cfg.reset();
            return "ok";
        }
        return "unknown command " + command;
    };
}

// A process of no use but its process id: a client that registers through the test's raw
// messages and can then be killed.
class idleProcess {
public:
    idleProcess() : pid_(fork()) {
        if (pid_ == 0) {
            for (;;) pause();
        }
    }
    ~idleProcess() { end(); }
    idleProcess(const idleProcess&) = delete;
    idleProcess& operator=(const idleProcess&) = delete;
    long pid() const { return pid_; }
    // Killed and reaped: its process id names no process any more.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// Whether a message of the type waits on the queue, left where it is.
bool holdsMessageFor(int queue, long type) {
    long probe = 0;
    return msgrcv(queue, &probe, 0, type, IPC_NOWAIT) < 0 && errno == E2BIG;
}

// A message as the kernel holds it: the type, then kind, value, send time, the payload
// and the 4 bytes behind it, which a careless sender may fill with anything.
struct rawMessage {
    long type;
    char text[9000];
};

void noAlarm(int) {}

class cfgProtocol : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/cfgXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        struct sigaction quiet {};
        quiet.sa_handler = noAlarm;  // no SA_RESTART: a blocked receive returns
        sigaction(SIGALRM, &quiet, nullptr);
    }
    void TearDown() override {
        peers.clear();
        for (peerTime* time : times) munmap(time, sizeof *time);
        // Nothing in the product removes a queue; the test does.
        for (const int id : {0x41, 0xBE}) msgctl(queueOf(dir, id), IPC_RMID, nullptr);
        std::filesystem::remove_all(dir);
    }

    forkedPeer& start(peerKind kind) {
        const std::string where = dir;
        const std::string output = dir + "/peer" + std::to_string(peers.size()) + ".out";
        void* page = mmap(nullptr, sizeof(peerTime), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) throw std::runtime_error("no memory to share a peer's time");
        peerTime* time = new (page) peerTime;
        times.push_back(time);
        peers.push_back(
            std::make_unique<forkedPeer>([where, kind, time] { return configPeer(where, kind, *time); }, output));
        return *peers.back();
    }
    // The peer's time moves on by that many seconds, whatever the peer is doing.
    void advance(const forkedPeer& peer, int seconds) { timeOf(peer).offsetUs += int64_t{seconds} * 1000000; }
    // The peer's sleeps move its time instead of passing.
    void makeInstant(const forkedPeer& peer) { timeOf(peer).instant = true; }
    peerTime& timeOf(const forkedPeer& peer) {
        for (size_t i = 0; i < peers.size(); ++i)
            if (peers[i].get() == &peer) return *times[i];
        throw std::logic_error("not a peer of the test");
    }
    forkedPeer& startMaster() { return start(peerKind::master); }

    void activate(forkedPeer& master, forkedPeer& client) {
        ASSERT_TRUE(master.post("serve 1"));
        EXPECT_EQ(client.ask("activate"), "0");
        EXPECT_EQ(master.awaitReply(), "2");
    }
    void subscribe(forkedPeer& master, forkedPeer& client) {
        client.ask("items");
        ASSERT_TRUE(master.post("serve 1"));
        EXPECT_EQ(client.ask("subscribe"), "0");
        EXPECT_EQ(master.awaitReply(), "20");
    }
    forkedPeer& startLinkedClient(forkedPeer& master) {
        forkedPeer& client = start(peerKind::client);
        activate(master, client);
        subscribe(master, client);
        return client;
    }

    // Puts a message on a queue as a process of the type would; spare: the 4 bytes
    // behind the payload.
    static int rawSend(int queue, long type, int32_t kind, const std::string& payload,
                       const std::string& spare = std::string(4, '\0')) {
        rawMessage m{};
        m.type = type;
        const std::string text = word(kind) + word(0) + word(0) + payload + spare;
        memcpy(m.text, text.data(), text.size());
        return msgsnd(queue, &m, 12 + payload.size() + 4, IPC_NOWAIT);
    }
    // Fills the queue with messages of the type until a send would block: less room is left
    // than a message of a header alone takes. Returns the number sent.
    static int fillToTheBrim(int queue, long type) {
        int sent = 0;
        for (const size_t payload : {size_t{8192 - 16}, size_t{1000}, size_t{0}})
            while (rawSend(queue, type, 8, std::string(payload, 'f')) == 0) ++sent;
        return sent;
    }
    // The kind and payload of the next message of the type, "none" when there is none
    // (within seconds when given).
    static std::string rawReceive(int queue, long type, unsigned seconds = 0) {
        rawMessage m{};
        if (seconds) alarm(seconds);
        const ssize_t n = msgrcv(queue, &m, sizeof m.text, type, seconds ? 0 : IPC_NOWAIT);
        if (seconds) alarm(0);
        if (n < 16) return "none";
        int32_t kind = 0;
        memcpy(&kind, m.text, 4);
        return std::to_string(kind) + " " + toHex(std::string(m.text + 12, static_cast<size_t>(n - 16)));
    }
    // To the master, as the raw client rawType.
    int toMaster(int32_t kind, const std::string& payload = "") {
        return rawSend(masterRx(dir), rawType, kind, payload);
    }
    std::string fromMaster() { return rawReceive(masterTx(dir), rawType); }

    // The test's own process: a client the master finds alive, and one that reads only
    // what the test takes.
    const long rawType = getpid();
    std::string dir;
    std::vector<std::unique_ptr<forkedPeer>> peers;
    std::vector<peerTime*> times;  // of each peer, shared with it
};

std::string subscribed(const std::vector<const forkedPeer*>& clients) {
    std::vector<int> pids;
    for (const forkedPeer* c : clients) pids.push_back(c->pid());
    std::sort(pids.begin(), pids.end());
    std::string out = "subscribers:";
    for (const int pid : pids) out += " " + std::to_string(pid);
    return out;
}

TEST_F(cfgProtocol, clientsRegisterSubscribeAndReceiveEveryValue) {
    forkedPeer& master = startMaster();
    ASSERT_EQ(master.ask("fill"), "ok");
    forkedPeer& first = startLinkedClient(master);
    forkedPeer& second = startLinkedClient(master);

    const std::string values = master.ask("dump");
    EXPECT_EQ(first.ask("dump"), values);
    EXPECT_EQ(second.ask("dump"), values);
    EXPECT_NE(fromHex(values).find("14=-7.000000;"), std::string::npos);
    for (forkedPeer* client : {&first, &second}) {
        EXPECT_EQ(client->ask("registered"), "1");
        EXPECT_EQ(client->ask("rxcount"), "2") << "the grant and the values";
        EXPECT_EQ(client->ask("errors"), "errors:");
    }
    const std::string a = std::to_string(std::min(first.pid(), second.pid()));
    const std::string b = std::to_string(std::max(first.pid(), second.pid()));
    EXPECT_EQ(master.ask("clients"), "clients: " + a + "=qmCU.x " + b + "=qmCU.x");
    EXPECT_EQ(master.ask("subs 135"), subscribed({&first, &second}));
    EXPECT_EQ(master.ask("errors"), "errors:");
}

TEST_F(cfgProtocol, aChangeReachesTheMasterAtOnceAndEverySubscriberOnTheFourthIdlePass) {
    forkedPeer& master = startMaster();
    forkedPeer& first = startLinkedClient(master);
    forkedPeer& second = startLinkedClient(master);

    ASSERT_EQ(first.ask("set 14 -30"), "0");
    EXPECT_EQ(first.ask("get 14"), "0.000000") << "the client's value waits for the master's";
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("get 14"), "-30.000000") << "applied at once";
    EXPECT_EQ(master.ask("service 3"), "0 0 0");
    EXPECT_EQ(first.ask("service 1"), "0") << "no export before the fourth idle pass";
    EXPECT_EQ(master.ask("service 1"), "0");
    for (forkedPeer* client : {&first, &second}) {
        EXPECT_EQ(client->ask("service 2"), "23 0") << "the requesting client too";
        EXPECT_EQ(client->ask("get 14"), "-30.000000");
    }

    // Two changes before the export: one record, the latest value.
    const std::string before = second.ask("count 14");
    ASSERT_EQ(first.ask("set 14 -10"), "0");
    ASSERT_EQ(first.ask("set 14 -12"), "0");
    EXPECT_EQ(master.ask("serve 2"), "21 21");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(second.ask("service 2"), "23 0");
    EXPECT_EQ(second.ask("get 14"), "-12.000000");
    EXPECT_EQ(second.ask("count 14"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(first.ask("service 1"), "23");

    // The same value again changes nothing and exports nothing.
    ASSERT_EQ(first.ask("request Monitor_Vol 0 -12"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("service 5"), "0 0 0 0 0");
    EXPECT_EQ(first.ask("service 1"), "0");
    EXPECT_EQ(second.ask("service 1"), "0");

    // A value with a comma needs its quotes.
    ASSERT_EQ(first.ask("request SIS_CsUnvNme 1 a,b"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("get 137"), "a,b");
    ASSERT_EQ(first.ask("request SIS_CsUnvNme 0 c,d"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("get 137"), "a,b");
    EXPECT_EQ(master.ask("errors"), "errors: 13010");
}

TEST_F(cfgProtocol, aClientThatLeavesAnUpdateUnreadTenSecondsIsDropped) {
    forkedPeer& master = startMaster();
    forkedPeer& reader = startLinkedClient(master);
    forkedPeer& sleeper = startLinkedClient(master);
    const int tx = masterTx(dir);

    ASSERT_EQ(reader.ask("set 14 -5"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(reader.ask("service 1"), "23");
    // The sleeper leaves its update unread: it gets no second one.
    ASSERT_EQ(reader.ask("set 14 -6"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(reader.ask("service 1"), "23");
    EXPECT_EQ(waitingMessages(tx), 1);

    advance(master, 9);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(waitingMessages(tx), 1) << "9 s: still waiting, still subscribed";
    EXPECT_EQ(master.ask("subs 14"), subscribed({&reader, &sleeper}));

    // At the first check past 10 s it is forgotten: what waited for it is gone but the note
    // that tells it so; a message for another process that came later stays.
    advance(master, 2);
    ASSERT_EQ(toMaster(IPC_PING_REQUEST), 0);
    EXPECT_EQ(master.ask("serve 1"), "10");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(master.ask("subs 14"), subscribed({&reader}));
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(reader.pid()) + "=qmCU.x");
    EXPECT_EQ(fromMaster(), "11 -");
    EXPECT_EQ(waitingMessages(tx), 1);
    EXPECT_EQ(rawReceive(tx, sleeper.pid()), "7 -") << "only the note";

    ASSERT_EQ(reader.ask("set 14 -7"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(reader.ask("service 1"), "23");
    EXPECT_EQ(waitingMessages(tx), 0) << "nothing for a client forgotten";
}

// An update that the full queue does not take is sent on a later pass, not lost.
TEST_F(cfgProtocol, anUpdateTheQueueRefusedIsSentLater) {
    forkedPeer& master = startMaster();
    forkedPeer& client = startLinkedClient(master);
    const int tx = masterTx(dir);
    // Two messages of 8192 bytes fill the 16384 bytes of the queue.
    const std::string filler(8192 - 16, 'f');
    ASSERT_EQ(rawSend(tx, 999999, 8, filler), 0);
    ASSERT_EQ(rawSend(tx, 999999, 8, filler), 0);

    ASSERT_EQ(client.ask("set 14 -9"), "0");
    EXPECT_EQ(master.ask("serve 1"), "21");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(client.ask("service 1"), "0");
    EXPECT_EQ(rawReceive(tx, 999999).substr(0, 2), "8 ");
    EXPECT_EQ(rawReceive(tx, 999999).substr(0, 2), "8 ");

    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(client.ask("service 1"), "23");
    EXPECT_EQ(client.ask("get 14"), "-9.000000");
}

TEST_F(cfgProtocol, goodbyeAndShutdown) {
    forkedPeer& master = startMaster();
    forkedPeer& leaving = startLinkedClient(master);
    forkedPeer& staying = startLinkedClient(master);

    EXPECT_EQ(leaving.ask("quit"), "ok");
    EXPECT_EQ(master.ask("serve 1"), "4");
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(staying.pid()) + "=qmCU.x");
    EXPECT_EQ(master.ask("subs 14"), subscribed({&staying}));

    // A client's shutdown notice removes only its record.
    ASSERT_EQ(toMaster(IPC_REGISTRATION_REQUEST, std::string("raw") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_CONFIG_LIST, std::string("14,Monitor_Vol\n") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_REGISTRATION_SHUTDOWN), 0);
    EXPECT_EQ(master.ask("serve 3"), "2 20 5");
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(staying.pid()) + "=qmCU.x");
    EXPECT_NE(master.ask("subs 14").find(std::to_string(rawType)), std::string::npos);

    // The master's end: every registered client hears of it and leaves without a goodbye.
    EXPECT_EQ(master.ask("quit"), "ok");
    EXPECT_EQ(staying.ask("service 1"), "5");
    EXPECT_EQ(staying.ask("registered"), "0");
    EXPECT_EQ(staying.ask("quit"), "ok");
    EXPECT_EQ(waitingMessages(masterRx(dir)), 0);
    EXPECT_EQ(fromMaster(), "3 -") << "the raw client's grant";
    EXPECT_EQ(fromMaster(), "23 " + toHex(std::string("\x0e\0\0\0\x02\0\0\0\0\0\0\0", 12))) << "Monitor_Vol 0";
    EXPECT_EQ(fromMaster(), "none") << "its record was removed: no shutdown notice";
}

TEST_F(cfgProtocol, clientRequestsDataFilesTextsAndLogTexts) {
    forkedPeer& master = startMaster();
    forkedPeer& client = start(peerKind::client);
    // Made before the link is open: kept, and sent ahead of the next one.
    EXPECT_EQ(client.ask("logtext 4 early"), "0");
    activate(master, client);
    subscribe(master, client);
    EXPECT_EQ(client.ask("logtext 5 later"), "0");
    EXPECT_EQ(master.ask("serve 2"), "13 13");
    EXPECT_EQ(master.ask("logs"), "logs: 12:" + toHex("early") + " 13:" + toHex("later"));

    // Binary data requests: listed ids, then every subscribed one.
    EXPECT_EQ(master.ask("set 14 -3"), "6");
    EXPECT_EQ(master.ask("set 16 60"), "6");
    EXPECT_EQ(client.ask("ids " + toHex("14, 999")), "0");
    EXPECT_EQ(master.ask("serve 1"), "22");
    EXPECT_EQ(client.ask("service 2"), "23 0");
    EXPECT_EQ(client.ask("get 14"), "-3.000000");
    EXPECT_EQ(client.ask("get 16"), "-300");
    EXPECT_EQ(client.ask("ids -"), "0");
    EXPECT_EQ(master.ask("serve 1"), "22");
    EXPECT_EQ(client.ask("service 1"), "23");
    EXPECT_EQ(client.ask("get 16"), "60");

    // Ids the raw client did not subscribe to get no answer; an empty list all it did.
    ASSERT_EQ(toMaster(IPC_CONFIG_LIST, std::string("14,Monitor_Vol\n") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_BINARY_DATA_REQ, "16,3"), 0);
    ASSERT_EQ(toMaster(IPC_BINARY_DATA_REQ, ""), 0);
    EXPECT_EQ(master.ask("serve 3"), "20 22 22");
    const std::string monitorVol = "23 " + toHex(std::string("\x0e\0\0\0\x02\0\0\0", 8) + std::string("\0\0\x40\xc0", 4));
    EXPECT_EQ(fromMaster(), monitorVol);
    EXPECT_EQ(fromMaster(), monitorVol);
    EXPECT_EQ(fromMaster(), "none");

    // The text files: all of them, then one by its index.
    EXPECT_EQ(client.ask("files"), "0");
    EXPECT_EQ(master.ask("serve 1"), "26");
    EXPECT_TRUE(std::filesystem::exists(dir + "/qmPrimeConfig.cfg"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/qmSecondaryConfig.cfg"));
    std::filesystem::remove(dir + "/qmPrimeConfig.cfg");
    std::filesystem::remove(dir + "/qmSecondaryConfig.cfg");
    ASSERT_EQ(toMaster(IPC_WRITE_DATA_FILES, "1"), 0);
    EXPECT_EQ(master.ask("serve 1"), "26");
    EXPECT_TRUE(std::filesystem::exists(dir + "/qmPrimeConfig.cfg"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/qmSecondaryConfig.cfg"));
    EXPECT_EQ(stubCalls(), (std::vector<std::string>{"sync ", "sync ", "sync "}));

    // A configuration text is applied like a file.
    EXPECT_EQ(client.ask("blob " + toHex("SIS_CsUnvNme: abc  # comment\nNoSuchName: 1\n")), "0");
    EXPECT_EQ(master.ask("serve 1"), "27");
    EXPECT_EQ(master.ask("get 137"), "abc");
    EXPECT_EQ(master.ask("errors"), "errors: 13020");
}

// A client may send binary item records to the master as well; the master does not take
// them and says so.
TEST_F(cfgProtocol, aClientSendsBinaryDataToTheMaster) {
    forkedPeer& master = startMaster();
    forkedPeer& client = startLinkedClient(master);
    EXPECT_EQ(client.ask("binout " + toHex("14, 999")), "1") << "one id without an item";
    const std::string monitorVol = toHex(std::string("\x0e\0\0\0\x02\0\0\0", 8) + std::string(4, '\0'));
    EXPECT_EQ(rawReceive(masterRx(dir), client.pid()), "23 " + monitorVol) << "under the client's id";
    EXPECT_EQ(client.ask("binout " + toHex("999")), "1");
    EXPECT_EQ(waitingMessages(masterRx(dir)), 0) << "no record, no message";

    EXPECT_EQ(client.ask("binout -"), "0") << "every item";
    const int pieces = waitingMessages(masterRx(dir));
    EXPECT_GE(pieces, 1);
    EXPECT_EQ(master.ask("serve " + std::to_string(pieces)), joined(std::vector<int>(static_cast<size_t>(pieces), 23)));
    std::string refused = "errors:";
    for (int n = 0; n < pieces; ++n) refused += " 13009";
    EXPECT_EQ(master.ask("errors"), refused);
    EXPECT_NE(master.ask("lasterror").find("Invalid message type for config master: Binary data resp"),
              std::string::npos);
}

TEST_F(cfgProtocol, registrationAnswers) {
    forkedPeer& lonely = start(peerKind::client);
    makeInstant(lonely);
    EXPECT_EQ(lonely.ask("activate"), "1") << "no master";
    EXPECT_GE(std::stoi(lonely.ask("took")), 3000);
    EXPECT_EQ(lonely.ask("registered"), "0");

    // A master that denies: the queues are the test's. The client's time stands still, so
    // that only the denial can end its wait.
    forkedPeer& denied = start(peerKind::client);
    ASSERT_TRUE(denied.post("activate"));
    const int fromClients = masterRx(dir);
    const int toClients = masterTx(dir);
    EXPECT_EQ(rawReceive(fromClients, denied.pid(), messageDeadlineSeconds),
              "2 " + toHex(std::string("qmCU.x") + '\0'));
    ASSERT_EQ(rawSend(toClients, denied.pid(), IPC_REGISTRATION_DENY, ""), 0);
    EXPECT_EQ(denied.awaitReply(), "1");
    EXPECT_EQ(denied.ask("refusal"), "the master gave no reason");

    // A master that grants, then pings, asks what a client does not take and ends it.
    forkedPeer& client = start(peerKind::client);
    ASSERT_TRUE(client.post("activate"));
    EXPECT_EQ(rawReceive(fromClients, client.pid(), messageDeadlineSeconds).substr(0, 2), "2 ");
    ASSERT_EQ(rawSend(toClients, client.pid(), IPC_REGISTRATION_GRANT, ""), 0);
    EXPECT_EQ(client.awaitReply(), "0");
    EXPECT_EQ(client.ask("registered"), "1");
    for (const int32_t kind : {IPC_PING_REQUEST, IPC_PING_RESPONSE, IPC_MESSAGE_ERROR, IPC_REGISTRATION_REQUEST,
                               IPC_REGISTRATION_GOODBYE, IPC_INVALID_MESSAGE, IPC_DATA_CHANGE_OK})
        ASSERT_EQ(rawSend(toClients, client.pid(), kind, ""), 0);
    EXPECT_EQ(client.ask("service 7"), "10 11 1 2 4 12 24");
    EXPECT_EQ(client.ask("errors"), "errors: 13012 13008 13008 13008 13008");
    EXPECT_EQ(client.ask("lasterror").find("Err #13008 in genericConfig::processClientRx"), 0u);
    EXPECT_EQ(rawReceive(fromClients, client.pid()), "11 -");
    // Forgotten by the master: it registers anew at once.
    ASSERT_EQ(rawSend(toClients, client.pid(), IPC_REGISTRATION_TERMINATED, ""), 0);
    EXPECT_EQ(client.ask("service 1"), "7");
    EXPECT_EQ(rawReceive(fromClients, client.pid()), "2 " + toHex(std::string("qmCU.x") + '\0'));
    EXPECT_EQ(client.ask("registered"), "1");
    EXPECT_EQ(client.ask("quit"), "ok");
    EXPECT_EQ(rawReceive(fromClients, client.pid()), "4 -") << "ended, not shut down: a goodbye";

    // A second registration under a known id comes from a new link: it is granted, and
    // what waited for the earlier one, its subscriptions and its name go.
    forkedPeer& master = startMaster();
    ASSERT_EQ(toMaster(IPC_REGISTRATION_REQUEST, std::string("raw") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_CONFIG_LIST, std::string("14,Monitor_Vol\n") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_REGISTRATION_REQUEST, std::string("again") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_PING_REQUEST), 0);
    EXPECT_EQ(master.ask("serve 4"), "2 20 2 10");
    EXPECT_EQ(fromMaster(), "3 -");
    EXPECT_EQ(fromMaster(), "11 -");
    EXPECT_EQ(fromMaster(), "none");
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(rawType) + "=again");
    EXPECT_EQ(master.ask("subs 14"), "subscribers:");
}

// A client restarted under the process id of one that vanished without a goodbye (a
// container starts it under the same id every time) subscribes and is answered with its
// own values: nothing of the earlier registration's updates is taken for that answer.
TEST_F(cfgProtocol, aClientRestartedUnderTheSameIdGetsItsOwnAnswer) {
    forkedPeer& master = startMaster();
    ASSERT_EQ(master.ask("fill"), "ok");
    forkedPeer& client = start(peerKind::client);
    const long id = client.pid();
    // The earlier client of that id: registered, subscribed, then gone, its last update
    // left unread.
    ASSERT_EQ(rawSend(masterRx(dir), id, IPC_REGISTRATION_REQUEST, std::string("qmCU.x") + '\0'), 0);
    ASSERT_EQ(rawSend(masterRx(dir), id, IPC_CONFIG_LIST, std::string("14,Monitor_Vol\n") + '\0'), 0);
    EXPECT_EQ(master.ask("serve 2"), "2 20");
    EXPECT_EQ(rawReceive(masterTx(dir), id), "3 -");
    EXPECT_EQ(rawReceive(masterTx(dir), id).substr(0, 3), "23 ");
    EXPECT_EQ(master.ask("set 14 -20"), "6") << "changed";
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(waitingMessages(masterTx(dir)), 1) << "an update nobody reads";
    EXPECT_EQ(master.ask("set 14 -21"), "6");

    activate(master, client);
    client.ask("items");
    ASSERT_TRUE(master.post("exportThenServe"));
    EXPECT_EQ(client.ask("subscribe"), "0");
    EXPECT_EQ(master.awaitReply(), "20");
    EXPECT_EQ(client.ask("dump"), master.ask("dump")) << "every value at the end of the subscription";
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(id) + "=qmCU.x");
    EXPECT_EQ(client.ask("errors"), "errors:");
}

// The master killed (its clients hear nothing of it) and another started, which holds other
// values and knows nothing of the client: the client's change goes unanswered, though the
// new master takes it. The client then registers anew, every value the new master holds
// comes to it, and its next change is confirmed.
TEST_F(cfgProtocol, aClientRegistersAnewWithTheMasterStartedAfterItsOwnWasKilled) {
    auto first = std::make_unique<cfgMasterProcess>(dir);
    forkedPeer& client = start(peerKind::client);
    ASSERT_EQ(client.ask("activate"), "0");
    client.ask("items");
    ASSERT_EQ(client.ask("subscribe"), "0");
    ASSERT_EQ(client.ask("get 135"), "KQVR");
    first->kill();

    cfgMasterProcess second(dir);
    second.setText(135, "KEBB");
    ASSERT_TRUE(client.post("confirm 14 -5"));
    EXPECT_TRUE(waitFor([&] { return second.get(14) == "-5.000000"; }, 20000)) << "the new master took the change";
    advance(client, static_cast<int>(cfgQueueLink::responseWait) + 1);
    EXPECT_EQ(client.awaitReply(), "unanswered");
    EXPECT_EQ(client.ask("confirm 16 60"), "confirmed");
    EXPECT_EQ(client.ask("get 16"), "60");
    EXPECT_EQ(client.ask("get 135"), "KEBB") << "what the new master holds";
    EXPECT_EQ(client.ask("get 14"), "-5.000000");
    EXPECT_EQ(client.ask("registered"), "1");
    EXPECT_EQ(client.ask("errors"), "errors:");
}

TEST_F(cfgProtocol, aSubscriptionWithAWrongNameDropsTheClient) {
    forkedPeer& master = startMaster();
    forkedPeer& odd = start(peerKind::oddClient);
    activate(master, odd);
    makeInstant(odd);
    ASSERT_TRUE(master.post("serve 1"));
    EXPECT_EQ(odd.ask("subscribe"), "2");
    EXPECT_EQ(master.awaitReply(), "20");
    EXPECT_GE(std::stoi(odd.ask("took")), 3000);
    EXPECT_EQ(odd.ask("lasterror").find("Err #13003 in genericConfig::subscribeListSend() - line "), 0u);
    EXPECT_NE(odd.ask("lasterror").find(": Expected data message from master.  Received No Message"),
              std::string::npos);
    EXPECT_EQ(master.ask("clients"), "clients:");
    EXPECT_EQ(master.ask("subs 14"), "subscribers:");
    EXPECT_EQ(waitingMessages(masterTx(dir)), 0) << "no answer";
}

// Payloads from outside that are short, unterminated, too long or of kinds the master
// does not take: each is reported and dropped, and the master goes on.
TEST_F(cfgProtocol, theMasterSurvivesMalformedPayloadsOfEveryKind) {
    forkedPeer& master = startMaster();
    const std::string garbage = "\xff\xfe\"\x01,\r,,\"";
    struct badCase {
        int32_t kind;
        std::string payload;
        std::string spare;  // the 4 bytes behind the payload
        std::string errors;
        const char* volume = nullptr;  // item 14 afterwards
    };
    const std::string logHeader = word(4) + word(0) + word(0);
    const badCase cases[] = {
        {IPC_LOG_TEXT, std::string(10, 'x'), "ABCD", "errors: 13027"},
        {IPC_LOG_TEXT, logHeader + word(-5) + word(0) + "abc", "", "errors: 13027"},
        {IPC_LOG_TEXT, logHeader + word(500) + word(0) + "short", "XYZW", "errors: 13027"},
        {IPC_LOG_TEXT, word(99) + word(0) + word(0) + word(3) + word(0) + "abc", "", "errors:"},
        {IPC_CONFIG_LIST, garbage, "QRST", "errors:"},
        {IPC_CONFIG_LIST, std::string(8000, 'x'), "QRST", "errors:"},
        {IPC_CONFIG_LIST, "14,Monitor_Vol", "Q,XX", "errors:"},
        {IPC_NEW_DATA_VALUE, "Monitor_Vol,-1", "2345", "errors:", "-1.000000"},
        {IPC_NEW_DATA_VALUE, std::string(8000, 'v'), "", "errors: 13010"},
        {IPC_NEW_DATA_VALUE, "", "", "errors: 13010"},
        {IPC_NEW_DATA_VALUE, "\x01\x02,\x03", "", "errors: 13011"},
        {IPC_BINARY_DATA_REQ, garbage, "9999", "errors:"},
        {IPC_BINARY_DATA_REQ, std::string(8000, ','), "", "errors:"},
        {IPC_BINARY_DATA_REQ, "99999999999999999999,-1,\"14", "", "errors:"},
        {IPC_WRITE_DATA_FILES, "abc", "1234", "errors:"},
        {IPC_WRITE_DATA_FILES, "-1", "", "errors:"},
        {IPC_WRITE_DATA_FILES, "99999999999", "", "errors:"},
        {IPC_CONFIG_TEXT, garbage + ":" + garbage, "ABCD", "errors:"},
        {IPC_CONFIG_TEXT, "Monitor_Vol: -2", "9999", "errors:", "-2.000000"},
        {IPC_MESSAGE_ERROR, "", "", "errors: 13012"},
        {IPC_REGISTRATION_GRANT, "", "", "errors: 13009"},
        {IPC_REGISTRATION_DENY, "x", "", "errors: 13009"},
        {IPC_INVALID_MESSAGE, "", "", "errors: 13009"},
        {IPC_BINARY_DATA_RESP, std::string(7, '\x01'), "", "errors: 13009"},
        {IPC_DATA_MESSAGE, "", "", "errors: 13009"},
        {28, "", "", "errors: 13009"},
        {-5, "", "", "errors: 13009"},
        {IPC_REGISTRATION_REQUEST, "no terminator", "ABCD", "errors:"},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + toHex(c.payload.substr(0, 40)));
        ASSERT_EQ(rawSend(masterRx(dir), rawType, c.kind, c.payload,
                          c.spare.empty() ? std::string(4, '\0') : c.spare),
                  0);
        EXPECT_EQ(master.ask("serve 1"), std::to_string(c.kind));
        EXPECT_EQ(master.ask("errors"), c.errors);
        // What lies behind a payload is never read as a part of it.
        if (c.volume) {
            EXPECT_EQ(master.ask("get 14"), c.volume);
        }
    }
    EXPECT_EQ(master.ask("logs"), "logs: 12:" + toHex("short")) << "the shortened text";
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(rawType) + "=no terminator");
    while (fromMaster() != "none") {
    }
    ASSERT_EQ(toMaster(IPC_PING_REQUEST), 0);
    EXPECT_EQ(master.ask("serve 1"), "10");
    EXPECT_EQ(fromMaster(), "11 -") << "still serving";
}

// Binary data from outside that does not match the client's items, or runs past what
// arrived: reported, the records before it kept, and the wait for data ends.
TEST_F(cfgProtocol, theClientSurvivesMalformedBinaryData) {
    forkedPeer& client = start(peerKind::client);
    ASSERT_TRUE(client.post("activate"));
    const int fromClients = masterRx(dir);
    const int toClients = masterTx(dir);
    EXPECT_EQ(rawReceive(fromClients, client.pid(), messageDeadlineSeconds).substr(0, 2), "2 ");
    ASSERT_EQ(rawSend(toClients, client.pid(), IPC_REGISTRATION_GRANT, ""), 0);
    EXPECT_EQ(client.awaitReply(), "0");
    EXPECT_EQ(client.ask("items"), "ok");

    const auto rec = [](int32_t id, int8_t type, const std::string& value) {
        std::string r = word(id) + std::string(1, static_cast<char>(type)) + std::string(3, '\0');
        return r + value;
    };
    const std::string volume = rec(14, cfgType::floatItem, std::string("\0\0\x40\xc0", 4));  // -3.0
    struct badCase {
        std::string payload;
        std::string errors;
    };
    const badCase cases[] = {
        {volume + rec(320, cfgType::intItem, word(1)), "errors: 13004 13007"},
        {volume + rec(68, cfgType::intItem, word(1)), "errors: 13005 13007"},
        {volume + rec(16, cfgType::floatItem, word(1)), "errors: 13006 13007"},
        {volume + rec(16, cfgType::intItem, "\x01\x02"), "errors: 13007"},
        {volume + rec(137, cfgType::stringItem, std::string("\xff\xff", 2) + "abc"), "errors: 13007"},
        {volume + std::string(8, '\x7f'), "errors:"},
        {std::string(3, '\x01'), "errors:"},
    };
    for (const badCase& c : cases) {
        SCOPED_TRACE(toHex(c.payload));
        ASSERT_EQ(rawSend(toClients, client.pid(), IPC_BINARY_DATA_RESP, c.payload, "\x55\x55\x55\x55"), 0);
        EXPECT_EQ(client.ask("service 1"), "23");
        EXPECT_EQ(client.ask("errors"), c.errors);
    }
    EXPECT_EQ(client.ask("get 14"), "-3.000000") << "the records before the damaged one stay";
    EXPECT_EQ(client.ask("get 16"), "-300");
    EXPECT_EQ(client.ask("rxcount"), std::to_string(1 + 7));
}

}  // namespace

namespace {

// Clients killed (a crash, a closed session) after they registered and subscribed, their
// last update unread: on the next check of the master's timer their messages, records and
// subscriptions are gone, though no item changed since, and a new client is served.
TEST_F(cfgProtocol, killedClientsAreForgottenWithAllTheyLeft) {
    forkedPeer& master = startMaster();
    forkedPeer& first = startLinkedClient(master);
    forkedPeer& second = startLinkedClient(master);
    ASSERT_EQ(master.ask("set 14 -3"), "6");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    ASSERT_EQ(waitingMessages(masterTx(dir)), 2) << "an update for each";
    for (forkedPeer* client : {&first, &second}) {
        ::kill(client->pid(), SIGKILL);
        client->finish();
    }

    advance(master, 2);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(waitingMessages(masterTx(dir)), 0);
    EXPECT_EQ(master.ask("clients"), "clients:");
    EXPECT_EQ(master.ask("subs 14"), "subscribers:");

    forkedPeer& next = startLinkedClient(master);
    EXPECT_EQ(next.ask("get 14"), "-3.000000");
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(next.pid()) + "=qmCU.x");
}

// A live process registered under a client's id that never reads (hung, or stopped): its
// grant lies unread, no item changes, and at the stale time it is forgotten with it, and
// told so.
TEST_F(cfgProtocol, aClientThatNeverReadsIsForgottenAtTheStaleTime) {
    forkedPeer& master = startMaster();
    ASSERT_EQ(toMaster(IPC_REGISTRATION_REQUEST, std::string("qmCU.x") + '\0'), 0);
    ASSERT_EQ(toMaster(IPC_CONFIG_LIST, std::string("14,Monitor_Vol\n") + '\0'), 0);
    EXPECT_EQ(master.ask("serve 2"), "2 20");
    const std::string listed = "clients: " + std::to_string(rawType) + "=qmCU.x";

    advance(master, 9);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(master.ask("clients"), listed) << "9 s unread: still a client";
    EXPECT_TRUE(holdsMessageFor(masterTx(dir), rawType));

    advance(master, 2);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(master.ask("clients"), "clients:");
    EXPECT_EQ(master.ask("subs 14"), "subscribers:");
    EXPECT_EQ(fromMaster(), "7 -") << "its grant and answer went with it";
    EXPECT_EQ(fromMaster(), "none");
}

// The queue to the clients filled with the answers of clients killed before they read
// them: the grant and answer of a new client find no room, the gone clients are forgotten
// there and then, and the new client is served at once. The full queue met while they
// still ran is told once in the error log.
TEST_F(cfgProtocol, aQueueFilledByKilledClientsMakesRoomForTheNext) {
    forkedPeer& master = startMaster();
    ASSERT_EQ(master.ask("fill"), "ok");
    const std::string list = fromHex(master.ask("sublist"));
    const std::string told = toHex("configuration queue to the clients full: no room for Binary data resp to client");
    std::vector<std::unique_ptr<idleProcess>> killed;
    for (std::string logs; logs.find(told) == std::string::npos; logs += master.ask("logs")) {
        ASSERT_LT(killed.size(), 10u) << "a full queue is told";
        killed.push_back(std::make_unique<idleProcess>());
        const long id = killed.back()->pid();
        ASSERT_EQ(rawSend(masterRx(dir), id, IPC_REGISTRATION_REQUEST, std::string("qmCU.x") + '\0'), 0);
        ASSERT_EQ(rawSend(masterRx(dir), id, IPC_CONFIG_LIST, list), 0);
        ASSERT_EQ(master.ask("serve 2"), "2 20");
    }
    msqid_ds full{};
    msgctl(masterTx(dir), IPC_STAT, &full);
    EXPECT_GT(full.msg_cbytes + 4300, full.msg_qbytes) << "no room for another answer";
    for (auto& process : killed) process->end();

    forkedPeer& next = startLinkedClient(master);
    EXPECT_EQ(next.ask("dump"), master.ask("dump"));
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(next.pid()) + "=qmCU.x");
    EXPECT_EQ(master.ask("subs 14"), subscribed({&next}));
    for (auto& process : killed) EXPECT_FALSE(holdsMessageFor(masterTx(dir), process->pid()));
    EXPECT_EQ(master.ask("logs"), "logs:") << "one episode, still open";
}

// The answer to a subscription that finds the queue to the clients full (of messages a
// live process has yet to read) is not lost: it comes once there is room, within the
// client's wait.
TEST_F(cfgProtocol, anAnswerTheFullQueueRefusedComesOnceThereIsRoom) {
    forkedPeer& master = startMaster();
    forkedPeer& client = start(peerKind::client);
    activate(master, client);
    client.ask("items");
    const int tx = masterTx(dir);
    ASSERT_GT(fillToTheBrim(tx, rawType), 0);
    ASSERT_EQ(errno, EAGAIN);
    master.ask("logs");

    ASSERT_TRUE(client.post("subscribe"));
    EXPECT_EQ(master.ask("serve 1"), "20");
    EXPECT_EQ(master.ask("logs"), "logs: 12:" + toHex("configuration queue to the clients full: no room for Binary "
                                                       "data resp to client " +
                                                       std::to_string(client.pid())))
        << "the answer met the full queue";
    EXPECT_EQ(rawReceive(tx, rawType).substr(0, 2), "8 ");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(client.awaitReply(), "0");
    EXPECT_EQ(client.ask("dump"), master.ask("dump"));
    EXPECT_EQ(client.ask("errors"), "errors:");
}

// The queue to the master full (a master held up for a moment): the client's subscription
// list waits for room and is answered once the master reads again.
TEST_F(cfgProtocol, aListTheFullQueueRefusedGoesOnceThereIsRoom) {
    forkedPeer& master = startMaster();
    forkedPeer& client = start(peerKind::client);
    activate(master, client);
    client.ask("items");
    int fillers = 0;
    while (toMaster(IPC_PING_RESPONSE) == 0) ++fillers;
    ASSERT_EQ(errno, EAGAIN);

    // The client says that it sends its list before its first try, and the queue stays full
    // until the master reads: every try it makes until then meets the full queue.
    const std::string output = dir + "/peer1.out";
    ASSERT_EQ(client.ask("trace 2"), "ok");
    ASSERT_EQ(fileText(output).find("ipcSend A: "), std::string::npos);
    ASSERT_TRUE(client.post("subscribe"));
    ASSERT_TRUE(waitFor([&] { return fileText(output).find("ipcSend A: ") != std::string::npos; }, 20000))
        << "the list is on its way";
    EXPECT_NE(toMaster(IPC_PING_RESPONSE), 0);
    EXPECT_EQ(errno, EAGAIN) << "the queue is full yet: a send would block";
    const std::string served = master.ask("serve " + std::to_string(fillers + 1));
    EXPECT_EQ(served.substr(served.size() - 3), " 20") << "the list after the fillers";
    EXPECT_EQ(client.awaitReply(), "0");
    EXPECT_EQ(client.ask("errors"), "errors:");
    EXPECT_EQ(fileText(dir + "/peer1.out").find("EAGAIN"), std::string::npos)
        << "the output is a program's, which prints a value there";
}

// Changes exported to every subscribed client, one after another, are one episode: the first
// export is one line, the rest are counted, and once exports have been quiet for the quiet
// period one line says how many went. The console prints none of them one by one.
TEST_F(cfgProtocol, exportsToTheClientsAreOneLineAnEpisode) {
    forkedPeer& master = startMaster();
    forkedPeer& first = startLinkedClient(master);
    forkedPeer& second = startLinkedClient(master);
    master.ask("logs");
    const auto exportRound = [&](int value) {
        ASSERT_EQ(master.ask("set 14 " + std::to_string(value)), "6");
        EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
        for (forkedPeer* client : {&first, &second}) EXPECT_EQ(client->ask("service 1"), "23") << value;
    };
    for (int value = -1; value >= -10; --value) exportRound(value);
    const std::string begun = "12:" + toHex("configuration exports to the clients: Export update to client " +
                                           std::to_string(std::min(first.pid(), second.pid())));
    EXPECT_EQ(master.ask("logs"), "logs: " + begun);
    advance(master, 11);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(master.ask("logs"), "logs: 13:" + toHex("configuration exports to the clients: quiet again after 20 occurrences"));
    exportRound(-11);
    EXPECT_EQ(master.ask("logs"), "logs: " + begun) << "the next episode";

    const std::string told = fileText(dir + "/peer0.out");
    EXPECT_EQ(told.find("Export update to client"), std::string::npos) << told;
}

// A client that stands still (a terminal paused with Ctrl-Z, a frozen session) while a change
// is exported to it is forgotten at the stale time, and told so: continued, it registers anew
// at once, every value the master holds comes to it, a later change reaches it as it comes,
// and its own change is confirmed.
TEST_F(cfgProtocol, aClientThatStoodStillIsToldItWasForgottenAndFollowsAgain) {
    forkedPeer& master = startMaster();
    forkedPeer& paused = startLinkedClient(master);
    forkedPeer& other = startLinkedClient(master);
    ASSERT_EQ(::kill(paused.pid(), SIGSTOP), 0);
    ASSERT_EQ(master.ask("set 14 -5"), "6");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(other.ask("service 1"), "23");
    ASSERT_TRUE(holdsMessageFor(masterTx(dir), paused.pid())) << "the update it leaves unread";

    advance(master, 15);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(other.pid()) + "=qmCU.x");
    EXPECT_EQ(master.ask("subs 14"), subscribed({&other}));
    EXPECT_EQ(master.ask("set 16 60"), "6") << "a change while it stands still";
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(other.ask("service 1"), "23");

    ASSERT_EQ(::kill(paused.pid(), SIGCONT), 0);
    EXPECT_EQ(paused.ask("service 1"), "7") << "told it was forgotten";
    EXPECT_EQ(master.ask("serve 1"), "2") << "it registers anew at once";
    EXPECT_EQ(paused.ask("service 1"), "3");
    EXPECT_EQ(master.ask("serve 1"), "20") << "and subscribes again";
    EXPECT_EQ(paused.ask("service 1"), "23");
    EXPECT_EQ(paused.ask("dump"), master.ask("dump"));
    EXPECT_EQ(paused.ask("registered"), "1");

    ASSERT_EQ(master.ask("set 14 -6"), "6");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(paused.ask("service 1"), "23") << "a later change as it comes";
    EXPECT_EQ(paused.ask("get 14"), "-6.000000");

    ASSERT_TRUE(paused.post("confirm 16 70"));
    EXPECT_EQ(master.ask("serve 3"), "21 22 22");
    EXPECT_EQ(paused.awaitReply(), "confirmed");
    EXPECT_EQ(master.ask("get 16"), "70");
    EXPECT_EQ(paused.ask("errors"), "errors:");
}

// Units stopped just after sending their subscription lists, their answers unread, fill the
// queue to the clients. A unit that comes then is not shut out: once they have left their
// answers unread a second, the master takes their messages back off the queue and tells each
// it was forgotten, and the newcomer's answer goes within its wait.
TEST_F(cfgProtocol, unitsThatStandStillShutNoOtherOut) {
    forkedPeer& master = startMaster();
    const std::string list = fromHex(master.ask("sublist"));
    const int tx = masterTx(dir);
    std::vector<std::unique_ptr<idleProcess>> stopped;
    for (int n = 0; n < 4; ++n) {
        stopped.push_back(std::make_unique<idleProcess>());
        const long id = stopped.back()->pid();
        ASSERT_EQ(::kill(static_cast<pid_t>(id), SIGSTOP), 0);
        ASSERT_EQ(rawSend(masterRx(dir), id, IPC_REGISTRATION_REQUEST, std::string("qmCU.x") + '\0'), 0);
        ASSERT_EQ(rawSend(masterRx(dir), id, IPC_CONFIG_LIST, list), 0);
        ASSERT_EQ(master.ask("serve 2"), "2 20");
    }
    msqid_ds full{};
    ASSERT_EQ(msgctl(tx, IPC_STAT, &full), 0);
    const unsigned long answerBytes = full.msg_cbytes / 4 - ipcHeaderSize;
    ASSERT_LT(full.msg_qbytes - full.msg_cbytes, answerBytes) << "no room for another answer";

    forkedPeer& newcomer = start(peerKind::client);
    activate(master, newcomer);
    newcomer.ask("items");
    ASSERT_TRUE(newcomer.post("subscribe"));
    EXPECT_EQ(master.ask("serve 1"), "20");
    EXPECT_FALSE(holdsMessageFor(tx, newcomer.pid())) << "its answer found no room";
    advance(master, 1);
    EXPECT_EQ(master.ask("service 5"), "0 0 0 0 0");
    EXPECT_EQ(newcomer.awaitReply(), "0");
    EXPECT_EQ(newcomer.ask("dump"), master.ask("dump"));
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(newcomer.pid()) + "=qmCU.x");
    for (auto& process : stopped) EXPECT_EQ(rawReceive(tx, process->pid()), "7 -") << "told, and only that";
    EXPECT_EQ(waitingMessages(tx), 0);
}

// The table of clients is bounded. A registration that finds every place held waits while
// each holder is checked: holders that read their checks keep their places, and the newcomer
// is refused with the reason, which it keeps; holders that leave their checks unread a
// second stand still (paused menus and consoles, frozen sessions), and each is forgotten and
// told, the newcomer taking a place. A holder whose process has ended gives its place at
// once. The holders here are processes that never read: the test reads for those that do.
TEST_F(cfgProtocol, aRegistrationFindingEveryPlaceHeldWaitsWhileTheHoldersAreChecked) {
    forkedPeer& master = startMaster();
    const int tx = masterTx(dir);
    std::vector<std::unique_ptr<idleProcess>> holders;
    const auto registerHolder = [&] {
        holders.push_back(std::make_unique<idleProcess>());
        const long id = holders.back()->pid();
        ASSERT_EQ(rawSend(masterRx(dir), id, IPC_REGISTRATION_REQUEST, std::string("qmCU.x") + '\0'), 0);
        ASSERT_EQ(master.ask("serve 1"), "2");
        ASSERT_EQ(rawReceive(tx, id), "3 -") << "granted at once";
    };
    for (int n = 0; n < cfgQueueLink::maxClients; ++n) registerHolder();
    holders.front()->end();
    holders.erase(holders.begin());
    registerHolder();
    EXPECT_EQ(waitingMessages(tx), 0);

    forkedPeer& late = start(peerKind::client);
    ASSERT_TRUE(late.post("activate"));
    EXPECT_EQ(master.ask("serve 1"), "2");
    for (const auto& holder : holders) ASSERT_EQ(rawReceive(tx, holder->pid()), "10 -") << "checked; it reads";
    EXPECT_EQ(waitingMessages(tx), 0) << "no answer yet";
    advance(master, cfgQueueLink::blockingSeconds);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(late.awaitReply(), "1") << "refused";
    const std::string reason = "the configuration serves " + std::to_string(cfgQueueLink::maxClients) +
                               " clients, the most it takes";
    EXPECT_EQ(late.ask("refusal"), reason);
    EXPECT_EQ(late.ask("registered"), "0");
    EXPECT_EQ(master.ask("clients").find(std::to_string(late.pid())), std::string::npos);

    forkedPeer& next = start(peerKind::client);
    ASSERT_TRUE(next.post("activate"));
    EXPECT_EQ(master.ask("serve 1"), "2");
    const size_t reading = holders.size() / 2;
    for (size_t n = 0; n < reading; ++n) ASSERT_EQ(rawReceive(tx, holders[n]->pid()), "10 -");
    advance(master, cfgQueueLink::blockingSeconds);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(next.awaitReply(), "0") << "granted";
    subscribe(master, next);
    EXPECT_EQ(next.ask("registered"), "1");
    for (size_t n = 0; n < holders.size(); ++n) {
        SCOPED_TRACE(n);
        if (n >= reading) {
            EXPECT_EQ(rawReceive(tx, holders[n]->pid()), "7 -") << "stood still: forgotten and told";
        }
        EXPECT_EQ(rawReceive(tx, holders[n]->pid()), "none");
    }
    const std::string clients = master.ask("clients");
    EXPECT_EQ(std::count(clients.begin(), clients.end(), '='), static_cast<long>(reading) + 1) << clients;
    EXPECT_NE(clients.find(std::to_string(next.pid())), std::string::npos);
}

// A client forgotten while it stood still, its note of it unread, when the queue to the
// clients fills and room is made for another: the note stays. Continued, the client learns
// that it was forgotten, registers anew and holds the master's values before it saves
// anything.
TEST_F(cfgProtocol, aNoteOfForgettingIsNeverTakenForRoom) {
    forkedPeer& master = startMaster();
    forkedPeer& paused = startLinkedClient(master);
    forkedPeer& other = startLinkedClient(master);
    const int tx = masterTx(dir);
    ASSERT_EQ(::kill(paused.pid(), SIGSTOP), 0);
    ASSERT_EQ(master.ask("set 14 -5"), "6");
    EXPECT_EQ(master.ask("service 4"), "0 0 0 0");
    EXPECT_EQ(other.ask("service 1"), "23");
    advance(master, cfgQueueLink::staleSeconds + 1);
    EXPECT_EQ(master.ask("service 1"), "0");
    EXPECT_EQ(master.ask("clients"), "clients: " + std::to_string(other.pid()) + "=qmCU.x");
    ASSERT_TRUE(holdsMessageFor(tx, paused.pid())) << "its note";

    advance(master, 2 * cfgQueueLink::blockingSeconds);
    ASSERT_GT(fillToTheBrim(tx, rawType), 0);
    master.ask("logs");
    ASSERT_EQ(other.ask("ids 3134"), "0");
    EXPECT_EQ(master.ask("serve 1"), "22");
    EXPECT_EQ(master.ask("logs"), "logs: 12:" + toHex("configuration queue to the clients full: no room for Binary "
                                                       "data resp to client " +
                                                       std::to_string(other.pid())))
        << "room was sought";
    while (rawReceive(tx, rawType) != "none") {
    }
    EXPECT_TRUE(holdsMessageFor(tx, paused.pid())) << "the note stays";

    ASSERT_EQ(::kill(paused.pid(), SIGCONT), 0);
    EXPECT_EQ(paused.ask("service 1"), "7") << "told it was forgotten";
    EXPECT_EQ(master.ask("serve 1"), "2");
    EXPECT_EQ(paused.ask("service 1"), "3");
    EXPECT_EQ(master.ask("serve 1"), "20");
    EXPECT_EQ(paused.ask("service 1"), "23");
    EXPECT_EQ(paused.ask("get 14"), "-5.000000") << "the master's value, before any save";
    EXPECT_EQ(paused.ask("dump"), master.ask("dump"));
}

// A client stopped in its start (a terminal paused with Ctrl-Z) for longer than its wait: the
// master forgets it meanwhile and tells it so. Continued, it registers anew, asks again and
// is answered: the wait begins afresh with the new registration.
TEST_F(cfgProtocol, aClientForgottenInItsStartRegistersAnewAndIsAnswered) {
    forkedPeer& master = startMaster();
    const struct {
        const char* waitingFor;
        const char* command;
        int kind;  // of the message the client waits after
    } cases[] = {
        {"its grant", "activate", IPC_REGISTRATION_REQUEST},
        {"the answer to its subscription", "subscribe", IPC_CONFIG_LIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waitingFor);
        forkedPeer& client = start(peerKind::client);
        if (c.kind == IPC_CONFIG_LIST) {
            activate(master, client);
            client.ask("items");
        }
        ASSERT_TRUE(client.post(c.command));
        ASSERT_TRUE(waitFor([&] { return waitingMessages(masterRx(dir)) == 1; }, 20000));
        ASSERT_EQ(::kill(client.pid(), SIGSTOP), 0);
        EXPECT_EQ(master.ask("serve 1"), std::to_string(c.kind));
        advance(master, cfgQueueLink::staleSeconds + 1);
        EXPECT_EQ(master.ask("service 1"), "0");
        EXPECT_EQ(master.ask("clients").find(std::to_string(client.pid())), std::string::npos) << "forgotten";
        EXPECT_TRUE(holdsMessageFor(masterTx(dir), client.pid())) << "and told";
        advance(client, static_cast<int>(cfgQueueLink::responseWait) + 1);
        ASSERT_EQ(::kill(client.pid(), SIGCONT), 0);

        EXPECT_EQ(master.ask("serve 1"), "2") << "it registers anew";
        if (c.kind == IPC_CONFIG_LIST) {
            EXPECT_EQ(master.ask("serve 1"), "20") << "and subscribes again";
        }
        EXPECT_EQ(client.awaitReply(), "0");
        EXPECT_EQ(client.ask("registered"), "1");
        if (c.kind == IPC_CONFIG_LIST) {
            EXPECT_EQ(client.ask("dump"), master.ask("dump"));
        }
        EXPECT_EQ(client.ask("errors"), "errors:");
    }
}

}  // namespace
