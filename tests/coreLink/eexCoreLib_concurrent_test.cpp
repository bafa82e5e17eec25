// The core library: the core thread's calls, the routing of the core's output to the
// links, and the request transaction, with a scripted core (and the real one for INIT).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "radioCore/coreHost.h"
#include "radioCore/eexpx.h"
#include "capturedOutput.h"
#include "coreIo.h"
#include "fakeClock.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
#include "coreLink/eexCoreLib.h"
#include "recorders.h"
#include "recordingLinks.h"
#include "services/errTrcLog.h"
#include "services/memManagerBase.h"
#include "services/wakeSignal.h"

namespace {

constexpr auto patience = std::chrono::seconds(20);
constexpr uint32_t triggerId = 0x7F010001;  // an input that makes the scripted core emit its script
constexpr uint32_t answeredId = 0x03020002;
constexpr uint32_t smxStateUpdateId = 0x02010003;

// One call of the core as the scripted core saw it.
struct coreCall {
    uint32_t numMsg;
    uint32_t handle;
    uint32_t msgId;  // of the first record, 0 without one
    std::vector<uint8_t> body;
};

// Answers INIT with an empty output and handle 1; emits what the script gives for the
// other inputs; records every call.
class scriptedCore {
public:
    using script = std::function<void(const coreCall& call, coreIoBuilder& out)>;

    int call(EEXPX_IO_t* in, EEXPX_IO_t* out) {
        coreCall c{in->numMsg, in->handle, 0, {}};
        std::vector<coreMsg> records;
        if (readCoreMessages(in, &records) && !records.empty()) {
            c.msgId = records[0].msgId;
            c.body = records[0].body;
        }
        coreIoBuilder reply(c.handle == 0 && c.msgId == EEXPX_CORE_MSG_INIT ? 1 : c.handle);
        script respond;
        {
            std::lock_guard<std::mutex> hold(lock_);
            respond = script_;
        }
        if (respond && c.msgId != EEXPX_CORE_MSG_INIT) respond(c, reply);
        const EEXPX_IO_t* io = reply.io();
        memcpy(out, io, EEXPX_IO_HDR_SIZE + io->bLen);
        {
            std::lock_guard<std::mutex> hold(lock_);
            calls_.push_back(std::move(c));
        }
        changed_.notify_all();
        return 1;
    }

    void setScript(script s) {
        std::lock_guard<std::mutex> hold(lock_);
        script_ = std::move(s);
    }
    std::vector<coreCall> calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    // Waits (with a deadline) until the calls satisfy the condition.
    bool waitFor(const std::function<bool(const std::vector<coreCall>&)>& done) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, patience, [&] { return done(calls_); });
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<coreCall> calls_;
    script script_;
};

// Sees the SMX state updates the routing hands over.
class observedCoreLib : public eexCoreLib {
public:
    using eexCoreLib::eexCoreLib;
    int32_t handleSmxUpdate(const EEXPX_MSG_t* record) override {
        smxUpdates.push_back(record->msgLen);
        return 0;
    }
    std::vector<uint32_t> smxUpdates;  // their lengths
};

std::vector<uint8_t> word(uint32_t value) {
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Copies the request into a descriptor, pairs it with a response descriptor of
// responseSize bytes and submits it.
memDescriptor* submitRequest(memManagerBase& mem, exporterAbstractLib& eexIO, coreIoBuilder& request,
                             int32_t responseSize) {
    const EEXPX_IO_t* io = request.io();
    const auto size = static_cast<int32_t>(EEXPX_IO_HDR_SIZE + io->bLen);
    memDescriptor* req = mem.buffGetBySize(size);
    memDescriptor* rsp = mem.buffGetBySize(responseSize);
    memcpy(req->memDescData(), io, static_cast<size_t>(size));
    req->partner = rsp;
    rsp->partner = req;
    EXPECT_EQ(eexIO.eexSubmitRequest(req), 0);
    return req;
}

coreIoBuilder initRequest() {
    coreIoBuilder init(0);
    init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, coreInitImage().bytes);
    return init;
}

class eexCoreLibTest : public testing::Test {
protected:
    void SetUp() override {
        mem.createMemDesc(4, 32);  // the small group first, so that small requests get it
        eexIO.initPciStage2();
        ASSERT_EQ(lib.init(nullptr, nullptr, &links, &eexIO, nullptr, &trace), 0);
    }

    memDescriptor* submit(coreIoBuilder& request, int32_t responseSize) {
        return submitRequest(mem, eexIO, request, responseSize);
    }
    static std::vector<uint32_t> responseHeader(const memDescriptor* request) {
        std::vector<uint32_t> words(3);
        memcpy(words.data(), request->partner->memDescData(), 12);
        return words;
    }
    // Calls service until done or the deadline.
    bool serviceUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            lib.service();
            if (done()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // The INIT transaction: the handle becomes 1 and the core is then called every pass.
    void initCore() {
        coreIoBuilder init = initRequest();
        memDescriptor* request = submit(init, 32);
        ASSERT_TRUE(serviceUntil([&] { return eexIO.eexRequestDone(); }));
        EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
        EXPECT_EQ(responseHeader(request), (std::vector<uint32_t>{0, 0, 1}));
        EXPECT_EQ(lib.getCoreHandle(), 1);
    }
    // Puts the trigger into the input queue and waits until the core has taken it and
    // made one call more, so that its output is in the output queue.
    void emit(const scriptedCore::script& s) {
        core.setScript(s);
        const size_t before = core.calls().size();
        const coreRecord trigger(EEXPX_TO_EXCITER, triggerId);
        ASSERT_EQ(lib.putInputMsg(trigger.msg(), true), 0);
        ASSERT_TRUE(core.waitFor([&](const std::vector<coreCall>& calls) {
            for (size_t i = before; i + 1 < calls.size(); ++i) {
                if (calls[i].msgId == triggerId) return true;
            }
            return false;
        }));
        core.setScript(nullptr);
    }
    // Runs one routing call and returns what it printed.
    std::string serviceOnce() {
        testing::internal::CaptureStdout();
        lib.service();
        return testing::internal::GetCapturedStdout();
    }

    memManagerBase mem;
    scriptedCore core;
    recordingLinks links;
    noCardPciKit noCard;  // these tests need no card
    exporterAbstractLib eexIO{noCard};
    traceLevel trace{0};
    observedCoreLib lib{[this](EEXPX_IO_t* in, EEXPX_IO_t* out) { return core.call(in, out); }};
};

// Emits one record per given output-to word, ids 0x0F000000 + the word.
scriptedCore::script emitTo(std::vector<uint32_t> routes) {
    return [routes](const coreCall& call, coreIoBuilder& out) {
        if (call.msgId != triggerId) return;
        for (uint32_t to : routes) out.add(to, 0x0F000000 + to, word(to));
    };
}

TEST(eexCoreThread, callsTheCoreOneRecordAtATimeOnceTheFirstHasArrived) {
    fakeClock clock;  // the core thread's sleeps advance it, so passes can be counted
    scriptedCore core;
    eexCoreLib lib([&](EEXPX_IO_t* in, EEXPX_IO_t* out) { return core.call(in, out); });
    ASSERT_EQ(lib.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    const int64_t start = clock.nowUs();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (clock.nowUs() - start < 200 * eexCoreLib::passSleepUs && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GE(clock.nowUs() - start, 200 * eexCoreLib::passSleepUs) << "the core thread made no passes";
    EXPECT_TRUE(core.calls().empty()) << "called before the first record";

    constexpr uint32_t producers = 3, perProducer = 300;
    std::vector<std::thread> threads;
    for (uint32_t p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t s = 0; s < perProducer; ++s) {
                std::vector<uint8_t> body = word(p);
                const std::vector<uint8_t> sequence = word(s);
                body.insert(body.end(), sequence.begin(), sequence.end());
                const coreRecord record(EEXPX_TO_EXCITER, 0x04010001, body);
                EXPECT_EQ(lib.putInputMsg(record.msg(), true), 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(core.waitFor([&](const std::vector<coreCall>& calls) { return calls.size() >= producers * perProducer; }));
    const std::vector<coreCall> calls = core.calls();
    uint32_t next[producers] = {};
    for (const coreCall& c : calls) {
        ASSERT_EQ(c.numMsg, 1u) << "handle 0: only calls with a record";
        ASSERT_EQ(c.body.size(), 8u);
        uint32_t producer = 0, sequence = 0;
        memcpy(&producer, c.body.data(), 4);
        memcpy(&sequence, c.body.data() + 4, 4);
        ASSERT_LT(producer, producers);
        EXPECT_EQ(sequence, next[producer]++) << "producer " << producer;
    }

    // Once INIT has given the handle, the core is called on every pass, also without input.
    const coreRecord init(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT);
    ASSERT_EQ(lib.putInputMsg(init.msg(), true), 0);
    ASSERT_TRUE(core.waitFor([&](const std::vector<coreCall>& all) {
        size_t empty = 0;
        for (size_t i = calls.size(); i < all.size(); ++i) empty += all[i].numMsg == 0 && all[i].handle == 1;
        return empty >= 5;
    }));
    EXPECT_EQ(lib.getCoreHandle(), 1);
    lib.stopCoreThread();
}

TEST_F(eexCoreLibTest, routesEveryOutputToWord) {
    initCore();
    trace = 1;
    emit(emitTo({0, 1, 2, 3, 4, 5, 6, 7}));
    caughtStdout caught;
    ASSERT_TRUE(serviceUntil([&] { return links.sent().size() == 5; }));
    const std::string printed = caught.take();
    const std::pair<const char*, uint32_t> expected[] = {
        {"importerData", 0x0F000000}, {"admin", 0x0F000001}, {"e2x", 0x0F000002}, {"eas", 0x0F000006},
        {"rcc", 0x0F000007}};
    ASSERT_EQ(links.sent().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(links.sent()[i].queue, expected[i].first);
        EXPECT_EQ(links.sent()[i].msgId(), expected[i].second);
        EXPECT_EQ(links.sent()[i].cl.size(), 16u);  // the CL header and the body
    }
    for (const char* text : {"Invalid EEXPX_TO_EXPORTER message of 0x0f000003\n",
                             "Unknown OutputTo: 00000004 with message ID 0f000004\n",
                             "Unknown OutputTo: 00000005 with message ID 0f000005\n", "EAS/RCC Response\n"}) {
        EXPECT_NE(printed.find(text), std::string::npos) << text << " in:\n" << printed;
    }
    EXPECT_EQ(links.freePackets(), 100u);
}

// Each exciter packet carries the opening of the core that made it, however far the routing
// lags: a core opened, emitting, closed and opened again before the routing runs leaves
// its packets marked with its own opening and the new core's with the next.
// What the core says it cannot put on air reaches the error log from the core thread,
// under the core module's name, function and line, whatever the core trace flag.
TEST_F(eexCoreLibTest, coreNoticesReachTheErrorLog) {
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    processLogScope logScope{log};
    initCore();
    testing::internal::CaptureStdout();
    emit([](const coreCall& call, coreIoBuilder&) {
        if (call.msgId == triggerId) coreNotice(321, "siscpd", "sendableEncode", "the slogan goes on air empty");
    });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].text, "ERROR in siscpd::sendableEncode() - line 321: the slogan goes on air empty");
}

TEST_F(eexCoreLibTest, exciterPacketsCarryTheOpeningOfTheCoreThatMadeThem) {
    initCore();
    emit(emitTo({EEXPX_TO_EXCITER}));
    const size_t beforeReopening = core.calls().size();
    const coreRecord close(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
    ASSERT_EQ(lib.putInputMsg(close.msg(), true), 0);
    coreIoBuilder init = initRequest();
    ASSERT_EQ(lib.putInputMsg(reinterpret_cast<const EEXPX_MSG_t*>(eexpxMessages(init.io())), true), 0);
    // The reopened core is called again at once: its INIT need not be the last call by the
    // time this thread looks.
    ASSERT_TRUE(core.waitFor([beforeReopening](const std::vector<coreCall>& calls) {
        for (size_t i = beforeReopening; i < calls.size(); ++i)
            if (calls[i].msgId == EEXPX_CORE_MSG_INIT) return true;
        return false;
    }));
    emit(emitTo({EEXPX_TO_EXCITER, EEXPX_TO_EXCITER}));
    serviceOnce();
    std::vector<uint32_t> generations;
    for (const recordingLinks::sentPacket& p : links.sent()) {
        if (p.queue == "e2x") generations.push_back(p.coreGeneration);
    }
    EXPECT_EQ(generations, (std::vector<uint32_t>{1, 2, 2}));
}

TEST_F(eexCoreLibTest, exporterMessages) {
    initCore();
    trace = 1;
    emit([](const coreCall& call, coreIoBuilder& out) {
        if (call.msgId != triggerId) return;
        out.add(EEXPX_TO_EXPORTER, smxStateUpdateId, std::vector<uint8_t>(108));
        out.add(EEXPX_TO_EXPORTER, 0x02020001, std::vector<uint8_t>(276));
        out.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_ERROR_ID, std::vector<uint8_t>(260));
    });
    caughtStdout caught;
    ASSERT_TRUE(serviceUntil([&] { return !lib.smxUpdates.empty(); }));
    lib.service();
    const std::string printed = caught.take();
    EXPECT_EQ(lib.smxUpdates, std::vector<uint32_t>{120});
    EXPECT_EQ(printed.find("0x02020001"), std::string::npos) << "the SMX status is ignored";
    EXPECT_NE(printed.find("Invalid EEXPX_TO_EXPORTER message of 0x01010003\n"), std::string::npos) << printed;
    EXPECT_TRUE(links.sent().empty());
}

// The exciter's queue refusing a packet: the packet is held, routing stops for the call,
// and the next call offers it first, so the exciter gets its packets in order.
TEST_F(eexCoreLibTest, refusedExciterPacketIsHeldAndOfferedFirst) {
    initCore();
    links.refuse("e2x", true);
    emit(emitTo({EEXPX_TO_EXCITER, EEXPX_TO_RCC, EEXPX_TO_EXCITER}));
    EXPECT_EQ(serviceOnce(), "Could not send Exciter link packet (-1)\n");
    EXPECT_EQ(serviceOnce(), "Could not send Exciter link packet (-1)\n") << "nothing else is routed while it is held";
    EXPECT_TRUE(links.sent().empty());
    links.refuse("e2x", false);
    EXPECT_EQ(serviceOnce(), "");
    ASSERT_EQ(links.sent().size(), 3u);
    const std::pair<const char*, uint32_t> expected[] = {{"e2x", 0x0F000002}, {"rcc", 0x0F000007}, {"e2x", 0x0F000002}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(links.sent()[i].queue, expected[i].first) << i;
        EXPECT_EQ(links.sent()[i].msgId(), expected[i].second) << i;
    }
    lib.service();
    EXPECT_EQ(links.sent().size(), 3u) << "the held message was released once";
    EXPECT_TRUE(links.dropped().empty());
}

// Any other queue refusing a packet holds nothing up: an answer or an importer's packet
// that finds its queue full is given up, and the exciter's packets behind it go on in the
// same call.
TEST_F(eexCoreLibTest, refusedAnswersAndImporterPacketsAreDroppedAndTheExciterGoesOn) {
    initCore();
    struct droppedCase {
        uint32_t outputTo;
        const char* queue;
    };
    const droppedCase cases[] = {{EEXPX_TO_IMPORTER_DATA, "importerData"},
                                 {EEXPX_TO_IMPORTER_ADMIN, "admin"},
                                 {EEXPX_TO_EAS, "eas"},
                                 {EEXPX_TO_RCC, "rcc"}};
    for (const droppedCase& c : cases) {
        SCOPED_TRACE(c.queue);
        const size_t sentBefore = links.sent().size();
        const size_t droppedBefore = links.dropped().size();
        links.refuse(c.queue, true);
        emit(emitTo({c.outputTo, c.outputTo, EEXPX_TO_EXCITER}));
        EXPECT_EQ(serviceOnce(), "") << "the links report what they drop, once per episode";
        ASSERT_EQ(links.sent().size(), sentBefore + 1);
        EXPECT_EQ(links.sent().back().queue, "e2x");
        ASSERT_EQ(links.dropped().size(), droppedBefore + 2);
        for (size_t i = droppedBefore; i < links.dropped().size(); ++i) {
            EXPECT_EQ(links.dropped()[i].outputTo, c.outputTo);
            EXPECT_EQ(links.dropped()[i].msgId, 0x0F000000 + c.outputTo);
        }
        links.refuse(c.queue, false);
        lib.service();
        EXPECT_EQ(links.sent().size(), sentBefore + 1) << "nothing is held to be offered again";
    }
    EXPECT_EQ(links.freePackets(), 100u);
}

TEST_F(eexCoreLibTest, emptyPoolDropsMessagesAndRoutingGoesOn) {
    initCore();
    links.drainPool();
    emit(emitTo({EEXPX_TO_EXCITER, EEXPX_TO_EXCITER, EEXPX_TO_IMPORTER_DATA, EEXPX_TO_MONITOR_AUDIO}));
    EXPECT_EQ(serviceOnce(), "Unknown OutputTo: 00000004 with message ID 0f000004\n");
    EXPECT_EQ(links.offers(), 0u);
}

TEST_F(eexCoreLibTest, unbuildablePacketIsReportedAndGoesBackToThePool) {
    initCore();
    emit([](const coreCall& call, coreIoBuilder& out) {
        if (call.msgId != triggerId) return;
        std::vector<uint8_t> packet = clPacket(0x0F000002, word(1));
        packet[11] = 9;  // a CL length that disagrees with the record
        out.addPacket(EEXPX_TO_EXCITER, packet, static_cast<uint32_t>(packet.size()));
        out.add(EEXPX_TO_EXCITER, 0x0F000012, word(2));
    });
    EXPECT_EQ(serviceOnce(), "Invalid HDP packet (-1)\n");
    ASSERT_EQ(links.sent().size(), 1u);
    EXPECT_EQ(links.sent()[0].msgId(), 0x0F000012u);
    EXPECT_EQ(links.freePackets(), 100u);
}

// The core may fill its whole output bound; the area it writes into holds it.
TEST_F(eexCoreLibTest, outputUpToTheCoresBoundIsRouted) {
    initCore();
    constexpr uint32_t body = EEXPX_MAX_IO_BYTES - 12 - 8 - 12 - 24;
    emit([](const coreCall& call, coreIoBuilder& out) {
        if (call.msgId == triggerId) out.add(EEXPX_TO_EXCITER, 0x0F000002, std::vector<uint8_t>(body, 0x5A));
    });
    EXPECT_EQ(serviceOnce(), "");
    ASSERT_EQ(links.sent().size(), 1u);
    EXPECT_EQ(links.sent()[0].cl.size(), 12u + body);
    EXPECT_EQ(links.sent()[0].cl.back(), 0x5A);
}

// The answer is what the core emits for the exporter in the call that took up the
// request; the exciter message of the same call still reaches its queue.
TEST_F(eexCoreLibTest, answerOfTheRequestReachesTheResponse) {
    initCore();
    // An output for the exporter from before the request is no answer.
    emit(emitTo({EEXPX_TO_EXPORTER}));
    core.setScript([](const coreCall& call, coreIoBuilder& out) {
        if (call.msgId != answeredId) return;
        out.add(EEXPX_TO_EXCITER, 0x0F000002, word(7));
        out.add(EEXPX_TO_EXPORTER, answeredId, word(0xA5A5));
        out.add(EEXPX_TO_EXPORTER, smxStateUpdateId, std::vector<uint8_t>(108));
    });
    coreIoBuilder request;
    request.add(EEXPX_TO_EXPORTER, answeredId, word(3));
    memDescriptor* req = submit(request, 12 + 24 + 128);
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_NEW_COMMAND);
    ASSERT_TRUE(serviceUntil([&] { return eexIO.eexRequestDone(); }));
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
    EXPECT_EQ(req->status, TX_PASS);
    EXPECT_EQ(eexIO.ioGetEex(), req);

    ASSERT_EQ(links.sent().size(), 1u);
    EXPECT_EQ(links.sent()[0].queue, "e2x");
    EXPECT_EQ(lib.smxUpdates, std::vector<uint32_t>{120}) << "the state update of the answer is still handled";

    EEXPX_IO_t* response = reinterpret_cast<EEXPX_IO_t*>(req->partner->memDescData());
    EXPECT_EQ(response->numMsg, 2u);
    EXPECT_EQ(response->bLen, 24u + 128u);
    EXPECT_EQ(response->handle, 1u);
    std::vector<coreMsg> answers;
    ASSERT_TRUE(readCoreMessages(response, &answers));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].msgId, answeredId);
    EXPECT_EQ(answers[0].body, word(0xA5A5));
    EXPECT_EQ(answers[1].msgId, smxStateUpdateId);
}

TEST_F(eexCoreLibTest, answerLargerThanTheResponseIsLeftOut) {
    initCore();
    core.setScript([](const coreCall& call, coreIoBuilder& out) {
        if (call.msgId == answeredId) out.add(EEXPX_TO_EXPORTER, answeredId, std::vector<uint8_t>(668));
    });
    coreIoBuilder request;
    request.add(EEXPX_TO_EXPORTER, answeredId);
    memDescriptor* req = submit(request, 12 + 20);
    caughtStdout caught;
    ASSERT_TRUE(serviceUntil([&] { return eexIO.eexRequestDone(); }));
    const std::string printed = caught.take();
    EXPECT_NE(printed.find("No room for answer 0x03020002 of 688 bytes in the response (32 bytes)"), std::string::npos)
        << printed;
    EXPECT_EQ(responseHeader(req), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
}

TEST_F(eexCoreLibTest, emptyRequestEndsAfterTheNextCoreCall) {
    initCore();
    coreIoBuilder empty;
    memDescriptor* req = submit(empty, 12 + 688);
    lib.service();
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_IN_PROCESS);
    ASSERT_TRUE(serviceUntil([&] { return eexIO.eexRequestDone(); }));
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
    EXPECT_EQ(responseHeader(req), (std::vector<uint32_t>{0, 0, 1}));
}

TEST_F(eexCoreLibTest, requestThatDoesNotFitIsReportedAndStillGoesInProcess) {
    initCore();
    coreIoBuilder request;
    request.add(EEXPX_TO_EXPORTER, answeredId, std::vector<uint8_t>(eexCoreLib::queueCapacity));
    memDescriptor* req = submit(request, 12 + 688);
    testing::internal::CaptureStderr();
    lib.service();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR in qmEexCoreLib::service(): Not all messages written to msg queue FIFO (0 exp: 1)\n");
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_IN_PROCESS);
    ASSERT_TRUE(serviceUntil([&] { return eexIO.eexRequestDone(); }));
    EXPECT_EQ(responseHeader(req), (std::vector<uint32_t>{0, 0, 1}));
    for (const coreCall& c : core.calls()) EXPECT_NE(c.msgId, answeredId);
}

// The core is closed and initialised again, as the console's "m cc" and "m ci" do. The
// input that reaches the closed core meanwhile (the audio goes on) is refused: however
// many records, one episode in the error log, its start and its end with the count, and
// one status print of the input queue. The closed core opens and closes its pools (some
// 3 MB) for every record it refuses, which the sanitizers' allocator makes slow: a few
// records show the episode as well as many.
TEST(eexCoreLibRealCore, initTransactionEndsWithTheHandleAndCloseForgetsIt) {
    constexpr int refusedWhileClosed = 20;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    processLogScope logScope{log};
    memManagerBase mem;
    recordingLinks links(100);
    noCardPciKit noCard;  // these tests need no card
    exporterAbstractLib eexIO{noCard};
    eexIO.initPciStage2();
    // The real core, with the message of each call noted (0 for a call without one).
    std::mutex callsLock;
    std::vector<uint32_t> calledWith;
    eexCoreLib lib([&](EEXPX_IO_t* in, EEXPX_IO_t* out) {
        {
            std::lock_guard<std::mutex> hold(callsLock);
            uint32_t id = 0;
            if (in->numMsg > 0) memcpy(&id, eexpxMessages(in) + EEXPX_MSG_HDR_SIZE + 4, sizeof id);
            calledWith.push_back(__builtin_bswap32(id));
        }
        return eexpx_process(in, out);
    });
    ASSERT_EQ(lib.init(nullptr, nullptr, &links, &eexIO, nullptr, nullptr), 0);
    // Routing runs as the exporter's main loop runs it: between passes it waits for the
    // core's output, or a busy loop's bound, leaving the processor to the core thread.
    const auto serviceUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            lib.service();
            mainLoopWake().wait(eexCoreLib::passSleepUs);
        }
        return done();
    };
    const auto calls = [&] {
        std::lock_guard<std::mutex> hold(callsLock);
        return calledWith.size();
    };
    caughtStdout caught;
    for (int round = 0; round < 3; ++round) {
        coreIoBuilder init = initRequest();
        memDescriptor* req = submitRequest(mem, eexIO, init, 32);
        ASSERT_TRUE(serviceUntil([&] { return eexIO.eexRequestDone(); }));
        EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
        uint32_t words[3];
        memcpy(words, req->partner->memDescData(), sizeof words);
        EXPECT_EQ(words[0], 0u);
        EXPECT_EQ(words[1], 0u);
        EXPECT_EQ(words[2], 1u) << round;
        EXPECT_EQ(lib.getCoreHandle(), 1);
        lib.service();
        eexIO.initPciStage2();
        if (round == 2) break;

        const coreRecord close(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
        EXPECT_EQ(lib.putInputMsg(close.msg(), true), 0);
        ASSERT_TRUE(serviceUntil([&] { return lib.getCoreHandle() == 0; })) << "the closed core's handle is kept";
        const size_t before = calls();
        const coreRecord strobe(EEXPX_TO_EXCITER, EEXPX_CORE_MSG_STROBE, std::vector<uint8_t>(4, 0));
        for (int i = 0; i < refusedWhileClosed; ++i) ASSERT_EQ(lib.putInputMsg(strobe.msg(), true), 0);
        ASSERT_TRUE(serviceUntil([&] { return calls() >= before + refusedWhileClosed; }));
    }
    lib.stopCoreThread();
    const std::string printed = caught.take();
    // After each CLOSE the next call without a record is made only after the new INIT: a
    // closed core is called only with the input that came for it.
    {
        std::lock_guard<std::mutex> hold(callsLock);
        int callsOfAClosedCore = 0;
        bool closed = false;
        for (uint32_t id : calledWith) {
            if (closed && id == 0) ++callsOfAClosedCore;
            if (id == EEXPX_CORE_MSG_CLOSE) closed = true;
            if (id == EEXPX_CORE_MSG_INIT) closed = false;
        }
        EXPECT_EQ(callsOfAClosedCore, 0);
    }
    std::vector<std::string> said;
    for (const recordingSyslog::entry& e : sink.entries()) said.push_back(e.text);
    const std::string start =
        "core not open: input refused until an INIT opens it (eexpx_process() failed with code 2)";
    const std::string end =
        "core not open: opened by an INIT after " + std::to_string(refusedWhileClosed) + " occurrences";
    EXPECT_EQ(said, (std::vector<std::string>{start, end, start, end}));
    size_t queuePrints = 0;
    for (size_t at = printed.find("eexMsgQueue:"); at != std::string::npos; at = printed.find("eexMsgQueue:", at + 1))
        ++queuePrints;
    EXPECT_EQ(queuePrints, 2u) << "the queue's status once an episode";
}

// A thread that holds a slot of the thread table until released.
struct slotHolder {
    std::mutex lock;
    std::condition_variable released;
    bool done = false;
    static void* run(void* argument) {
        auto* self = static_cast<slotHolder*>(argument);
        std::unique_lock<std::mutex> hold(self->lock);
        self->released.wait(hold, [&] { return self->done; });
        return nullptr;
    }
};

// Without its core thread (the thread table full), the library says why, and routing still
// returns on every call, so that the caller's time limit for INIT runs out.
TEST(eexCoreLibNoThread, serviceReturnsAndTheInitLimitRunsOut) {
    slotHolder holder;
    std::vector<std::unique_ptr<threadObject>> held;
    for (;;) {
        auto thread = std::make_unique<threadObject>();
        thread->threadFunc = slotHolder::run;
        thread->arg = &holder;
        if (osaCreateThread(thread.get()) != 0) break;
        held.push_back(std::move(thread));
    }
    ASSERT_FALSE(held.empty());
    {
        fakeClock clock;
        memManagerBase mem;
        noCardPciKit noCard;  // these tests need no card
        exporterAbstractLib eexIO{noCard};
        eexIO.initPciStage2();
        eexCoreLib lib;
        const capturedOutput printed =
            captureOutput([&] { EXPECT_EQ(lib.init(nullptr, nullptr, nullptr, &eexIO, nullptr, nullptr), -1); });
        EXPECT_EQ(printed.err,
                  "ERROR in qmEexCoreLib::init(): Unable to start the core thread: Resource temporarily unavailable\n");

        coreIoBuilder init = initRequest();
        submitRequest(mem, eexIO, init, 32);
        int calls = 0;
        while (eexIO.eexElapsed() <= 2000000 && calls < 5000) {
            lib.service();
            clock.advanceUs(2000);
            ++calls;
        }
        EXPECT_EQ(calls, 1001);
        EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_IN_PROCESS);
        EXPECT_FALSE(eexIO.eexRequestDone());
    }
    {
        std::lock_guard<std::mutex> hold(holder.lock);
        holder.done = true;
    }
    holder.released.notify_all();
    for (auto& thread : held) osaDeleteThread(thread.get());
}

}  // namespace
