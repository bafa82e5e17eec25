// A message from the queues as the configuration master and a client take it: any sender,
// kind, value and payload through the master/client layer's receive and the link's
// dispatch (registration names, subscription lists, change requests, id lists, write-file
// indexes, configuration and log texts, binary records). Whatever arrived, both keep
// serving: the master answers a ping from a well-behaved client afterwards.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "osAbstraction/systemActions.h"
#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"

namespace {

constexpr long firstSender = 1000;  // the fuzz's clients; never the process's own id
constexpr long senders = 4;
constexpr int servicePasses = 6;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Waits pass at once, so the client's wait for its grant costs no time.
class steppingClock final : public clockSource {
public:
    timespec monotonic() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        now.tv_sec += static_cast<time_t>(offsetUs_ / 1000000);
        return now;
    }
    timeval wall() const override {
        timeval now{};
        gettimeofday(&now, nullptr);
        return now;
    }
    void sleepUs(int64_t microseconds) const override { offsetUs_ += microseconds; }

private:
    mutable int64_t offsetUs_ = 0;
};

// The machine is left alone: the files' sync is not run.
class noMachine final : public systemActions {
public:
    int runCommand(const std::vector<std::string>&) override { return 0; }
};

// A message as the kernel holds it: the type, then kind, value, send time, the payload
// and 4 spare bytes.
struct rawMessage {
    long type;
    char text[8192];
};

int queueOf(int id) {
    return msgget(static_cast<key_t>(static_cast<uint32_t>(ftok(".", id)) + 99u), IPC_CREAT | 0660);
}

void rawSend(int queue, long type, int32_t kind, int32_t value, const uint8_t* payload, size_t length) {
    static rawMessage m;
    m.type = type;
    const int32_t sendTime = 0;
    std::memcpy(m.text, &kind, 4);
    std::memcpy(m.text + 4, &value, 4);
    std::memcpy(m.text + 8, &sendTime, 4);
    if (length > 0) std::memcpy(m.text + 12, payload, length);
    std::memset(m.text + 12 + length, 0, 4);  // the spare bytes behind the payload
    check(msgsnd(queue, &m, 12 + length + 4, IPC_NOWAIT) == 0);
}

// Takes every message for the fuzz's clients off the master's sending queue; the kinds.
std::vector<int32_t> drain(int queue, long type) {
    static rawMessage m;
    std::vector<int32_t> kinds;
    while (msgrcv(queue, &m, sizeof m.text, type, IPC_NOWAIT | MSG_NOERROR) >= 12) {
        int32_t kind = 0;
        std::memcpy(&kind, m.text, 4);
        kinds.push_back(kind);
    }
    return kinds;
}

// Runs in the scratch directory, where the master writes its files and the queue keys
// come from, and returns to the directory the fuzzer works in (its corpus paths may be
// relative to it).
class inScratch {
public:
    explicit inScratch(int scratch) { check(back_.valid() && fchdir(scratch) == 0); }
    ~inScratch() { check(fchdir(back_.get()) == 0); }
    inScratch(const inScratch&) = delete;
    inScratch& operator=(const inScratch&) = delete;

private:
    uniqueFd back_{open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

int makeScratch() {
    char where[] = "/mnt/cfgFuzzXXXXXX";
    check(mkdtemp(where) != nullptr);
    return open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct exporterPair {
    exporterPair() {
        const inScratch there(scratch.get());
        masterRx = queueOf(0xBE);
        masterTx = queueOf('A');
        setClockSource(&clock);
        setSystemActions(&machine);
        setCfgLinkOpener(openCfgQueueLink);
        master.activateItemsAll(&quiet, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, -1);
        client.activateItemsAll(&quiet, nullptr, generic_cfg::clientMode, "qmCU.x", nullptr, -1);
        client.addAllConfigItems();
        master.serviceCfg(0, 0.0f);  // the client's registration
    }
    uniqueFd scratch{makeScratch()};
    steppingClock clock;
    noMachine machine;
    traceLevel quiet{-2};
    videvi_config master;
    videvi_config client;
    int masterRx = -1;  // the queues of the scratch directory's key
    int masterTx = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quietOutput = freopen("/dev/null", "w", stdout);
    (void)quietOutput;
    static exporterPair pair;
    if (size < 4 || size > 4096) return 0;
    const inScratch there(pair.scratch.get());
    const bool toClient = data[0] & 1;
    const int32_t kind = static_cast<int8_t>(data[1]);
    const int32_t value = data[2];
    const long sender = firstSender + data[3] % senders;
    if (toClient)
        rawSend(pair.masterTx, getpid(), kind, value, data + 4, size - 4);
    else
        rawSend(pair.masterRx, sender, kind, value, data + 4, size - 4);
    for (int pass = 0; pass < servicePasses; ++pass) {
        pair.client.serviceCfg(0, 0.0f);
        pair.master.serviceCfg(0, 0.0f);
    }
    for (long type = firstSender; type < firstSender + senders; ++type) drain(pair.masterTx, type);

    // A well-behaved client is still served.
    rawSend(pair.masterRx, firstSender, IPC_PING_REQUEST, 0, nullptr, 0);
    bool answered = false;
    for (int pass = 0; pass < 4 * servicePasses && !answered; ++pass) {
        pair.master.serviceCfg(0, 0.0f);
        for (const int32_t answer : drain(pair.masterTx, firstSender)) answered |= answer == IPC_PING_RESPONSE;
    }
    check(answered);
    return 0;
}
