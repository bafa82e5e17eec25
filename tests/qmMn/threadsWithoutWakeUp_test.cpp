// Every part of the exporter whose thread waits on a wake-up, made while the process has
// no descriptor left (its wake-up then has none) and started once descriptors are back:
// the start of its thread is refused with the reason, as any refused thread start, for
// nothing could end that thread's wait, nor the join of the way out that waits for it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "coreLink/eexCoreLib.h"
#include "descriptorShortage.h"
#include "links/dataLinkManager.h"
#include "longRuns.h"
#include "recorders.h"
#include "rtp/rtpSink.h"
#include "rtp/rtpSource.h"
#include "services/errTrcLog.h"

using namespace audioStreamingSpace;

namespace {

constexpr uint16_t unusedPort = 4444;

TEST(threadsWithoutWakeUp, eachPartRefusesTheStartOfAThreadWhoseWakeUpWasNotMade) {
    // The undefined-behaviour checks of a class's first calls read memory through a pipe,
    // which a process without descriptors cannot make.
    if (underSanitizer()) GTEST_SKIP() << "the sanitizers' own checks need descriptors the shortage leaves none of";
    // Each part made: a start of its thread, true when it started.
    using start = std::function<bool()>;
    const struct {
        const char* part;
        std::function<start()> make;
        const char* reason;
    } parts[] = {
        {"the core library",
         [] {
             auto core = std::make_shared<eexCoreLib>();
             return [core] { return core->init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0; };
         },
         "Unable to start the core thread: Too many open files"},
        {"the data link manager",
         [] {
             auto links = std::make_shared<dataLinkManager>();
             return [links] { return links->initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr) == OSA_OK; };
         },
         "Could not start the importer thread: Too many open files"},
        {"the RTP receiver",
         [] {
             auto sink = std::make_shared<CRtpSink>(1, 88200, 2);
             return [sink] { return sink->startReceiver(unusedPort, 4410, 2205, 44100.0, 44100.0) == streamOk; };
         },
         "Unable to start RTP receive thread: Too many open files"},
        {"the RTP transmitter",
         [] {
             auto source = std::make_shared<CRtpSource>(1, 88200, 2);
             return [source] { return source->startTransmitter("127.0.0.1", unusedPort, 0) == streamOk; };
         },
         "Unable to start RTP transmit thread: Too many open files"},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.part);
        recordingSyslog syslog;
        ErrTrcLog log{&syslog};
        processLogScope installed{log};
        start startPart;
        {
            const descriptorShortage none;
            ASSERT_TRUE(none.holds());
            startPart = part.make();
        }
        EXPECT_FALSE(startPart());
        std::string said;
        for (const std::string& report : syslog.reports()) said += report + "\n";
        EXPECT_NE(said.find(part.reason), std::string::npos) << said;
    }
}

}  // namespace
