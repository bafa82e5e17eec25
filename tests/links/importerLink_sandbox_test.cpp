// The importer link against a real importer on loopback TCP port 10000: registration,
// ping, the host-control answers, admin and data messages to and from the core, the LP
// flag, newcomers beside a working importer, CRC errors, a stream in small pieces, oversized input, and
// an importer that reads nothing while the link's passes run on a thread of their own.
#include "links/importerLink.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audioCounters.h"
#include "configuredExporter.h"
#include "fakeClock.h"
#include "linkCore.h"
#include "linkPackets.h"
#include "loopback.h"
#include "osAbstraction/byteOrder.h"
#include "links/dataLinkManager.h"
#include "links/importerHostBlocks.h"
#include "sandbox.h"

namespace {

constexpr uint32_t registrationId = 0x10000000;
constexpr uint32_t pingId = 0x11000000;

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string field(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + at), strnlen(reinterpret_cast<const char*>(bytes.data() + at), size));
}

bool allZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The link's passes on a thread of their own, as the importer thread runs them. On the
// fake clock a pass waits in one place only: a send that waits for room in a full socket.
class passThread {
public:
    explicit passThread(importerLink& link)
        : thread_([this, &link] {
              tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
              while (!stop_.load()) link.servicePass();
          }) {}
    ~passThread() {
        stop_.store(true);
        thread_.join();
    }
    passThread(const passThread&) = delete;
    passThread& operator=(const passThread&) = delete;

    bool waitsForRoom() const {
        const pid_t tid = tid_.load();
        if (tid == 0) return false;
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long call = -1;
        if (!(in >> call)) return false;  // "running"
#ifdef SYS_poll
        if (call == SYS_poll) return true;
#endif
        return call == SYS_ppoll;
    }

    // Seen waiting on many looks in a row: a wait that room ends at once, while the
    // importer's window still opens, is no stall.
    bool stallsInASend() const {
        for (int look = 0; look < 50; ++look) {
            if (!waitsForRoom()) return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

class importerLinkTest : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(exporter.ready);
        core.dlm = &dlm;
        dlm.initDataLinkManager({&cfg}, &card, &core, &faults, &level, false);
        ASSERT_EQ(link().servicePass(), 0) << "the server opens on the first pass";
    }

    importerLink& link() { return dlm.importerService(); }

    uniqueFd connectImporter() {
        uniqueFd fd = tcpConnect(dlmImporterPort);
        EXPECT_TRUE(fd.valid());
        // Each packet leaves at once: the link runs its passes faster than the kernel's
        // delayed acknowledgement, for which a small second packet would wait.
        const int on = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

    void send(const uniqueFd& fd, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // Runs passes of the link until the importer has a whole packet, at most 20 s (a loaded
    // machine's).
    bool nextReply(const uniqueFd& fd, receivedLinkPacket* out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!replies_.empty()) {
                *out = replies_.front();
                replies_.erase(replies_.begin());
                return true;
            }
            link().servicePass();
            drain(fd);
        }
        return false;
    }

    // Runs enough passes for any packet sent to be handled; the replies that came.
    std::vector<receivedLinkPacket> settle(const uniqueFd& fd, int passes = 60) {
        for (int i = 0; i < passes; ++i) {
            link().servicePass();
            drain(fd);
        }
        std::vector<receivedLinkPacket> got;
        got.swap(replies_);
        return got;
    }

    // True when the importer's side has seen the connection closed.
    bool peerClosed(const uniqueFd& fd) {
        uint8_t byte = 0;
        for (int i = 0; i < 200; ++i) {
            const ssize_t n = recv(fd.get(), &byte, 1, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0 && errno != EAGAIN) return true;
            link().servicePass();
        }
        return false;
    }

    // An importer whose receive buffer is small and that reads only when told to.
    uniqueFd slowImporter() {
        uniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const sockaddr_in to = loopbackAddress(dlmImporterPort);
        EXPECT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        return fd;
    }

    // Sends pings asking for the largest answers, unread, until the link's send stalls;
    // the pings sent. After each ping it waits until the link has read it (then sends the
    // next) or stalls in the send of an answer (then stops): every look ends on one of the
    // two, so a loaded machine makes it slower, never longer in looks.
    int pingUntilASendStalls(const uniqueFd& fd, const passThread& passes) {
        constexpr int pingBound = 2000;
        const std::vector<uint8_t> ping = wirePacket({0, 0, 0, pingId}, le32({7, 8, importerMaxPingBytes, 9}));
        int sent = 0;
        bool stalled = false;
        while (sent < pingBound && !stalled) {
            const int received = packetsReceived();
            send(fd, ping);
            ++sent;
            while (packetsReceived() == received && !(stalled = passes.stallsInASend())) std::this_thread::yield();
        }
        EXPECT_TRUE(stalled) << "the importer's buffers hold " << sent << " answers";
        return sent;
    }
    // The packets the link has read from importers, as its status report counts them.
    int packetsReceived() {
        char status[1024];
        const std::string report(status, static_cast<size_t>(dlm.dlmStatusReport(status, sizeof status)));
        const std::string label = "Imp Packets Received:";
        const size_t at = report.find(label);
        return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + label.size());
    }

    // Reads what an importer receives until the count of packets came or the connection
    // ended (true then), at most 10 s.
    static bool readUntil(const uniqueFd& fd, size_t count, linkPacketReader& reader,
                          std::vector<receivedLinkPacket>& replies) {
        uint8_t buffer[65536];
        while (replies.size() < count) {
            if (!waitReadable(fd.get(), 10000)) return false;
            const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            reader.feed(buffer, static_cast<size_t>(n), &replies);
        }
        return false;
    }

    receivedLinkPacket registerImporter(const uniqueFd& fd) {
        send(fd, wirePacket({0, 0, 0, registrationId}, text("importer-1")));
        receivedLinkPacket reply;
        EXPECT_TRUE(nextReply(fd, &reply));
        return reply;
    }

    void drain(const uniqueFd& fd) {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return;
            reader_.feed(buffer, static_cast<size_t>(n), &replies_);
        }
    }

    fakeClock clock{1000000000, 1765630245};  // wall clock: Sat 13 Dec 2025 12:50:45 UTC
    configuredExporter exporter;
    traceLevel& level = exporter.level;
    videvi_config& cfg = exporter.cfg;
    exporterFaults& faults = exporter.faults;
    manualAudioCounter card;
    linkCore core;
    dataLinkManager dlm;
    linkPacketReader reader_;
    std::vector<receivedLinkPacket> replies_;
};

TEST_F(importerLinkTest, registrationThenPingsUpToTheirLimit) {
    uniqueFd importer = connectImporter();
    send(importer, wirePacket({0, 0, 0, pingId}, le32({7, 8, 64, 9})));
    EXPECT_TRUE(settle(importer).empty()) << "no ping answer before registration";

    level = 2;
    testing::internal::CaptureStdout();
    const receivedLinkPacket reg = registerImporter(importer);
    const std::string trace = testing::internal::GetCapturedStdout();
    level = 0;
    EXPECT_NE(trace.find("TCP/IP Registration request for importer-1:\n"), std::string::npos)
        << "the name is not terminated on the wire: the CRC follows it\n" << trace;
    EXPECT_EQ(reg.totalBytes, 1056u);
    EXPECT_TRUE(reg.crcGood);
    EXPECT_EQ(reg.ar, 0x90);
    EXPECT_EQ(reg.pt, 0x69);
    EXPECT_EQ(reg.fields.src, 0);
    EXPECT_EQ(reg.fields.dst, 0);
    EXPECT_EQ(reg.fields.clMsg, registrationId);
    EXPECT_EQ(reg.fields.aflSeq, 0);
    ASSERT_EQ(reg.payload.size(), 1028u);
    EXPECT_EQ(std::vector<uint8_t>(reg.payload.begin(), reg.payload.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(allZero(reg.payload, 4, 1028));
    EXPECT_TRUE(dlm.isImporterLinkUp(true));

    struct pingCase {
        const char* name;
        std::vector<uint8_t> payload;
        bool answered;
    };
    const pingCase cases[] = {
        {"largest answer, grown past the pool packet", le32({0xA1, 0xB2, 30720, 5}), true},
        {"one byte too many", le32({1, 2, 30721, 3}), false},
        {"no room for its four words", le32({1, 2, 0}), false},
        {"nothing asked for", le32({0xC3, 0xD4, 0, 6}), true},
    };
    uint16_t sequence = 1;
    for (const pingCase& c : cases) {
        testing::internal::CaptureStdout();
        send(importer, wirePacket({0, 0, 0, pingId, 0, 2, 3}, c.payload));
        const std::vector<receivedLinkPacket> got = settle(importer);
        const std::string out = testing::internal::GetCapturedStdout();
        if (!c.answered) {
            EXPECT_TRUE(got.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.name << out;
        const receivedLinkPacket& answer = got[0];
        const uint32_t asked = loadLe32(&c.payload[8]);
        EXPECT_TRUE(answer.crcGood) << c.name;
        EXPECT_EQ(answer.fields.clMsg, 0x11000001u) << c.name;
        EXPECT_EQ(answer.fields.aflSeq, sequence++) << c.name;
        EXPECT_EQ(answer.fields.mtp, 2) << c.name;
        EXPECT_EQ(answer.fields.mln, 3) << c.name;
        ASSERT_EQ(answer.payload.size(), 12 + asked) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(answer.payload.begin(), answer.payload.begin() + 12),
                  std::vector<uint8_t>(c.payload.begin(), c.payload.begin() + 12))
            << c.name;
        EXPECT_TRUE(allZero(answer.payload, 12, answer.payload.size())) << c.name;
    }
}

TEST_F(importerLinkTest, hostControlAnswersBeforeAndAfterTheRefresh) {
    uniqueFd importer = connectImporter();
    auto ask = [&](uint32_t id, uint16_t clSeq) {
        send(importer, wirePacket({9, 4, clSeq, id}, {}));
        return settle(importer);
    };
    std::vector<receivedLinkPacket> got = ask(EXPH_CTRL_SUITX_STATUS_ID, 41);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0}));
    EXPECT_EQ(got[0].fields.src, 4);
    EXPECT_EQ(got[0].fields.dst, 9);
    EXPECT_EQ(got[0].fields.clSeq, 41);
    EXPECT_EQ(got[0].fields.clMsg, EXPH_CTRL_SUITX_STATUS_ID);

    got = ask(EXPH_CTRL_TSMX_GET_LOCAL_TIME_ID, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].payload.size(), 64u);
    EXPECT_TRUE(allZero(got[0].payload, 4, 28));
    EXPECT_EQ(loadLe32(&got[0].payload[28]), 1u);
    EXPECT_EQ(field(got[0].payload, 33, 20), "(none)");

    card.setBypass(true);
    ASSERT_EQ(cfg.setIntValue(30, 1), 0);
    ASSERT_EQ(faults.setFaultFlag(8, 1), 1);  // an ERROR in the status group
    dlm.updateDlmConfig();
    got = ask(EXPH_CTRL_SUITX_STATUS_ID, 2);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 5, 0, 0, 0}));

    // Local time from the wall clock: Saturday 13 December 2025, 12:50:45, day 346 of the year.
    got = ask(EXPH_CTRL_TSMX_GET_LOCAL_TIME_ID, 3);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t>& t = got[0].payload;
    EXPECT_EQ(loadLe32(&t[0]), 1u);
    EXPECT_EQ(std::vector<uint8_t>(t.begin() + 4, t.begin() + 16),
              (std::vector<uint8_t>{45, 50, 12, 13, 11, 0, 125, 0, 6, 0, 90, 1}));
    EXPECT_EQ(loadLe32(&t[28]), 1u);
    EXPECT_EQ(t[32], 0) << "no daylight saving in UTC";
    EXPECT_EQ(field(t, 33, 20), "(none)");

    got = ask(EXPH_CTRL_CMTX_STATUS_ID, 4);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t>& c = got[0].payload;
    ASSERT_EQ(c.size(), 5772u);
    EXPECT_EQ(loadLe32(&c[0]), 1u);
    EXPECT_EQ(loadLe32(&c[4]), 1u);
    EXPECT_EQ(field(c, 8, 55), "(null)");
    const char* modes[] = {"FM HYBRID (MP1-MP11)", "FM ALL DIGITAL (MP5)", "FM ALL DIGITAL (MP6)", "AM HYBRID",
                           "AM ALL DIGITAL"};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(field(c, 65 + 57 * k, 55), modes[k]);
    EXPECT_TRUE(allZero(c, 350, 5768));
    EXPECT_EQ(loadLe32(&c[5768]), 3u);

    got = ask(EXPH_CTRL_VERX_VERSION_ID, 5);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t>& v = got[0].payload;
    ASSERT_EQ(v.size(), 2052u);
    const char* entries[3][2] = {{"WOBR", "4.4.7.0"}, {"Audio Card", "KTVR40"}, {"Marovane", "1.8.0.3"}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(field(v, 4 + 32 * k, 32), entries[k][0]);
        EXPECT_EQ(field(v, 1028 + 32 * k, 32), entries[k][1]);
    }
    EXPECT_TRUE(allZero(v, 4 + 96, 1028));
    EXPECT_TRUE(allZero(v, 1028 + 96, 2052));

    for (uint32_t silent : {EXPH_CTRL_CMTX_USE_DEFAULT_CFG_ID, EXPH_CTRL_SYSMSG_SHUTDOWN_ID, 99u}) {
        EXPECT_TRUE(ask(silent, 6).empty()) << silent;
    }
}

TEST_F(importerLinkTest, adminRoundTripAndAnAnswerTooLate) {
    uniqueFd importer = connectImporter();
    send(importer, wirePacket({6, 5, 1, 0x01020001}, text("early")));
    settle(importer);
    EXPECT_TRUE(core.inputs().empty()) << "nothing reaches the core before registration";
    registerImporter(importer);

    core.answerAdmin = true;
    send(importer, wirePacket({6, 5, 0x1234, 0x01020001}, text("admin body")));
    receivedLinkPacket answer;
    ASSERT_TRUE(nextReply(importer, &answer));
    ASSERT_EQ(core.inputs().size(), 1u);
    const linkCore::input in = core.inputs()[0];
    EXPECT_EQ(in.route, EEXPX_TO_IMPORTER_ADMIN);
    EXPECT_EQ(in.length, 22u);
    EXPECT_EQ(in.clSeq, 0x1234);
    EXPECT_EQ(in.clMsg, 0x01020001u);
    EXPECT_EQ(in.body, text("admin body"));
    EXPECT_EQ(answer.fields.src, 5);
    EXPECT_EQ(answer.fields.dst, 6);
    EXPECT_EQ(answer.fields.clSeq, 0);
    EXPECT_EQ(answer.fields.clMsg, 0x01820001u);
    EXPECT_EQ(answer.payload, text("answer to 4660"));
    EXPECT_TRUE(answer.crcGood);

    // A core slower than 100 ms: the wait runs out, and the answer that comes afterwards
    // is not taken for the next message's.
    core.answerAdmin = false;
    testing::internal::CaptureStdout();
    send(importer, wirePacket({6, 5, 2, 0x01020002}, text("slow")));
    const int64_t before = clock.nowUs();
    EXPECT_TRUE(settle(importer).empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TIMEOUT: no admin 2 core response detected.\n"),
              std::string::npos);
    EXPECT_GE(clock.nowUs() - before, 100000);
    core.queueAnswer(0x01820002, "late", &dataLinkManager::queueAdminCoreResponse);
    core.answerAdmin = true;
    send(importer, wirePacket({6, 5, 3, 0x01020003}, text("next")));
    const std::vector<receivedLinkPacket> got = settle(importer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, text("answer to 3"));
}

TEST_F(importerLinkTest, dataToTheCoreAndCoreDataOnIdlePassesWhileLpIsOn) {
    uniqueFd importer = connectImporter();
    registerImporter(importer);
    core.answerData = true;
    send(importer, wirePacket({7, 5, 77, 0x02010002}, text("channel data")));
    std::vector<receivedLinkPacket> got = settle(importer);
    ASSERT_EQ(core.inputs().size(), 1u);
    EXPECT_EQ(core.inputs()[0].route, EEXPX_TO_IMPORTER_DATA);
    EXPECT_EQ(core.inputs()[0].clSeq, 77);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fields.src, 5);
    EXPECT_EQ(got[0].fields.dst, 7);
    EXPECT_EQ(got[0].payload, text("data for 77"));

    dlm.setLpDataFlag(false);
    send(importer, wirePacket({7, 5, 78, 0x02010002}, text("more")));
    EXPECT_TRUE(settle(importer).empty());
    EXPECT_EQ(core.inputs().size(), 2u);
    EXPECT_EQ(dlm.freePacketQueue()->count(true), static_cast<uint32_t>(dlmPoolPackets) - 1)
        << "the dropped data went back to the pool (one packet is the link's receive packet)";
    dlm.setLpDataFlag(true);
    send(importer, wirePacket({7, 5, 79, 0x02010002}, text("again")));
    got = settle(importer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, text("data for 79"));
}

// A newcomer beside a working importer takes the port only with a whole frame: a silent
// one is refused at the link's time-out while the importer speaks, one that sends garbage
// or a frame with a bad CRC at once; each burst of refusals is one line in the error log
// and one with its count when it has ended. The importer is served throughout.
TEST_F(importerLinkTest, aWorkingImporterOutlastsSilentAndGarbageNewcomers) {
    processLogScope installed(exporter.log);
    uniqueFd importer = connectImporter();
    registerImporter(importer);
    uint16_t sequence = 1;
    const auto pingAnswered = [&] {
        send(importer, wirePacket({0, 0, 0, pingId}, le32({1, 1, 4, 1})));
        receivedLinkPacket answer;
        return nextReply(importer, &answer) && answer.fields.aflSeq == sequence++;
    };
    std::vector<uint8_t> halfFrame = wirePacket({0, 0, 0, registrationId}, text("importer-2"));
    halfFrame.resize(halfFrame.size() / 2);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"silent", {}, "no frame within the link's time-out while the importer was live"},
        {"garbage", text("GET / HTTP/1.0\r\n\r\n"), "bytes outside any frame"},
        {"a frame with a bad CRC", wirePacket({0, 0, 0, registrationId}, text("impostor"), true),
         "a frame with a bad CRC"},
        {"half a frame", halfFrame, "no frame within the link's time-out while the importer was live"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uniqueFd newcomer = connectImporter();
        if (!c.bytes.empty()) send(newcomer, c.bytes);
        settle(importer);
        EXPECT_TRUE(pingAnswered()) << "the importer is served beside the newcomer";
        // The importer speaks every half of the time-out; the newcomer's time runs out.
        for (int half = 0; half < 2; ++half) {
            clock.advanceUs(importerSilenceUs / 2);
            EXPECT_TRUE(pingAnswered());
        }
        EXPECT_TRUE(peerClosed(newcomer));
        EXPECT_TRUE(dlm.isImporterLinkUp(true));
        EXPECT_TRUE(pingAnswered());
        // Each case its own burst, so that its first line names its reason; the importer
        // speaks again before the next newcomer comes.
        clock.advanceUs((faultEpisode::quietPeriodSeconds + 1) * 1000000LL);
        settle(importer);
        EXPECT_TRUE(pingAnswered());
    }
    std::vector<std::string> lines;
    for (const auto& e : exporter.sink.entries()) {
        if (e.text.rfind("importer newcomers refused: ", 0) == 0) lines.push_back(e.text);
    }
    ASSERT_EQ(lines.size(), 2 * std::size(cases)) << testing::PrintToString(lines);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(lines[2 * i].rfind("importer newcomers refused: 127.0.0.1:", 0), 0u) << lines[2 * i];
        EXPECT_NE(lines[2 * i].find(std::string(": ") + cases[i].reason), std::string::npos) << lines[2 * i];
        EXPECT_EQ(lines[2 * i + 1], "importer newcomers refused: quiet again after 1 occurrence");
    }
}

// A newcomer that sends a whole frame takes the port: the importer served before is closed,
// and the newcomer registers for itself (what the one before registered gives it nothing),
// its first frame handled as any other.
TEST_F(importerLinkTest, aNewcomerWithAFrameTakesThePortAndMustRegisterItself) {
    uniqueFd first = connectImporter();
    registerImporter(first);
    send(first, wirePacket({0, 0, 0, pingId}, le32({1, 1, 4, 1})));
    receivedLinkPacket ping;
    ASSERT_TRUE(nextReply(first, &ping));
    EXPECT_EQ(ping.fields.aflSeq, 1);

    uniqueFd second = connectImporter();
    settle(first);
    EXPECT_TRUE(dlm.isImporterLinkUp(true)) << "a newcomer that has shown nothing changes nothing";
    core.answerAdmin = true;
    send(second, wirePacket({6, 5, 1, 0x01020001}, text("inherited?")));
    send(second, wirePacket({0, 0, 0, pingId}, le32({1, 1, 4, 1})));
    EXPECT_TRUE(peerClosed(first));
    EXPECT_FALSE(dlm.isImporterLinkUp(true));
    EXPECT_TRUE(settle(second).empty());
    EXPECT_TRUE(core.inputs().empty());
    const receivedLinkPacket reg = registerImporter(second);
    EXPECT_EQ(reg.fields.aflSeq, 0) << "the sequence starts again";

    // An importer that comes back sends its registration at once: answered on the new
    // connection, whose frame came whole.
    uniqueFd again = connectImporter();
    send(again, wirePacket({0, 0, 0, registrationId}, text("importer-1 again")));
    receivedLinkPacket answer;
    linkPacketReader againReader;
    std::vector<receivedLinkPacket> againReplies;
    for (int pass = 0; pass < 200 && againReplies.empty(); ++pass) {
        link().servicePass();
        uint8_t buffer[4096];
        const ssize_t n = recv(again.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) againReader.feed(buffer, static_cast<size_t>(n), &againReplies);
    }
    ASSERT_EQ(againReplies.size(), 1u);
    EXPECT_EQ(againReplies[0].fields.clMsg, registrationId);
    EXPECT_EQ(againReplies[0].fields.aflSeq, 0);
    EXPECT_TRUE(peerClosed(second));
    EXPECT_TRUE(dlm.isImporterLinkUp(true));
}

// An importer whose end died says nothing: a newcomer takes its port once it has been
// silent for the link's time-out, even a newcomer that has sent nothing yet.
TEST_F(importerLinkTest, anImporterSilentPastTheTimeOutGivesWayToANewcomer) {
    uniqueFd gone = connectImporter();
    registerImporter(gone);
    clock.advanceUs(importerSilenceUs / 2);
    uniqueFd newcomer = connectImporter();
    settle(gone);
    EXPECT_TRUE(dlm.isImporterLinkUp(true)) << "half the time-out: the importer keeps its port";
    clock.advanceUs(importerSilenceUs / 2);
    EXPECT_TRUE(peerClosed(gone));
    EXPECT_FALSE(dlm.isImporterLinkUp(true));
    const receivedLinkPacket reg = registerImporter(newcomer);
    EXPECT_EQ(reg.fields.clMsg, registrationId);
    EXPECT_TRUE(dlm.isImporterLinkUp(true));
}

TEST_F(importerLinkTest, crcErrorsAreCountedAndAStreamInSmallPiecesIsWhole) {
    uniqueFd importer = connectImporter();
    std::vector<uint8_t> stream = wirePacket({0, 0, 0, registrationId}, text("bad"), true);
    const std::vector<uint8_t> good = wirePacket({0, 0, 0, registrationId}, text("importer in pieces"));
    stream.insert(stream.end(), good.begin(), good.end());
    for (size_t at = 0; at < stream.size(); at += 3) {
        send(importer, std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                            stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 3, stream.size()))));
        link().servicePass();
    }
    const std::vector<receivedLinkPacket> got = settle(importer);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fields.clMsg, registrationId);
    char status[1024];
    const std::string report(status, static_cast<size_t>(dlm.dlmStatusReport(status, sizeof status)));
    EXPECT_NE(report.find("Imp Packets Received:               1 link CONNECTED\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Imp Packets CRC Errors:             1\n"), std::string::npos) << report;
}

// Refused input: reported as the first of its episode in the error log, counted after.
TEST_F(importerLinkTest, payloadsLargerThanTheCoresBodyAreDropped) {
    processLogScope installed(exporter.log);
    uniqueFd importer = connectImporter();
    registerImporter(importer);
    core.answerAdmin = true;
    for (uint8_t source : {6, 7}) {
        send(importer, wirePacket({source, 5, 1, 0x01020001}, std::vector<uint8_t>(32769, 0xEE)));
        EXPECT_TRUE(settle(importer).empty());
    }
    EXPECT_TRUE(core.inputs().empty());
    EXPECT_EQ(link().droppedPackets(), 2u);
    std::vector<std::string> refused;
    for (const auto& e : exporter.sink.entries()) {
        if (e.text.rfind("importer input refused: ", 0) == 0) refused.push_back(e.text);
    }
    EXPECT_EQ(refused, std::vector<std::string>{
                           "importer input refused: payload of 32769 bytes, more than the 32768 the core takes"});
    send(importer, wirePacket({6, 5, 2, 0x01020001}, std::vector<uint8_t>(32768, 0x11)));
    receivedLinkPacket answer;
    ASSERT_TRUE(nextReply(importer, &answer));
    ASSERT_EQ(core.inputs().size(), 1u);
    EXPECT_EQ(core.inputs()[0].body.size(), 32768u);
}

// Connection after connection of garbage, bad CRCs and oversized payloads: the flood of
// refused input and the burst of connections are each one line in the error log when they
// start and one with their count when they have ended; an importer's close is no error.
TEST_F(importerLinkTest, refusedInputIsLoggedOncePerFlood) {
    processLogScope installed(exporter.log);
    testing::internal::CaptureStdout();
    for (int connection = 0; connection < 20; ++connection) {
        uniqueFd importer = connectImporter();
        registerImporter(importer);
        send(importer, std::vector<uint8_t>{0x13, 0x37, 0x00, 0xFF, 0x41, 0x00});
        send(importer, wirePacket({0, 0, 0, registrationId}, text("bad"), true));
        send(importer, wirePacket({6, 5, 1, 0x01020001}, std::vector<uint8_t>(32769, 0xEE)));
        settle(importer);
    }
    testing::internal::GetCapturedStdout();
    const auto linesOf = [&](const std::string& prefix) {
        std::vector<std::string> lines;
        for (const auto& e : exporter.sink.entries()) {
            if (e.text.rfind(prefix, 0) == 0) lines.push_back(e.text);
        }
        return lines;
    };
    EXPECT_EQ(linesOf("importer input refused: "),
              (std::vector<std::string>{"importer input refused: bytes outside any frame"}));
    std::vector<std::string> connections = linesOf("importer connections: ");
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].rfind("importer connections: new connection from 127.0.0.1:", 0), 0u) << connections[0];
    clock.advanceUs((faultEpisode::quietPeriodSeconds + 1) * 1000000LL);
    link().servicePass();
    const std::vector<std::string> lines = linesOf("importer input refused: ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("importer input refused: quiet again after ", 0), 0u) << lines[1];
    connections = linesOf("importer connections: ");
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[1], "importer connections: quiet again after 20 occurrences");
    EXPECT_EQ(exporter.sink.entries().size(), 4u) << "nothing per connection or per close";
}

}  // namespace

// The exciter link and the core take the manager's lock for every packet: a send to an
// importer that reads nothing must not hold it while it waits for room.
TEST_F(importerLinkTest, aSendWaitingForRoomHoldsNoLockAndALateReaderGetsEveryAnswerWhole) {
    uniqueFd importer = slowImporter();
    registerImporter(importer);
    int pings = 0;
    {
        passThread passes(link());
        pings = pingUntilASendStalls(importer, passes);
        // Under the lock, the pool comes back only once the send has given up (and the
        // connection with it) after its wait of 2 s.
        dlm.returnHdpPacket(dlm.getFreeHdpPacket(true), true);
        EXPECT_FALSE(readUntil(importer, static_cast<size_t>(pings), reader_, replies_)) << "the connection stays";
    }
    ASSERT_EQ(replies_.size(), static_cast<size_t>(pings));
    for (size_t i = 0; i < replies_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(replies_[i].crcGood);
        EXPECT_EQ(replies_[i].fields.aflSeq, i + 1);
        EXPECT_EQ(replies_[i].payload.size(), 12 + importerMaxPingBytes);
    }
}

// An importer that takes nothing for the whole wait loses its own connection, and only it:
// the server stays open, and an importer that connected meanwhile is served next.
TEST_F(importerLinkTest, anImporterThatTakesNothingLosesOnlyItsOwnConnection) {
    uniqueFd stalled = slowImporter();
    registerImporter(stalled);
    passThread passes(link());
    const int pings = pingUntilASendStalls(stalled, passes);
    uniqueFd next = connectImporter();
    send(next, wirePacket({0, 0, 0, registrationId}, text("importer-2")));
    linkPacketReader nextReader;
    std::vector<receivedLinkPacket> nextReplies;
    readUntil(next, 1, nextReader, nextReplies);
    ASSERT_EQ(nextReplies.size(), 1u) << "the importer behind the stalled one registered";
    EXPECT_EQ(nextReplies[0].fields.clMsg, registrationId);
    EXPECT_EQ(nextReplies[0].fields.aflSeq, 0);
    EXPECT_TRUE(readUntil(stalled, static_cast<size_t>(pings), reader_, replies_))
        << "the stalled importer's connection ended";
    EXPECT_LT(replies_.size(), static_cast<size_t>(pings));
}
