// The card object's DSP operations: host-port control and word access, the memory
// interface set-up and the stepwise memory test.
#include <cstdio>
#include <mutex>

#include "hardware/dspMemTester.h"
#include "hardware/dspMemoryInterface.h"
#include "hardware/exporterPciInterface.h"

namespace {

using holdDevice = std::lock_guard<pciKit::kitMutex>;

// Reads of HpiStatus before an operation counts as failed.
constexpr int hpiPollLimit = 100;
constexpr int flagControlWord = 1;
constexpr int flagHold = 2;
constexpr int flagReset = 4;
constexpr int flagRun = 8;
// The DSP's internal memory that the memory test covers, from address 0.
constexpr uint32_t testedBytes = 0x2FFFF;
constexpr uint32_t registerPattern = 0xDEADBEEF;

}  // namespace

// The wait is bounded by the number of reads, not by time, and does not sleep between them. The
// callers hold the device mutex meanwhile, so nobody else can start an operation on the port.
bool exporterPciInterface::waitHpiIdle(uint32_t busyBit) {
    for (int reads = 0; reads < hpiPollLimit; ++reads) {
        if ((eeReadHpiStatus(device_) & busyBit) == 0) return true;
    }
    return false;
}

// The caller must hold the device mutex. The reset bit follows flagReset on every call, so a call
// without that flag also takes the DSP out of reset.
int exporterPciInterface::dspHpiControlLocked(int flags) {
    eeWriteBoardControl(device_, cardBit::withBit(eeReadBoardControl(device_), cardBit::dspReset,
                                                  (flags & flagReset) != 0));
    if ((flags & flagControlWord) == 0) return 0;
    uint32_t word = cardBit::hpiControlBusy;
    if (flags & flagHold) word |= cardBit::hpiHold;
    if (flags & flagRun) word |= cardBit::hpiRun;
    // The word is written whole, not merged with the register, so a hold or run that is not asked
    // for is dropped: hold writes 0x0C, run 0x14 and the control flag alone 0x04.
    eeWriteHpiStatus(device_, word);
    return waitHpiIdle(cardBit::hpiControlBusy) ? 0 : -1;
}

int exporterPciInterface::dspHpiControl(int flags) {
    if (!device_) return -1;
    holdDevice hold(device_->mutex);
    return dspHpiControlLocked(flags);
}

// The first call puts the DSP into reset without a control word; the second releases it and holds
// it for the host. The second result is the one returned, and it is -1 as well when no device is
// open.
int exporterPciInterface::dspReset() {
    dspHpiControl(flagReset);
    return dspHpiControl(flagControlWord | flagHold);
}

int exporterPciInterface::dspRun() { return dspHpiControl(flagControlWord | flagRun); }

int exporterPciInterface::dspReadWord(int /*space*/, uint32_t address, uint32_t* value) {
    if (!value) return -1;
    *value = 0;
    if (!device_) return -1;
    // Address, start bit and data are separate register accesses, so the mutex covers them all;
    // another access in between would change the address.
    holdDevice hold(device_->mutex);
    eeWriteHpiAddress(device_, address);
    // Merging the start bit into the status keeps the hold or run state that the last control word
    // set.
    eeWriteHpiStatus(device_, eeReadHpiStatus(device_) | cardBit::hpiReadBusy);
    const bool done = waitHpiIdle(cardBit::hpiReadBusy);
    *value = eeReadHpiData(device_);
    // After a timeout the value still receives what the data register holds, so only the return
    // code tells whether it counts.
    return done ? 0 : -1;
}

int exporterPciInterface::dspWriteWord(int /*space*/, uint32_t address, uint32_t value) {
    if (!device_) return -1;
    holdDevice hold(device_->mutex);
    eeWriteHpiAddress(device_, address);
    // Address and data must both be in place before the busy bit starts the write.
    eeWriteHpiWriteData(device_, value);
    eeWriteHpiStatus(device_, eeReadHpiStatus(device_) | cardBit::hpiWriteBusy);
    return waitHpiIdle(cardBit::hpiWriteBusy) ? 0 : -1;
}

int exporterPciInterface::hpiInit() {
    if (dspHpiControl(flagControlWord | flagHold) != 0) return -1;
    // Only whether the port answers counts here, not the value read back.
    uint32_t readBack = 0;
    // The probe overwrites the DSP's word at address 0, so this must run before anything is loaded
    // there.
    if (dspWriteWord(0, 0, registerPattern) != 0 || dspReadWord(0, 0, &readBack) != 0) return -1;
    for (const dspRegisterWrite& write : dspSetup::memoryInterface) dspWriteWord(0, write.address, write.value);
    uint32_t clock = 0;
    dspReadWord(0, dspSetup::clockControl, &clock);
    // The clock is disabled and put into reset before its dividers change, then released from
    // reset and enabled last. One variable is carried through the steps, so the register's other
    // bits are written back as they were read.
    clock &= ~dspSetup::clockEnable;
    dspWriteWord(0, dspSetup::clockControl, clock);
    clock |= dspSetup::clockReset;
    dspWriteWord(0, dspSetup::clockControl, clock);
    for (const dspRegisterWrite& write : dspSetup::clockDividers) dspWriteWord(0, write.address, write.value);
    clock &= ~dspSetup::clockReset;
    dspWriteWord(0, dspSetup::clockControl, clock);
    clock |= dspSetup::clockEnable;
    dspWriteWord(0, dspSetup::clockControl, clock);
    return 0;
}

int exporterPciInterface::dspMemoryTest(char* text, size_t textSize, int steps, int step) {
    if (steps == 0) steps = 1;
    // With several steps the first one only resets, and the others share the memory.
    int share = step;
    if (steps > 1) {
        --steps;
        --share;
    }
    if (step == 0 && dspReset() != 0) {
        dspTestMessage(text, textSize, "ERROR: DSP Reset fails");
        return -1;
    }
    if (share == -1) return 0;
    if (share == 0) {
        if (hpiInit() != 0) {
            dspTestMessage(text, textSize, "ERROR: DSP Init Fails");
            return -1;
        }
        // A control word without hold or run drops the hold that hpiInit set, before the test
        // starts.
        if (dspHpiControl(flagControlWord) != 0) {
            dspTestMessage(text, textSize, "ERROR: HPI Init fails");
            return -1;
        }
    }
    const uint32_t chunk = testedBytes / static_cast<uint32_t>(steps);
    const uint32_t start = chunk * static_cast<uint32_t>(share);
    return dspMemTester(*this).dspMemTestRange(start, start + chunk, text, textSize);
}

// Both registers are written and read back without starting a DSP operation, so this checks the
// card's side of the port even when the DSP does not answer. Without a device both count as
// failed, and the text may be null.
int exporterPciInterface::dspRegisterTest(char* text, size_t textSize) {
    bool writeWorks = false;
    bool addressWorks = false;
    if (device_) {
        holdDevice hold(device_->mutex);
        eeWriteHpiWriteData(device_, registerPattern);
        writeWorks = eeReadHpiWriteData(device_) == registerPattern;
        eeWriteHpiAddress(device_, registerPattern);
        addressWorks = eeReadHpiAddress(device_) == registerPattern;
    }
    if (text && textSize > 0) {
        std::snprintf(text, textSize, "%s%s%s", writeWorks ? "Write Register Works\n" : "Write Register Fails\n",
                      "Read Register cannot be tested\n",
                      addressWorks ? "Address Register Works\n" : "Address Register Fails\n");
    }
    return writeWorks && addressWorks ? 0 : -1;
}
