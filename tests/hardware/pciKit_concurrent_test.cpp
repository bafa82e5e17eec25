// The PCI kit over simulated cards and the kit that finds none: scans, device handles,
// the interrupt thread with the three-step acknowledge, DMA buffers.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "capturedOutput.h"
#include "hardware/noCardPciKit.h"
#include "forkedPeer.h"
#include "hardware/sim/simPciKit.h"
#include "longRuns.h"
#include "refusingThreadStarter.h"
#include "tempDir.h"
#include "workingDir.h"

using namespace pciKit;

namespace {

constexpr uint32_t cardVendor = 0x10EE;
constexpr uint32_t cardDevice = 0x1008;

// The acknowledge the card code gives the kit: read the mask register, accept on any
// bit, write 0 there.
const transferCommand acknowledge[3] = {
    {transferOperation::read32, cardRegister::intMask, 0},
    {transferOperation::maskTest, 0, 0xFFFFFFFF},
    {transferOperation::write32, cardRegister::intMask, 0},
};

// Returns null when the scan fails, nothing matches or the information cannot be read. The status
// of the open itself is dropped, so a caller learns of a refused open only by testing the pointer.
device* openFirst(driver& kit, uint32_t vendor, uint32_t deviceId, void* context) {
    pciScanResult scan;
    if (kit.pciScanDevices(vendor, deviceId, scan) != statusSuccess || scan.count == 0) return nullptr;
    pciDeviceInfo info;
    info.slot = scan.matches[0].slot;
    if (kit.pciGetDeviceInfo(info) != statusSuccess) return nullptr;
    device* opened = nullptr;
    kit.pciDeviceOpen(info, context, opened);
    return opened;
}

// What the card code's interrupt handler does, recorded.
struct handlerLog {
    // Guards thread, maskSeen and calls, which the kit's thread writes. dev and clearStatus are
    // set before interrupts are enabled and are read without the lock.
    std::mutex lock;
    std::condition_variable changed;
    device* dev = nullptr;
    std::thread::id thread;
    uint32_t maskSeen = 0xFFFFFFFF;
    uint32_t calls = 0;
    bool clearStatus = true;

    static void callback(void* context, const interruptResult& result) {
        auto* log = static_cast<handlerLog*>(context);
        uint32_t mask = 0;
        log->dev->readAddr32(0, cardRegister::intMask, mask);
        uint32_t status = 0;
        log->dev->readAddr32(0, cardRegister::intStatus, status);
        // Writing back the bits just read clears the cause. It comes before the mask is armed
        // again, since an armed mask with the cause still set interrupts at once.
        if (log->clearStatus) log->dev->writeAddr32(0, cardRegister::intStatus, status);
        log->dev->writeAddr32(0, cardRegister::intMask, cardBit::dmaTimeout);
        std::lock_guard<std::mutex> hold(log->lock);
        log->thread = std::this_thread::get_id();
        log->maskSeen = mask;
        // Takes the kit's own count instead of adding one, so waitCalls measures what the kit
        // reports.
        log->calls = result.count;
        log->changed.notify_all();
    }
    bool waitCalls(uint32_t n) {
        std::unique_lock<std::mutex> hold(lock);
        // The condition is tested before sleeping, so a call that came before the wait still
        // counts. After ten seconds without enough calls it returns false, and the test fails
        // instead of hanging.
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return calls >= n; });
    }
};

}  // namespace

TEST(pciKit, scansFindNoneOneOrTwoCardsByIdOrWildcard) {
    simCard first;
    simCard second;
    simCardConfig other;
    other.deviceId = 0x1009;
    simCard third(other);
    struct caseRow {
        std::vector<simCard*> cards;
        uint32_t vendor;
        uint32_t deviceId;
        uint32_t found;
    };
    // An id of 0 matches any value, each id on its own: vendor 0 with device 0x1009 still picks
    // only the third card, and vendor 0x1234 with device 0 finds none. Finding none is a
    // successful scan with count 0.
    const caseRow rows[] = {
        {{}, cardVendor, cardDevice, 0},
        {{&first}, cardVendor, cardDevice, 1},
        {{&first, &second}, cardVendor, cardDevice, 2},
        {{&first, &third}, cardVendor, cardDevice, 1},
        {{&first, &third}, 0, 0, 2},
        {{&first, &third}, 0, 0x1009, 1},
        {{&first}, 0x1234, 0, 0},
    };
    for (const caseRow& row : rows) {
        simPciKit kit(row.cards);
        ASSERT_EQ(kit.driverOpen(), statusSuccess);
        pciScanResult scan;
        ASSERT_EQ(kit.pciScanDevices(row.vendor, row.deviceId, scan), statusSuccess);
        EXPECT_EQ(scan.count, row.found);
        std::set<uint32_t> buses;
        for (uint32_t i = 0; i < scan.count; ++i) buses.insert(scan.matches[i].slot.bus);
        // A set drops duplicates, so equal sizes mean that each match sits on a bus number of its
        // own.
        EXPECT_EQ(buses.size(), scan.count);
    }
}

TEST(pciKit, deviceInformationHandleAndAddressSpaceZero) {
    simCard card;
    simPciKit kit({&card});
    pciScanResult scan;
    EXPECT_EQ(kit.pciScanDevices(0, 0, scan), statusNotOpen);
    ASSERT_EQ(kit.driverOpen(), statusSuccess);
    kit.pciScanDevices(cardVendor, cardDevice, scan);
    pciDeviceInfo info;
    // The slot is the input of pciGetDeviceInfo; the items are what it fills in.
    info.slot = scan.matches[0].slot;
    ASSERT_EQ(kit.pciGetDeviceInfo(info), statusSuccess);
    ASSERT_EQ(info.itemCount, 3u);
    EXPECT_EQ(info.items[0].type, pciItemType::memory);
    EXPECT_EQ(info.items[0].bytes, cardRegister::spaceBytes);
    EXPECT_EQ(info.items[1].type, pciItemType::interrupt);
    EXPECT_EQ(info.items[2].type, pciItemType::bus);

    int context = 42;
    device* opened = nullptr;
    ASSERT_EQ(kit.pciDeviceOpen(info, &context, opened), statusSuccess);
    EXPECT_EQ(opened->context(), &context);
    EXPECT_EQ(opened->addressSpaceCount(), 1u);
    EXPECT_TRUE(opened->addressSpaceIsActive(0));
    // An index past the single address space answers false, so asking is allowed before knowing
    // the count.
    EXPECT_FALSE(opened->addressSpaceIsActive(1));
    EXPECT_EQ(opened->addressSpace(0).kernelAddress, info.items[0].kernelAddress);
    uint32_t revision = 0;
    opened->readAddr32(0, cardRegister::revisionId, revision);
    EXPECT_EQ(revision, card.config().revisionId);
    EXPECT_EQ(kit.pciDeviceClose(opened), statusSuccess);
    // The kit has to tell a handle it has closed from an open one, as the second close gets a
    // status of its own.
    EXPECT_EQ(kit.pciDeviceClose(opened), statusInvalidHandle);

    pciDeviceInfo missing;
    missing.slot.bus = 40;
    EXPECT_EQ(kit.pciGetDeviceInfo(missing), statusNoDevice);
}

TEST(pciKit, theCallbackRunsOnTheKitThreadAfterTheAcknowledge) {
    simCard card;
    simPciKit kit({&card});
    kit.driverOpen();
    handlerLog log;
    log.dev = openFirst(kit, cardVendor, cardDevice, nullptr);
    ASSERT_NE(log.dev, nullptr);
    ASSERT_EQ(log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log), statusSuccess);
    EXPECT_TRUE(log.dev->intIsEnabled());
    // A second enable is turned down while the first stays in force, which the waits below rely
    // on.
    EXPECT_EQ(log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log), statusAlreadyDone);

    // The acknowledge accepts only if the mask register reads nonzero, so the mask must be armed
    // before the card raises anything.
    log.dev->writeAddr32(0, cardRegister::intMask, cardBit::dmaTimeout);
    card.injectDmaTimeout();
    ASSERT_TRUE(log.waitCalls(1));
    // Raised only after the first call is recorded, by when the handler has cleared the status and
    // armed the mask again. Raised earlier, the two could merge into one call and the wait for the
    // second would time out.
    card.injectDmaTimeout();
    ASSERT_TRUE(log.waitCalls(2));
    {
        std::lock_guard<std::mutex> hold(log.lock);
        EXPECT_NE(log.thread, std::this_thread::get_id());
        // The handler arms the mask on leaving, yet the next call reads 0, because the acknowledge
        // wrote 0 before the callback ran. The field starts as 0xFFFFFFFF, so a handler that did
        // not run cannot pass.
        EXPECT_EQ(log.maskSeen, 0u);
    }
    EXPECT_EQ(log.dev->intDisable(), statusSuccess);
    EXPECT_FALSE(log.dev->intIsEnabled());
    EXPECT_EQ(log.dev->intDisable(), statusAlreadyDone);
}

TEST(pciKit, disablingJoinsTheThreadWhileTheLineIsHeld) {
    simCard card;
    simPciKit kit({&card});
    kit.driverOpen();
    handlerLog log;
    log.clearStatus = false;  // the handler re-arms the mask but never clears the cause
    log.dev = openFirst(kit, cardVendor, cardDevice, nullptr);
    ASSERT_EQ(log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log), statusSuccess);
    log.dev->writeAddr32(0, cardRegister::intMask, cardBit::dmaTimeout);
    card.injectDmaTimeout();
    // One injection is enough for fifty calls: the cause stays set, so each arming of the mask
    // interrupts again. The disable below therefore meets a thread that is busy with callbacks.
    ASSERT_TRUE(log.waitCalls(50));
    EXPECT_EQ(log.dev->intDisable(), statusSuccess);
    // Closing a device with interrupts on stops them too.
    ASSERT_EQ(log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log), statusSuccess);
    // The log is declared after the kit and destroyed before it, so the thread that writes to it
    // must have stopped by the time the close returns.
    EXPECT_EQ(kit.pciDeviceClose(log.dev), statusSuccess);
}

// The bytes of address space the process holds now.
size_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    // The first field of statm is the total program size in pages. Multiplied by the page size it
    // is in bytes, the unit RLIMIT_AS uses.
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A process without room for one more thread's stack gets no interrupt thread: the kit
// refuses, as a kernel side without resources would, instead of ending the process; once
// there is room again interrupts come on. In a child of its own, whose limit ends with it.
TEST(pciKit, anInterruptThreadThatCannotStartIsRefused) {
    if (underSanitizer()) GTEST_SKIP() << "the sanitizers reserve address space of their own";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Fork carries only the calling thread into the child, so the card and kit are built after
        // it and start any threads of their own here.
        simCard card;
        simPciKit kit({&card});
        kit.driverOpen();
        handlerLog log;
        log.dev = openFirst(kit, cardVendor, cardDevice, nullptr);
        // A stack larger than any that ended threads left for reuse: the thread needs new
        // address space, and the limit leaves it less than that.
        constexpr size_t stackBytes = 64u << 20;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stackBytes);
        // The kit creates its thread inside intEnable, out of reach of these attributes, so the
        // size is made the process default for threads started without attributes of their own.
        pthread_setattr_default_np(&attributes);
        rlimit was{};
        getrlimit(RLIMIT_AS, &was);
        rlimit tight = was;
        // Leaves 32 MiB above what is in use: too little for the 64 MiB stack, but enough for
        // small allocations on the way to the refusal. Only the soft limit drops, so the child may
        // raise it again without privileges.
        tight.rlim_cur = addressSpaceInUse() + stackBytes / 2;
        setrlimit(RLIMIT_AS, &tight);
        const kitStatus refused = log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log);
        const bool off = !log.dev->intIsEnabled();
        setrlimit(RLIMIT_AS, &was);
        const kitStatus enabled = log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log);
        // Test failures recorded in the child would not reach the parent, so the exit code carries
        // the result: 1 for a wrong refusal, 2 for a failed second enable, 0 for success. _exit
        // skips destructors and the exit handlers inherited from the test program.
        _exit(refused != statusNoResources || !off ? 1 : enabled != statusSuccess ? 2 : 0);
    }
    const int status = awaitChildEnd(child);
    // An exception escaping from the failed thread start would end the child by SIGABRT, which
    // this reports apart from the two exit codes.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 1) << "the refusal is statusNoResources, interrupts off";
    EXPECT_NE(WEXITSTATUS(status), 2) << "interrupts come on once there is room";
}

// The card model's own threads refused by the system: a card whose clock cannot run
// refuses to be opened rather than seem to run with its time standing still, and a
// refused interrupt thread leaves interrupts off until a later enable; each says why.
TEST(pciKit, theCardModelsRefusedThreadsAreSaidAndNothingRunsHalfway) {
    {
        simCard card;
        simPciKit kit({&card});
        kit.driverOpen();
        const capturedOutput printed = captureOutput([&] {
            refusingThreadStarter refuse = refusingThreadStarter::named("simCardClock");
            card.startRealTime();
        });
        // The bracketed words are the system's text for EAGAIN. The whole of the captured output
        // is compared, so an extra line on stderr fails too.
        EXPECT_EQ(printed.err, "card model: clock thread cannot start (Resource temporarily unavailable): the card "
                               "cannot be opened\n");
        EXPECT_TRUE(card.clockRefused());
        EXPECT_EQ(openFirst(kit, cardVendor, cardDevice, nullptr), nullptr);
    }
    simCard card;
    simPciKit kit({&card});
    kit.driverOpen();
    handlerLog log;
    log.dev = openFirst(kit, cardVendor, cardDevice, nullptr);
    ASSERT_NE(log.dev, nullptr);
    // This object is still alive at the last enable, which must succeed, so the test counts on the
    // refusal being spent by the first attempt.
    refusingThreadStarter refuse = refusingThreadStarter::named("simKitIrq");
    const capturedOutput printed = captureOutput(
        [&] { EXPECT_EQ(log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log), statusNoResources); });
    EXPECT_EQ(printed.err, "card model: interrupt thread cannot start (Resource temporarily unavailable)\n");
    EXPECT_FALSE(log.dev->intIsEnabled());
    EXPECT_EQ(log.dev->intEnable(acknowledge, 3, 0, &handlerLog::callback, &log), statusSuccess);
    EXPECT_EQ(log.dev->intDisable(), statusSuccess);
}

TEST(pciKit, dmaBuffersAreZeroedPageAlignedAndDistinct) {
    simCard card;
    simPciKit kit({&card});
    kit.driverOpen();
    device* dev = openFirst(kit, cardVendor, cardDevice, nullptr);
    ASSERT_NE(dev, nullptr);
    std::vector<dmaBuffer*> buffers;
    std::set<uint32_t> physical;
    for (uint32_t bytes : {4104u, 4096u, 1u, 100000u}) {
        void* user = nullptr;
        dmaBuffer* buffer = nullptr;
        ASSERT_EQ(dev->dmaContigBufLock(dmaBothDirections, bytes, user, buffer), statusSuccess);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % 4096, 0u);
        EXPECT_EQ(buffer->userAddress, user);
        // One entry whatever the size, even for 100000 bytes: the buffer is a single contiguous
        // range, and pageCount does not count 4096-byte pages.
        EXPECT_EQ(buffer->pageCount, 1u);
        EXPECT_EQ(buffer->pages[0].bytes, bytes);
        EXPECT_EQ(buffer->pages[0].physical % 4096, 0u);
        const auto* p = static_cast<const uint8_t*>(user);
        for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0);
        // Filled only after the zero check, so a later buffer that shared this memory would show
        // 0xA5 where it must be zero.
        std::memset(user, 0xA5, bytes);
        EXPECT_TRUE(physical.insert(buffer->pages[0].physical).second);
        buffers.push_back(buffer);
    }
    // Distinct ranges: no buffer reaches into the next.
    std::vector<uint32_t> starts(physical.begin(), physical.end());
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 4096u);
    EXPECT_EQ(dev->dmaSyncCpu(buffers[0]), statusSuccess);
    EXPECT_EQ(dev->dmaBufUnlock(buffers[0]), statusSuccess);
    // A buffer already unlocked is reported as a bad parameter, where a device already closed
    // gives statusInvalidHandle.
    EXPECT_EQ(dev->dmaBufUnlock(buffers[0]), statusInvalidParameter);
    void* user = nullptr;
    dmaBuffer* buffer = nullptr;
    EXPECT_EQ(dev->dmaContigBufLock(dmaBothDirections, 0, user, buffer), statusInvalidParameter);
}

TEST(pciKit, theKitWithoutACardFindsNothingAndOpensNothing) {
    noCardPciKit kit;
    EXPECT_TRUE(kit.driverName("windrvr6"));
    pciScanResult scan;
    EXPECT_EQ(kit.pciScanDevices(0, 0, scan), statusNotOpen);
    ASSERT_EQ(kit.driverOpen(), statusSuccess);
    EXPECT_EQ(kit.pciScanDevices(0, 0, scan), statusSuccess);
    EXPECT_EQ(scan.count, 0u);
    pciDeviceInfo info;
    EXPECT_EQ(kit.pciGetDeviceInfo(info), statusNoDevice);
    // Starts as a non-null pointer that is not a device, so the null expected below proves that a
    // refused open overwrites the caller's variable. It is only compared.
    device* opened = reinterpret_cast<device*>(&info);
    EXPECT_EQ(kit.pciDeviceOpen(info, nullptr, opened), statusNoDevice);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(kit.driverClose(), statusSuccess);
    EXPECT_STREQ(statusText(statusAlreadyDone), "Operation already done");
    EXPECT_STREQ(statusText(0x12345), "Unknown status");
}

TEST(pciKit, outputFollowsTheDebugOptions) {
    tempDir dir;
    const std::string file = dir.file("kit.log");
    ASSERT_EQ(setDebugOptions(33, file.c_str()), statusSuccess);  // output on, errors only
    kitError("EE_PCI lib: %s", "first error\n");
    kitTrace("EE_PCI lib: %s", "a trace\n");
    // Names the same file again, and the expected text still holds the first error, so setting the
    // options must append and not truncate. Traces alone drop errors: neither kind includes the
    // other.
    ASSERT_EQ(setDebugOptions(debugOutputOn | debugTraces, file.c_str()), statusSuccess);
    kitTrace("EE_PCI lib: %s", "second trace\n");
    kitError("EE_PCI lib: %s", "dropped error\n");
    ASSERT_EQ(setDebugOptions(debugErrors, file.c_str()), statusSuccess);  // output off
    kitError("EE_PCI lib: %s", "not printed\n");
    EXPECT_EQ(fileText(file), "EE_PCI lib: first error\nEE_PCI lib: second trace\n");
    EXPECT_EQ(setDebugOptions(33, "/nonexistent/dir/kit.log"), statusInvalidParameter);
    // The options outlast this test, so the last call passes no file name and takes the output off
    // the log before its directory goes.
    ASSERT_EQ(setDebugOptions(debugOutputOn | debugErrors, nullptr), statusSuccess);
}
