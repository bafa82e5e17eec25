// The card object: its start with and without a card, its reports in the installed error
// log, the interrupt handler's passes and reports, the numeric operations, the register dump
// and audio status texts, and DMA buffers released through the memory manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

#include "capturedOutput.h"
#include "fakeCardKit.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/noCardPciKit.h"
#include "hardware/sim/simPciKit.h"
#include "outputText.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/memMgrQM.h"

using namespace pciKit;

namespace {

// The card object over the register-file card, started; interrupts come by fire().
struct fakeCard {
    // The constructor and initializeFpga both run inside the capture, so their start-up printing
    // stays out of the output that a test later compares.
    fakeCard() {
        captureOutput([&] {
            card = std::make_unique<exporterPciInterface>(kit);
            card->initializeFpga();
        });
        // The register file is fetched after the start, once the kit has opened its device. The
        // pointer is borrowed from the kit and must not be used after it.
        regs = kit.opened();
    }
    // The card is destroyed here by hand, inside a capture, instead of being left to the member's
    // own destructor, so that what it prints on closing is swallowed. The kit is still alive at
    // this point.
    ~fakeCard() {
        captureOutput([&] { card.reset(); });
    }
    // Runs the interrupt handler synchronously on the calling thread and returns what it printed
    // on both streams, so a test can check registers as soon as this returns.
    capturedOutput fire() {
        return captureOutput([&] { regs->fire(); });
    }
    // The order of these members matters: the card is built over the kit and refers to it, so the
    // kit is declared first and is destroyed after the card.
    fakeClock clock;
    fakeCardKit kit;
    std::unique_ptr<exporterPciInterface> card;
    fakeCardDevice* regs = nullptr;
};

// Unmasks the DMA bits (0, 1, 2) as the first transfer does.
void unmaskDma(exporterPciInterface& card) {
    // The results are not looked at, but the call writes through these pointers, so they need
    // somewhere to point.
    uint32_t address = 0, count = 0;
    void* tag = nullptr;
    // A transfer with address 0 queues nothing and just collects completions, so engine 0 gets no
    // work from this. What remains is the interrupt mask of 0x7, which the handler's tests below
    // see written back.
    card.dmaTransfer(0, 0, 0, nullptr, &address, &count, &tag);
}

// Runs the start twice, over a simulated card and over a kit without one. The first half reads the
// registers the start must leave behind, the second half checks that a failed start answers with a
// code and an error line, and that the object can still be called afterwards.
TEST(cardObject, startsTheCardOrFailsWithoutOne) {
    fakeClock clock;
    simCardConfig config;
    // The flash size is found from this id. With this one flashSize() must answer 0x400000, which
    // is 4 MiB.
    config.flash.id = 0x898912;
    simCard model(config);
    simPciKit kit({&model});
    int result = -1;
    {
        exporterPciInterface card(kit);
        captureOutput([&] { result = card.initializeFpga(); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(card.flashSize(), 0x400000u);
        // The register holds a rate in its top 12 bits and a delay in samples below them: 0x011 is
        // 17, and 0x05622 is 22050, half a second at 44100 samples a second.
        EXPECT_EQ(model.read32(cardRegister::analogDiversity), 0x01105622u);
        EXPECT_EQ(model.read32(cardRegister::digitalDiversity), 0x01105622u);
        // The field is the top four bits of the register, so 0xE0000000 is a setting of 14.
        EXPECT_EQ(model.read32(cardRegister::dmaStatus) & cardBit::dmaTimeoutCyclesMask, 0xE0000000u);
        EXPECT_EQ(model.read32(cardRegister::dmaControl) & 0xFF, 0xFFu) << "every engine in reset";
        EXPECT_EQ(model.read32(cardRegister::boardStatus) & cardBit::relayNormal, 0u) << "relay in bypass";
        EXPECT_EQ(model.converterRegister(1, 13), 9);
        EXPECT_EQ(card.isBypassActive(), 1);
        int major = 0, minor = 0, build = 0, board = 0;
        card.getFpgaRevision(&major, &minor, &build, &board);
        // The four parts are packed into one number so that a single comparison covers them: 1, 2,
        // 3 and 5 give 1000000 + 20000 + 300 + 5 = 1020305.
        EXPECT_EQ(major * 1000000 + minor * 10000 + build * 100 + board, 1020305);
    }

    noCardPciKit none;
    exporterPciInterface noCard(none);
    const capturedOutput printed = captureOutput([&] { result = noCard.initializeFpga(); });
    EXPECT_EQ(result, -2);
    EXPECT_EQ(noCard.flashSize(), 0u);
    EXPECT_EQ(printed.err, "ERROR in exporterPciInterface::initializeFpga(): No card to initialize\n");
    cardAudioStatus status;
    // A value the call would not produce by itself, so that a status cleared or filled in by
    // mistake would show.
    status.analogLocked = 7;
    EXPECT_EQ(noCard.getAudioStatus(&status), 0);
    EXPECT_EQ(status.analogLocked, 7) << "nothing is read without a card";
}

// With the process's error log installed a card report is also one of its entries, and it
// reaches standard error once: through the log's copy where the log makes one.
TEST(cardObject, reportsReachTheInstalledLogAndStandardErrorOnce) {
    const std::string line = "ERROR in exporterPciInterface::initializeFpga(): No card to initialize";
    struct logCase {
        int syslogOptions;
        std::string printed;
    };
    // With LOG_PERROR the copy on standard error is left to the syslog sink, and the recording
    // sink prints none, so the captured text is empty. Without the option the card's own line must
    // appear, exactly once.
    for (const logCase& c : {logCase{LOG_PID | LOG_PERROR, ""}, logCase{LOG_PID, line + "\n"}}) {
        SCOPED_TRACE(c.syslogOptions);
        recordingSyslog sink;
        ErrTrcLog log(&sink);
        log.syslogOptions = c.syslogOptions;
        // Declared after the log it installs, so that it is taken out again before the log is
        // destroyed. The options are set first because the report made below depends on them.
        processLogScope installed(log);
        noCardPciKit none;
        exporterPciInterface noCard(none);
        const capturedOutput printed = captureOutput([&] { noCard.initializeFpga(); });
        EXPECT_EQ(printed.err, c.printed);
        // The entry carries the text without the line end that the copy on standard error has.
        EXPECT_EQ(sink.reports(), std::vector<std::string>{line});
        ASSERT_EQ(sink.entries().size(), 1u);
        EXPECT_EQ(sink.entries()[0].priority, LOG_ERR | LOG_USER);
    }
}

// The handler works on the status bits that are also unmasked. Here the mask is 0x7 and the
// pending bit lies outside it, so there is nothing to serve.
TEST(cardObject, interruptsWithoutACommonBitReturnAtOnce) {
    fakeCard card;
    unmaskDma(*card.card);
    card.regs->setReg(cardRegister::intStatus, cardBit::audioStatusChanged);
    // Start-up and unmasking have written registers too. Clearing the record leaves just the
    // handler's own writes to be counted.
    card.regs->writes.clear();
    const capturedOutput printed = card.fire();
    EXPECT_EQ(printed.out, "");
    ASSERT_EQ(card.regs->writes.size(), 2u) << "the kit's zero, then the mask written back";
    EXPECT_EQ(card.regs->writes.back(), std::make_pair(cardRegister::intMask, 0x7u));
    // The pending bit is still set: an interrupt that was masked is not acknowledged, so it is not
    // lost for a later unmasking.
    EXPECT_EQ(card.regs->reg(cardRegister::intStatus), cardBit::audioStatusChanged);
}

TEST(cardObject, aHeldStatusMakesTwelvePassesAndAFatalConditionPrintsOnce) {
    fakeCard card;
    unmaskDma(*card.card);
    // Held bits stay set in the fake although the handler clears them. Its loop therefore finds
    // work on each pass and can end only at its limit of passes.
    card.regs->heldIntStatus = cardBit::fatalDma | cardBit::dmaTimeout;
    card.regs->setReg(cardRegister::intStatus, cardBit::fatalDma | cardBit::dmaTimeout);
    card.regs->writes.clear();
    capturedOutput printed = card.fire();
    // The timeout is reported on each of the twelve passes, while the fatal condition is guarded
    // by a flag and reported on the first one alone.
    EXPECT_EQ(occurrences(printed.out, "DMA Timeout detected\n"), 12u);
    EXPECT_EQ(occurrences(printed.out, "ERROR: FATAL DMA CONDITION\n"), 1u);
    // The second number is the interrupt mask, the same 0x7 that is written back at the end.
    EXPECT_NE(printed.out.find("Stuck interrupt ... exiting (0x00000003 0x00000007)\n"), std::string::npos);
    size_t clears = 0;
    // The comparison adds 1 for a write to the status register and 0 for others, so the sum is the
    // number of acknowledgements, one for each pass.
    for (const auto& write : card.regs->writes) clears += write.first == cardRegister::intStatus;
    EXPECT_EQ(clears, 12u);
    // Even when the handler gives up on a stuck status, its last write restores the mask. Without
    // it the card would raise no further interrupts.
    EXPECT_EQ(card.regs->writes.back(), std::make_pair(cardRegister::intMask, 0x7u));

    // The flag outlives the interrupt: the condition is still held, yet a second run prints
    // nothing about it and getFatalDmaFlag() keeps answering 1.
    printed = card.fire();
    EXPECT_EQ(occurrences(printed.out, "ERROR: FATAL DMA CONDITION\n"), 0u);
    EXPECT_EQ(card.card->getFatalDmaFlag(), 1);
}

TEST(cardObject, audioStatusInterruptsCountReportAndTraceInOrder) {
    fakeCard card;
    card.card->configureCapture(1, 0, 2, 0);  // analog capture on: bit 8 unmasked
    card.card->traceLevel = 1;
    // The low byte describes the analog stream and the high byte the digital one, with the same
    // six conditions in each. All twelve are raised here, but eleven lines follow, because a
    // capture loss is not reported for a stream whose capture is off.
    card.regs->setReg(cardRegister::audioStatus, 0x3F3F);
    card.regs->setReg(cardRegister::intStatus, cardBit::audioStatusChanged);
    capturedOutput printed = card.fire();
    const std::string lines =
        " [analog lock LOST]\n [analog protocol error DETECTED]\n [analog silence DETECTED]\n"
        " [analog capture loss DETECTED]\n [analog play underrrun DETECTED]\n [analog play header error DETECTED]\n"
        " [digital lock LOST]\n [digital protocol error DETECTED]\n [digital silence DETECTED]\n"
        " [digital play underrrun DETECTED]\n [digital play header error DETECTED]\n\n";
    // A search and not a comparison, because the register dump is printed to the same stream.
    EXPECT_NE(printed.out.find(lines), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("Device Registers\n  Revision ID:"), std::string::npos) << "the loss dumps the registers";
    EXPECT_EQ(printed.err, "ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.\n")
        << "digital capture is off";

    // Bit 4, the analog play underrun, is the one condition that stays. It is therefore the one
    // missing from the CLEARED lines, as the trace prints changes and not states.
    card.regs->setReg(cardRegister::audioStatus, 0x0010);
    card.regs->setReg(cardRegister::intStatus, cardBit::audioStatusChanged);
    printed = card.fire();
    EXPECT_EQ(printed.out,
              " [analog lock RECOVERED]\n [analog protocol error CLEARED]\n [analog silence CLEARED]\n"
              " [analog capture loss CLEARED]\n [analog play header error CLEARED]\n [digital lock RECOVERED]\n"
              " [digital protocol error CLEARED]\n [digital silence CLEARED]\n [digital play underrrun CLEARED]\n"
              " [digital play header error CLEARED]\n\n");
    cardAudioStatus status;
    captureOutput([&] { card.card->getAudioStatus(&status); });
    // Counted once per interrupt that finds the bit set, not per change: bit 4 was set in both
    // 0x3F3F and 0x0010, which gives 2. Its digital twin was set in the first alone and stays at
    // 1.
    EXPECT_EQ(status.analogPlayUnderruns, 2);
    EXPECT_EQ(status.digitalPlayUnderruns, 1);
    EXPECT_EQ(status.analogCaptureLosses, 1);
    EXPECT_EQ(status.digitalProtocolErrors, 1);

    // Without a trace level a loss is the error line alone: no registers on the console.
    card.card->traceLevel = 0;
    // Bit 3 of both bytes is a capture loss on both streams. The digital one is again left out
    // because digital capture is off.
    card.regs->setReg(cardRegister::audioStatus, 0x0808);
    card.regs->setReg(cardRegister::intStatus, cardBit::audioStatusChanged);
    printed = card.fire();
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "ERROR in exporterPciInterface::interruptHandler(): Sample loss on analog capture stream.\n");
}

// Two measurements are raised, each by its own interrupt with no audio or DMA bit beside it, and
// the value read back must be that of the second.
TEST(cardObject, theFirstTenMhzMeasurementIsDroppedAndEachRaisesItsOwnInterrupt) {
    fakeCard card;
    card.card->configureTenMhz(1, 0, 0);
    // Bits 29 and 27 are what the configuration leaves in the register. The loop below needs bit
    // 27 as the handler last left it.
    EXPECT_EQ(card.regs->reg(cardRegister::tenMhz), (1u << 29) | (1u << 27));
    EXPECT_EQ(card.regs->reg(cardRegister::intMask) & cardBit::tenMhzReady, cardBit::tenMhzReady);
    uint32_t value = 0;
    uint8_t code = 0;
    // Capture stopped: no other card interrupt comes to carry the measurement along.
    for (uint32_t reading : {0x2B000123u, 0x60000456u}) {
        // setReg replaces the whole register, so bit 27 is carried over from its present value.
        // Otherwise the fake card would undo what the configuration or the handler did to it.
        card.regs->setReg(cardRegister::tenMhz, reading | (card.regs->reg(cardRegister::tenMhz) & (1u << 27)));
        card.regs->setReg(cardRegister::intStatus, cardBit::tenMhzReady);
        card.fire();
    }
    EXPECT_EQ(card.card->getTenMhzError(&value, &code), 1);
    // Just the measurement is handed out, without the flag bits above it: 0x60000456 gives 0x456,
    // with the code 1 returned separately.
    EXPECT_EQ(value, 0x456u);
    EXPECT_EQ(code, 1);
    // A measurement is handed out once. Until the next interrupt brings another, the answer is 0.
    EXPECT_EQ(card.card->getTenMhzError(&value, &code), 0);
    EXPECT_EQ(card.card->getTenMhzError(nullptr, &code), 0);
}

TEST(cardObject, numericOperationsWriteTheirRegisters) {
    fakeCard card;
    exporterPciInterface& c = *card.card;
    fakeCardDevice& regs = *card.regs;

    // The written level grows with the square of the percentage: 50 gives 2500 * 107374 =
    // 268435000, and 141 gives 19881 * 107374 = 2134702494. The low byte is then masked off, and
    // bit 0 is set where digital capture is on.
    struct levelCase {
        int percent;
        int digitalCapture;
        uint32_t written;
    };
    // 141 is the largest percentage whose square still fits in 31 bits. 142 would give 2165089336,
    // above 2147483647, so from there on the level must stay at 0x7FFFFF00. 100 has a value of its
    // own, slightly above the 1073740000 of the formula.
    const levelCase levels[] = {
        {100, 0, 0x3FFFFF00}, {50, 0, 268435000u & 0x7FFFFF00}, {50, 1, (268435000u & 0x7FFFFF00) | 1},
        {141, 0, 2134702494u & 0x7FFFFF00}, {150, 0, 0x7FFFFF00},  // saturates instead of overflowing
    };
    for (const levelCase& l : levels) {
        // The capture setting comes first because setLevelThreshold takes bit 0 of the register
        // from it.
        captureOutput([&] { c.configureCapture(2, 0, l.digitalCapture, 0); });
        c.setLevelThreshold(l.percent);
        EXPECT_EQ(regs.reg(cardRegister::headphoneVolume), l.written) << l.percent;
    }
    captureOutput([&] { c.configureCapture(2, 0, 0, 0); });

    // The counters are 24 bits wide, and here the capture counter has wrapped while the output
    // counter has not. 16 - 0xFFFFF0 modulo 2^24 is 32 samples, where a plain subtraction would
    // give a huge negative offset.
    regs.setReg(cardRegister::digitalCaptureCount, 16);
    regs.setReg(cardRegister::digitalOutputCount, 0xFFFFF0);
    float seconds = 0;
    c.getCaptureOffset(1, &seconds);
    EXPECT_FLOAT_EQ(seconds, 32.0f / 44100.0f);

    struct gainCase {
        float dB;
        float ramp;
        uint32_t shift;
        uint32_t rampCode;
    };
    // The last two cases and the third probe the limits: -101 and -100 dB both end at a shift of
    // 0, and a ramp of 95 gets the same code 121 as one of 90.
    const gainCase gains[] = {{-30, 10, 7, 13}, {0, 0, 16, 0}, {3, 95, 23, 121}, {-101, 1, 0, 1}, {-100, 90, 0, 121}};
    for (const gainCase& g : gains) {
        // Starting from all ones shows two things at once: old bits of the two fields are removed
        // and not merely added to, and the low 20 bits are kept. The first case must leave 13 <<
        // 25 | 7 << 20 | 0xFFFFF = 0x1A7FFFFF.
        regs.setReg(cardRegister::audioControl, 0xFFFFFFFF);
        c.setAudioGain(g.dB, g.ramp);
        EXPECT_EQ(regs.reg(cardRegister::audioControl), g.rampCode << 25 | g.shift << 20 | 0xFFFFF) << g.dB;
    }

    struct diversityCase {
        int digital;
        float seconds;
        float rate;
        uint32_t offset;
        uint32_t written;
    };
    // The rate goes into the top 12 bits and the delay in samples into the low 20. For the first
    // case 100 is 0x064 and 0.5 * 44100 = 22050 is 0x05622, together 0x06405622. A rate of 4096
    // needs 13 bits, so it is held at 0xFFF.
    const diversityCase delays[] = {
        {1, 0.5f, 100.0f, cardRegister::digitalDiversity, 0x06405622},
        {0, 1.0f, 17.0f, cardRegister::analogDiversity, 0x0110AC44},
        {1, 0.5f, 4096.0f, cardRegister::digitalDiversity, 0xFFF05622},  // clamped, not wrapped to 0
    };
    for (const diversityCase& d : delays) {
        c.setDiversityDelay(d.digital, d.seconds, d.rate);
        EXPECT_EQ(regs.reg(d.offset), d.written) << d.rate;
    }

    c.setDmaTimeoutCycles(3);
    EXPECT_EQ(regs.reg(cardRegister::dmaStatus) >> 28, 3u);
    // The bit is clear beforehand as well as after this call. The call with 1 that follows shows
    // that the same path does set it.
    c.setDriveInternalPps(0x100);  // only the low byte counts
    EXPECT_EQ(regs.reg(cardRegister::tenMhz) & cardBit::driveInternalPps, 0u);
    c.setDriveInternalPps(1);
    EXPECT_NE(regs.reg(cardRegister::tenMhz) & cardBit::driveInternalPps, 0u);
}

TEST(cardObject, configureCaptureEnablesBothStreams) {
    fakeClock clock;
    simCard model;
    simPciKit kit({&model});
    exporterPciInterface card(kit);
    captureOutput([&] { card.initializeFpga(); });
    card.configureCapture(1, 4, 1, 4);
    const uint32_t audioControl = model.read32(cardRegister::audioControl);
    // The 4 passed for each stream lands in a three-bit field of its own, one at bit 8 and the
    // other at bit 12.
    EXPECT_EQ(audioControl >> 8 & 7, 4u);
    EXPECT_EQ(audioControl >> 12 & 7, 4u);
    EXPECT_EQ(audioControl & (cardBit::analogCapture | cardBit::digitalCapture),
              cardBit::analogCapture | cardBit::digitalCapture);
    EXPECT_EQ(model.read32(cardRegister::audioStatus) & 0xFFFF0000, 0xFFFF0000u);
    // The level is at its upper limit, 0x7FFFFF00, and bit 0 is added because digital capture is
    // on, as in the level cases above.
    EXPECT_EQ(model.read32(cardRegister::headphoneVolume), 0x7FFFFF01u);
    EXPECT_EQ(model.converterRegister(0, 7), 0x60) << "normal mode";
    EXPECT_EQ(model.converterRegister(0, 1), 0x37);
    EXPECT_NE(model.read32(cardRegister::intMask) & cardBit::audioStatusChanged, 0u);
    EXPECT_EQ(card.isAnalogCaptureOn(), 1);
    EXPECT_EQ(card.isDigitalCaptureOn(), 1);
}

TEST(cardObject, registerDumpIsCutAtEverySize) {
    fakeCard card;
    card.regs->setReg(cardRegister::revisionId, 0x01020304);
    card.regs->setReg(cardRegister::hpiStatus, 0x7);
    char full[4096];
    card.card->formatRegisterDump(full, sizeof full);
    const std::string text(full);
    // rfind with position 0 can match at the very start only, so this checks a prefix without
    // searching the rest of the text.
    EXPECT_EQ(text.rfind("PCI Card Status\nDevice Registers\n  Revision ID:         0x01020304\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
    EXPECT_NE(text.find("  Analog Sample Count: 0x00000000 | 0x00000000\n"), std::string::npos);
    // The last line is 34 characters with its line end, so this also shows that nothing follows
    // it.
    EXPECT_EQ(text.substr(text.size() - 34), "  HPI Status:          0x00000007\n");
    // Size 1 has room for the terminator alone and must give an empty string. Size 50 gives the
    // first 49 characters of the full text.
    for (int size : {1, 50}) {
        char cut[64];
        // With the buffer filled by another character, a missing terminator would show up as extra
        // text in the comparison instead of passing by luck.
        std::memset(cut, 'x', sizeof cut);
        card.card->formatRegisterDump(cut, size);
        EXPECT_EQ(std::string(cut), text.substr(0, static_cast<size_t>(size - 1)));
    }
}

TEST(cardObject, audioStatusTextsForThePanel) {
    fakeCard card;
    // Each half of a level register is one figure, a power relative to 0x8000. 0x4000 is a half,
    // and 10 * log10(0.5) is about -3 dB; 0x0CCD is a tenth, -10 dB; 0x7FFF is 0 dB. The low half
    // is shown first, and the figure after the slash has no sign, hence "-3 /3" and "-10/0".
    card.regs->setReg(cardRegister::analogLevel1, 0x40004000);
    card.regs->setReg(cardRegister::analogLevel2, 0x40004000);
    card.regs->setReg(cardRegister::digitalLevel1, 0x7FFF0CCD);
    card.regs->setReg(cardRegister::digitalLevel2, 0x7FFF0CCD);
    struct textCase {
        const char* name;
        cardAudioStatus status;
        const char* text;
    };
    cardAudioStatus locked;
    locked.analogLocked = locked.digitalLocked = 1;
    locked.analogRate = 44100.0f;
    locked.digitalRate = 48000.0f;
    // The lock flags stay at their defaults here, which is what turns both rates into UNLCK.
    cardAudioStatus silentBypass;
    silentBypass.analogSilence = silentBypass.digitalSilence = 1;
    silentBypass.bypassRequested = 1;
    // A capture loss shows as CERR and a play underrun as PERR, in place of the OK of the stream
    // concerned.
    cardAudioStatus errors = locked;
    errors.analogCaptureLosses = 1;
    errors.digitalPlayUnderruns = 2;
    cardAudioStatus slaved = locked;
    // The relay being in bypass shows the same text as a bypass that was merely requested in the
    // case before. Silence takes the place of the digital figures alone, so the analog ones stay.
    slaved.relayBypass = 1;
    slaved.digitalSlaved = 1;
    slaved.digitalSilence = 1;
    const textCase cases[] = {
        {"locked", locked, "A:44100  D:48000 Hz\n -3 /3    -10/0 dBFs\n  < OK >   < OK >  \n"},
        {"unlocked, silent, bypass", silentBypass, "A:UNLCK D:UNLCK Hz\n SILENT  SILENT     \n <BYPASS>  < OK >  \n"},
        {"errors", errors, "A:44100  D:48000 Hz\n -3 /3    -10/0 dBFs\nCERR           PERR \n"},
        {"slaved", slaved, "A:44100  D:48000 Hz\n -3 /3   SILENT dBFs\n <BYPASS> <SLAVED> \n"},
    };
    for (const textCase& c : cases) {
        char text[128];
        const int length = card.card->formatAudioStatus(c.status, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.name;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.name;
    }
    // Ten bytes hold nine characters and the terminator, so the text stops in the middle of the
    // first line.
    char small[10];
    card.card->formatAudioStatus(locked, small, sizeof small);
    EXPECT_STREQ(small, "A:44100  ");
}

TEST(cardObject, dmaBuffersAreZeroedAndReleasedThroughTheMemoryManager) {
    fakeCard card;
    uint32_t physical = 0, handle = 0;
    void* user = nullptr;
    ASSERT_EQ(card.card->dmaMalloc(4104, &physical, &user, &handle), 0);
    EXPECT_NE(physical, 0u);
    const auto* bytes = static_cast<const uint8_t*>(user);
    EXPECT_TRUE(std::all_of(bytes, bytes + 4104, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(card.regs->liveBuffers(), 1u);
    memMgrQM manager;
    manager.memMgrSetPci(card.card.get());
    // The manager holds no buffer table for this: it passes the handle on to the card object set
    // above, and the kit's count of live buffers shows that the release arrived.
    EXPECT_EQ(manager.releaseMemory(0, static_cast<int32_t>(handle)), 0);
    EXPECT_EQ(card.regs->liveBuffers(), 0u);
    EXPECT_EQ(card.card->dmaFree(handle), 0) << "a second release answers 0 and does nothing";
}

TEST(cardObject, operationsNotThereYetSaySo) {
    // The cast chooses the constructor that takes a serial engine. An object made this way has no
    // card, which these operations must bear.
    exporterPciInterface card(static_cast<serialEngine*>(nullptr));
    const capturedOutput printed = captureOutput([&] {
        card.driveBypassEnable();
        EXPECT_EQ(card.getSyncError(), 0);
        EXPECT_EQ(card.dmaTerminate(), 0);
    });
    EXPECT_EQ(printed.err,
              "ERROR in exporterPciInterface::driveBypassEnable(): not implemented yet\n"
              "ERROR in exporterPciInterface::getSyncError(): not implemented yet\n"
              "ERROR in exporterPciInterface::dmaTerminate(): not implemented yet\n");
    // The bytes sit on the edges of the printable range: a space and 0x7E are shown as they are,
    // 0x00 and 0x7F as dots. Eighteen of them make one full row of sixteen and a row of two.
    const uint8_t bytes[18] = {'H', 'i', ' ', 0x00, 0x7E, 0x7F, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
    const capturedOutput dump = captureOutput([&] { exporterPciInterface::printHexDump(bytes, 18); });
    // The search begins at the colon because the text before it is not fixed here.
    EXPECT_NE(dump.out.find(":  48 69 20 00 7e 7f 61 62 63 64 65 66 67 68 69 6a | Hi..~.abcdefghij\n"), std::string::npos)
        << dump.out;
    // A short row is padded in both columns, so that its bar and its text line up with the full
    // row above.
    EXPECT_NE(dump.out.find(":  6b 6c                                           | kl              \n"),
              std::string::npos)
        << dump.out;
    EXPECT_EQ(captureOutput([&] { exporterPciInterface::printHexDump(bytes, 0); }).out, "") << "no line for nothing";
}

}  // namespace
