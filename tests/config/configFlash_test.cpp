// The exporter's configuration in the serial flash across restarts: the start-up read
// and the stored record applied (or not, with "-def"), records after changes paced per
// file, errors of the service, the shutdown flush, changes during a write, failed
// writes, power cuts at every step of a write, and a restart as a separate process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/exporterConfigFlash.h"
#include "config/flashRecordHeader.h"
#include "config/qmFlashManager.h"
#include "config/videvi_config.h"
#include "forkedPeer.h"
#include "recorders.h"
#include "services/crc.h"
#include "simFlashCard.h"
#include "tempDir.h"
#include "workingDir.h"

namespace {

constexpr int32_t portId = 7;       // EXCITER_PORT, default 9000
constexpr int32_t zoneId = 16;      // TimeZone, default -300
constexpr int32_t nameId = 313;     // SYSTEM_NAME, the last item of the file
constexpr int64_t passUs = 500;     // a main-loop pass sleeps this long
constexpr uint32_t configArea = 0xC0000;
constexpr uint32_t block = 0x10000;

// A flash chip with erase and page times of a real part.
spiNorFlashConfig realisticChip() {
    spiNorFlashConfig chip;
    chip.eraseBusyUs = 400000;
    chip.programBusyUs = 700;
    return chip;
}

spiNorFlashConfig slowChip() {
    spiNorFlashConfig chip = realisticChip();
    chip.eraseBusyUs = 3000000;
    return chip;
}

// One lifetime of the exporter's persistence: the card over a flash chip kept in the
// backing file, the start-up sequence and the configuration, then the time the rest of
// the exporter's start takes.
struct exporterLife {
    exporterLife(const fakeClock& clock, const std::string& backing, const spiNorFlashConfig& chip = realisticChip(),
                 bool loadDefaults = false, int mainLevel = -1)
        : sim(chip), mainTrace(mainLevel) {
        EXPECT_EQ(sim.flash.useBackingFile(backing), 0);
        startResult = startConfigFlash(flash, &sim.card, &flashTrace, &mainTrace, &log, &area);
        if (startResult != 0) return;
        cfg.activateItemsAll(&cfgTrace, &log, generic_cfg::masterMode, "qmMn.x", &flash, area);
        applied = applyStoredConfig(cfg, flash, area, loadDefaults, &mainTrace, &flashTrace, &log);
        clock.advanceUs(startRestUs);
    }
    static constexpr int64_t startRestUs = 2000000;

    cfgFile& primary() { return *cfg.registry().getFile(cfg.primaryFileIndex()); }
    bool primaryPending() const { return cfg.flash().pending(cfg.primaryFileIndex()); }
    std::string text() {
        std::vector<char> buffer(cfgContext::bigBuffSize);
        const int length = primary().formatValues(1, buffer.data(), static_cast<int>(buffer.size()));
        return std::string(buffer.data(), static_cast<size_t>(length));
    }
    std::string value(int32_t id) {
        char buffer[200];
        cfg.getItemText(id, buffer, sizeof buffer);
        return buffer;
    }
    // Main-loop passes for the simulated time; the results other than 0 in order.
    std::vector<int> run(const fakeClock& clock, double seconds) {
        std::vector<int> results;
        const int64_t end = clock.nowUs() + static_cast<int64_t>(seconds * 1e6);
        while (clock.nowUs() < end) {
            clock.advanceUs(passUs);
            const int result = serviceConfigFlash(cfg, &log);
            if (result != 0 && (results.empty() || results.back() != result)) results.push_back(result);
        }
        return results;
    }
    // Passes until one gives this result; the simulated time it came at (-1: never).
    int64_t runUntil(const fakeClock& clock, int wanted, double seconds) {
        const int64_t end = clock.nowUs() + static_cast<int64_t>(seconds * 1e6);
        while (clock.nowUs() < end) {
            clock.advanceUs(passUs);
            if (serviceConfigFlash(cfg, &log) == wanted) return clock.nowUs();
        }
        return -1;
    }
    std::vector<std::string> reports() const {
        return sink.reports();
    }

    simFlashCard sim;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel mainTrace;
    traceLevel flashTrace{-2};
    traceLevel cfgTrace{-2};
    qmFlashManager flash;
    videvi_config cfg;
    int32_t area = -1;
    int startResult = -1;
    bool applied = false;
};

// A working directory without text files, and the flash's backing file in it.
class configFlash : public testing::Test {
protected:
    tempDir dir;
    workingDir here{dir.path()};
    fakeClock clock;
    const std::string backing = dir.file("flash.bin");
};

std::string mainReport(int number, const std::string& text) {
    return "Err #" + std::to_string(number) + " in qmMn::main(): " + text;
}

const std::string onDefaults = exporterConfigFlash::noStoredConfigNotice;

TEST_F(configFlash, anErasedFlashKeepsTheDefaults) {
    testing::internal::CaptureStdout();
    exporterLife life(clock, backing, realisticChip(), false, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(life.startResult, 0);
    EXPECT_FALSE(life.applied);
    EXPECT_NE(out.find("Configuration not available from Flash (0, 0x00000000)!!"), std::string::npos) << out;
    EXPECT_EQ(life.sim.flash.counters().reads, 1287u);
    EXPECT_EQ(life.value(portId), "9000");
    EXPECT_FALSE(life.primaryPending());
    EXPECT_EQ(life.run(clock, 1.0), std::vector<int>{});
    EXPECT_EQ(life.reports(), std::vector<std::string>{onDefaults});
}

TEST_F(configFlash, aChangeReachesARecordThatTheNextStartApplies) {
    std::string stored;
    {
        exporterLife life(clock, backing);
        life.cfg.changeValue(portId, "9001");
        life.cfg.changeValue(nameId, "north");
        clock.advanceUs(passUs);
        EXPECT_EQ(serviceConfigFlash(life.cfg, &life.log), 3) << "queued on the next pass";
        uint32_t length = 0;
        const char* data = reinterpret_cast<const char*>(life.flash.latestRecord(life.area, 0, &length));
        ASSERT_NE(data, nullptr);
        stored = life.text();
        EXPECT_EQ(std::string(data, length), std::string(17, ' ') + "\n" + stored);
        EXPECT_NE(stored.find("EXCITER_PORT: 9001\n"), std::string::npos);
        EXPECT_EQ(life.run(clock, 1.0), (std::vector<int>{1, 2}));
        EXPECT_FALSE(life.primaryPending());
        const auto counts = life.sim.flash.counters();
        EXPECT_EQ(counts.sectorsErased, 1u);
        EXPECT_EQ(counts.pagesProgrammed, (length + 28 + 255) / 256);
    }
    {
        exporterLife life(clock, backing);
        EXPECT_TRUE(life.applied);
        EXPECT_EQ(life.value(portId), "9001");
        EXPECT_EQ(life.value(nameId), "north");
        EXPECT_EQ(life.text(), stored);
        EXPECT_FALSE(life.primaryPending()) << "applying the record marks nothing";
    }
    testing::internal::CaptureStdout();
    exporterLife defaults(clock, backing, realisticChip(), true, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(defaults.applied);
    EXPECT_EQ(defaults.value(portId), "9000");
    EXPECT_FALSE(defaults.primaryPending());
    EXPECT_NE(out.find("Processing configuration blob locally. Size = " + std::to_string(stored.size() + 18)),
              std::string::npos);
    EXPECT_NE(out.find("Loading default configuration ..."), std::string::npos);
}

TEST_F(configFlash, recordsOfAFileStartAtMostEveryTwoSeconds) {
    exporterLife life(clock, backing);
    life.cfg.changeValue(portId, "9001");
    clock.advanceUs(passUs);
    const int64_t firstStart = life.runUntil(clock, 3, 1.0);
    ASSERT_GE(firstStart, 0);
    life.run(clock, 0.6);
    ASSERT_FALSE(life.primaryPending());

    life.cfg.changeValue(portId, "9002");
    const int64_t secondStart = life.runUntil(clock, 3, 3.0);
    EXPECT_GE(secondStart - firstStart, 2000000);
    EXPECT_LT(secondStart - firstStart, 2000000 + 2 * passUs) << "on the first pass once 2 s have passed";
    life.run(clock, 0.6);

    // "wf" writes at once, without waiting for the 2 s.
    life.cfg.initFlashWrite(1);
    clock.advanceUs(passUs);
    EXPECT_EQ(serviceConfigFlash(life.cfg, &life.log), 3);
    EXPECT_EQ(life.flash.area(life.area)->seqNum(), 3);
}

TEST_F(configFlash, serviceErrorsAreReported) {
    {
        exporterLife life(clock, backing, slowChip());
        life.cfg.changeValue(portId, "9001");
        EXPECT_GE(life.runUntil(clock, 13, 3.0), 0);
        EXPECT_EQ(life.reports(),
                  (std::vector<std::string>{
                      onDefaults, "Err #27002 in qmFlashControl::flashService(): Transfer timeout for write operation",
                      mainReport(10003, "Error 13 returned during flash service")}));
        EXPECT_TRUE(life.primaryPending());
    }
    exporterLife life(clock, backing);
    life.sim.flash.failPrograms(1);
    life.cfg.changeValue(portId, "9001");
    testing::internal::CaptureStderr();
    const std::vector<int> results = life.run(clock, 1.0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(results, (std::vector<int>{3, 1, 20}));
    ASSERT_EQ(life.reports().size(), 3u);
    EXPECT_EQ(life.reports()[0], onDefaults);
    EXPECT_EQ(life.reports()[2], mainReport(10003, "Error 20 returned during flash service"));
    // The next write starts 2 s after the failed one and succeeds.
    EXPECT_EQ(life.run(clock, 2.0), (std::vector<int>{3, 1, 2}));
    EXPECT_FALSE(life.primaryPending());
}

TEST_F(configFlash, theShutdownFlushLandsWithinTwoSeconds) {
    {
        exporterLife life(clock, backing);
        life.cfg.changeValue(zoneId, "-360");
        clock.setStepPerReadUs(20);  // the flush loops without sleeping
        const int64_t begin = clock.nowUs();
        EXPECT_EQ(flushConfigFlash(life.cfg, &life.mainTrace, &life.log), 0);
        EXPECT_LT(clock.nowUs() - begin, 2000000);
        clock.setStepPerReadUs(0);
        EXPECT_EQ(life.reports(), std::vector<std::string>{onDefaults});
    }
    {
        exporterLife life(clock, backing, slowChip());
        EXPECT_EQ(life.value(zoneId), "-360");
        life.cfg.changeValue(zoneId, "-420");
        clock.setStepPerReadUs(20);
        EXPECT_EQ(flushConfigFlash(life.cfg, &life.mainTrace, &life.log), 10005);
        clock.setStepPerReadUs(0);
        EXPECT_EQ(life.reports(), std::vector<std::string>{mainReport(10005, "Timeout during flash shutdown processing")});
    }
}

TEST_F(configFlash, aChangeDuringItsFilesWriteIsNotLost) {
    {
        exporterLife life(clock, backing);
        life.cfg.changeValue(portId, "9001");
        clock.advanceUs(passUs);
        ASSERT_GE(life.runUntil(clock, 3, 1.0), 0);
        life.run(clock, 0.1);  // the erase is under way
        life.cfg.changeValue(portId, "9002");
        life.run(clock, 1.0);
        EXPECT_EQ(life.flash.area(life.area)->sentCount(), 1u);
        EXPECT_TRUE(life.primaryPending()) << "the record holds 9001 only";
        life.run(clock, 2.0);
        EXPECT_FALSE(life.primaryPending());
    }
    exporterLife life(clock, backing);
    EXPECT_EQ(life.value(portId), "9002");
}

TEST_F(configFlash, aFailedWriteDoesNotLeaveTheFlashBehind) {
    {
        exporterLife life(clock, backing);
        life.sim.flash.failPrograms(1);
        life.cfg.changeValue(portId, "9001");
        testing::internal::CaptureStderr();
        life.run(clock, 1.0);
        testing::internal::GetCapturedStderr();
        life.cfg.changeValue(portId, "9002");
        life.run(clock, 3.0);
        EXPECT_TRUE(life.flash.area(life.area)->writeQueue().empty());
        EXPECT_FALSE(life.primaryPending());
    }
    {
        exporterLife life(clock, backing);
        EXPECT_EQ(life.value(portId), "9002");
        // A record that fails its readback moves to the next block and is written there
        // before the file counts as written.
        life.sim.flash.stickBits(configArea + block + 200, 0xFF, 0x00);
        life.cfg.changeValue(portId, "9003");
        life.run(clock, 2.0);
        EXPECT_TRUE(life.flash.area(life.area)->sectorIsBad(1));
        EXPECT_FALSE(life.primaryPending());
    }
    exporterLife life(clock, backing);
    EXPECT_EQ(life.value(portId), "9003");
}

// A record of the configuration area as the flash keeps it, with the given sequence number.
std::vector<uint8_t> storedRecord(int32_t sequence, const std::string& text) {
    std::vector<uint8_t> record(flashRecordLayout::headerBytes + text.size());
    flashRecordHeader header;
    header.sequence = sequence;
    header.signature = 0x58;
    header.dataLength = static_cast<uint16_t>(text.size());
    header.recordType = 1;
    header.areaId = 'C';
    header.dataCrc = crc16(text.data(), static_cast<uint32_t>(text.size()));
    putFlashRecordHeader(header, record.data());
    header.headerCrc = flashHeaderCrc(record.data());
    putFlashRecordHeader(header, record.data());
    std::copy(text.begin(), text.end(), record.begin() + flashRecordLayout::headerBytes);
    return record;
}

// A start that finds no stored configuration says so once in the error log, whatever
// became of the area, so that a lost configuration is told from a new unit's; a start that
// applies one, or leaves it aside on the operator's "-def", says nothing.
TEST_F(configFlash, aStartWithoutAStoredConfigurationSaysSoInTheErrorLog) {
    const std::vector<uint8_t> stored = storedRecord(3, std::string(17, ' ') + "\nEXCITER_PORT: 9400\n");
    std::vector<uint8_t> cutShort = stored;
    std::fill(cutShort.begin() + 30, cutShort.end(), 0xFF);
    const struct {
        const char* what;
        std::vector<uint8_t> area;  // from the area's start; the rest erased
        bool loadDefaults;
        bool applied;
        bool saysDefaults;
    } cases[] = {
        {"never written", {}, false, false, true},
        {"zeroed", std::vector<uint8_t>(0x140000, 0), false, false, true},
        {"a record's write cut short", cutShort, false, false, true},
        {"a stored record", stored, false, true, false},
        {"a stored record left aside by -def", stored, true, false, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(backing);
        {
            spiNorFlash chip;
            ASSERT_EQ(chip.useBackingFile(backing), 0);
            chip.preload(configArea, c.area);
        }
        exporterLife life(clock, backing, realisticChip(), c.loadDefaults);
        EXPECT_EQ(life.applied, c.applied) << c.what;
        EXPECT_EQ(life.reports(), c.saysDefaults ? std::vector<std::string>{onDefaults} : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(configFlash, aPowerCutAtAnyStepOfAWriteLeavesThePreviousOrTheNewConfiguration) {
    const std::string defaults = exporterLife(clock, dir.file("defaults.bin")).text();
    // The previous configuration is on the flash in block 0; block 1, where the next record
    // goes, still holds an older one that the write's erase destroys.
    std::string previous;
    {
        exporterLife life(clock, backing);
        life.cfg.changeValue(zoneId, "-120");
        life.cfg.changeValue(nameId, "older");
        life.sim.flash.preload(configArea + block,
                               storedRecord(-5, std::string(17, ' ') + "\n" + life.text()));
        life.cfg.changeValue(portId, "9100");
        life.cfg.changeValue(nameId, "previous");
        life.run(clock, 1.0);
        previous = life.text();
    }
    const std::string base = dir.file("base.bin");
    std::filesystem::copy_file(backing, base);

    for (const bool withPrevious : {true, false}) {
        const std::string& before = withPrevious ? previous : defaults;
        bool completed = false;
        uint64_t cut = 0;
        for (; !completed; ++cut) {
            ASSERT_LT(cut, 100u);
            std::filesystem::remove(backing);
            if (withPrevious) std::filesystem::copy_file(base, backing);
            std::string next;
            {
                exporterLife life(clock, backing);
                life.cfg.changeValue(portId, "9200");
                life.cfg.changeValue(zoneId, "-480");
                life.cfg.changeValue(nameId, "next");
                next = life.text();
                life.sim.flash.cutPowerAfter(cut);
                testing::internal::CaptureStderr();
                life.run(clock, 3.0);
                testing::internal::GetCapturedStderr();
                completed = !life.sim.flash.poweredOff();
            }
            exporterLife restarted(clock, backing);
            const std::string applied = restarted.text();
            EXPECT_TRUE(applied == before || applied == next) << "cut after " << cut << " operations";
            if (completed) {
                EXPECT_EQ(applied, next);
            }
            EXPECT_EQ(restarted.reports(), restarted.applied ? std::vector<std::string>{}
                                                             : std::vector<std::string>{onDefaults})
                << cut;
        }
        EXPECT_EQ(cut, 25u) << "an erase and 23 page programs, then a run without a cut";
    }
}

TEST_F(configFlash, aBlockRewritePlannedAtStartIsCarriedOut) {
    const std::string text = std::string(17, ' ') + "\nEXCITER_PORT: 9400\n";
    {
        spiNorFlash chip;
        ASSERT_EQ(chip.useBackingFile(backing), 0);
        chip.preload(configArea + 2 * block, storedRecord(6, text));
        chip.preload(configArea + 2 * block + 0x8000, {0x00});  // a disturbed byte behind it
    }
    {
        exporterLife life(clock, backing);
        EXPECT_EQ(life.value(portId), "9400");
        EXPECT_EQ(life.flash.area(life.area)->writeQueue().size(), 1u);
        // No change is made: the main loop's service writes the block back by itself.
        life.run(clock, 1.0);
        EXPECT_TRUE(life.flash.area(life.area)->writeQueue().empty());
        EXPECT_EQ(life.sim.flash.peek(configArea + 2 * block + 0x8000, 1)[0], 0xFF);
        EXPECT_TRUE(life.reports().empty());
    }
    exporterLife life(clock, backing);
    EXPECT_EQ(life.value(portId), "9400");
    EXPECT_TRUE(life.flash.area(life.area)->writeQueue().empty());
}

// A value that a hand-edited file or a record an older unit wrote holds, and that the item
// would not take as given (as "-s" would not), is refused in one line of the error log: the
// item keeps what it held, its default on a first start, so that a value the exporter
// cannot start with never reaches it by either road. What the item takes, it holds as given.
TEST_F(configFlash, aValueTheItemWouldNotTakeIsRefusedFromAFileAndFromARecordInOneLine) {
    const struct {
        std::string line;
        const char* name;
        std::string held;  // afterwards
        bool refused;
    } cases[] = {
        {"SIS_CNTRY_CD_ASCII: C", "SIS_CNTRY_CD_ASCII", "US", true},
        {"SIS_CsStdNme: KABCD", "SIS_CsStdNme", "KQVR", true},
        {"SIS_CsStdNme: \"\"", "SIS_CsStdNme", "KQVR", true},
        {"SIS_FccId: 1e3", "SIS_FccId", "21", true},
        {"SIS_FccId: 12abc", "SIS_FccId", "21", true},
        {"SIS_FccId: 131072", "SIS_FccId", "21", true},
        {"MPS_PSD_PORT: 4444", "MPS_PSD_PORT", "11000", true},
        {"EXCITER_PORT: 65536", "EXCITER_PORT", "9000", true},
        {"EXCITER_PORT: -1", "EXCITER_PORT", "9000", true},
        {"EXCITER_PORT: 9003.0", "EXCITER_PORT", "9000", true},
        {"Excter_Prtcl: udp", "Excter_Prtcl", "0", true},
        {"Excter_Prtcl: 3", "Excter_Prtcl", "0", true},
        {"Volume_Adjust: 8", "Volume_Adjust", "0", true},
        {"DvrstyDly_Reqd_Anlg: 20.1", "DvrstyDly_Reqd_Anlg", "0.000000", true},
        {"DvrstyDly_Reqd_Anlg: nan", "DvrstyDly_Reqd_Anlg", "0.000000", true},
        {"SIS_SlgnUnvNme: " + std::string(96, 'x'), "SIS_SlgnUnvNme", "  ", true},  // one over its 95
        {"AudSmplPrStrb: 0", "AudSmplPrStrb", "2048", true},
        {"AudSmplPrXfr: 9999", "AudSmplPrXfr", "2048", true},
        {"SIS_CsStdNme : KABC", "SIS_CsStdNme", "KABC", false},
        {"EXCITER_PORT: \" 9001 \"", "EXCITER_PORT", "9001", false},
        {"SIS_FccId: 131071", "SIS_FccId", "131071", false},
        // A tab is a blank of the line, and a yes/no item reads yes and no.
        {"SIS_FccId:\t22\t", "SIS_FccId", "22", false},
        {"SIS_CNTRY_CD_ASCII\t: CA", "SIS_CNTRY_CD_ASCII", "CA", false},
        {"Exctr_MAC_Enbl: Yes", "Exctr_MAC_Enbl", "1", false},
        {"SIS_SlgnStd: Long\tName", "SIS_SlgnStd", "  ", true},
        {"SIS_SlgnUnvNme: " + std::string(95, 'x'), "SIS_SlgnUnvNme", std::string(95, 'x'), false},
    };
    const auto refusals = [](const exporterLife& life) {
        std::vector<std::string> lines;
        for (const std::string& report : life.reports())
            if (report.rfind("Err #13030 ", 0) == 0) lines.push_back(report);
        return lines;
    };
    for (const auto& c : cases) {
        for (const bool inRecord : {false, true}) {
            SCOPED_TRACE(c.line + (inRecord ? " in a record" : " in the file"));
            std::filesystem::remove(backing);
            std::filesystem::remove("qmPrimeConfig.cfg");
            if (inRecord) {
                spiNorFlash chip;
                ASSERT_EQ(chip.useBackingFile(backing), 0);
                chip.preload(configArea, storedRecord(1, std::string(17, ' ') + "\n" + c.line + "\n"));
            } else {
                std::ofstream("qmPrimeConfig.cfg") << c.line << "\n";
            }
            exporterLife life(clock, backing);
            EXPECT_EQ(life.value(life.cfg.registry().findItem(c.name)->itmId()), c.held);
            EXPECT_EQ(refusals(life).size(), c.refused ? 1u : 0u);
        }
    }

    // What the unit writes of its defaults, it takes back without a word.
    std::filesystem::remove(backing);
    std::filesystem::remove("qmPrimeConfig.cfg");
    const std::string defaults = exporterLife(clock, dir.file("defaults.bin")).text();
    {
        spiNorFlash chip;
        ASSERT_EQ(chip.useBackingFile(backing), 0);
        chip.preload(configArea, storedRecord(1, std::string(17, ' ') + "\n" + defaults));
    }
    {
        exporterLife life(clock, backing);
        EXPECT_TRUE(life.applied);
        EXPECT_EQ(life.reports(), std::vector<std::string>{});
    }

    // A record's value refused leaves the file's in force, which the line names.
    std::filesystem::remove(backing);
    std::ofstream("qmPrimeConfig.cfg") << "SIS_CNTRY_CD_ASCII: CA\n";
    {
        spiNorFlash chip;
        ASSERT_EQ(chip.useBackingFile(backing), 0);
        chip.preload(configArea, storedRecord(1, std::string(17, ' ') + "\nSIS_CNTRY_CD_ASCII: C\n"));
    }
    exporterLife life(clock, backing);
    EXPECT_EQ(life.value(133), "CA");
    EXPECT_EQ(refusals(life), std::vector<std::string>{"Err #13030 in genericConfig::applyText(): SIS_CNTRY_CD_ASCII "
                                                       "takes 2 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", not all "
                                                       "blank; \"C\" refused, the item keeps \"CA\""});
}

TEST_F(configFlash, startFailures) {
    {
        qmFlashManager manager;
        recordingSyslog sink;
        ErrTrcLog log{&sink};
        traceLevel level{-2};
        int32_t area = -1;
        EXPECT_EQ(startConfigFlash(manager, nullptr, &level, &level, &log, &area), 10013);
        ASSERT_EQ(sink.entries().size(), 1u);
        EXPECT_NE(sink.entries()[0].text.find("Err #10013 in qmMn::main()"), std::string::npos);
        EXPECT_NE(sink.entries()[0].text.find("Error 18 returned during flash initialization"), std::string::npos);

        testing::internal::CaptureStdout();
        traceLevel shown{0};
        EXPECT_EQ(startConfigFlash(manager, nullptr, &level, &shown, &log, &area), 10012) << "the area exists";
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Flash area initialization failure"), std::string::npos);
    }
    clock.setStepPerReadUs(10000);  // reading the area takes longer than the 15 s wait
    exporterLife slow(clock, backing);
    clock.setStepPerReadUs(0);
    EXPECT_EQ(slow.startResult, 10014);
    EXPECT_EQ(slow.reports(), std::vector<std::string>{mainReport(10014, "Timeout waiting for flash initialization")});
}

TEST_F(configFlash, aSecondProcessAppliesWhatTheFirstWrote) {
    auto peer = [this] {
        return [this] {
            auto time = std::make_shared<fakeClock>(clock.nowUs());
            time->setStepPerReadUs(20);
            auto life = std::make_shared<exporterLife>(*time, backing);
            return forkedPeer::handler([life, time](const std::string& command) -> std::string {
                const std::vector<std::string> w = words(command);
                if (w.at(0) == "set") return std::to_string(life->cfg.changeValue(std::stoi(w.at(1)), w.at(2).c_str()));
                if (w.at(0) == "flush") return std::to_string(flushConfigFlash(life->cfg, &life->mainTrace, &life->log));
                if (w.at(0) == "get") return life->value(std::stoi(w.at(1)));
                return "?";
            });
        };
    };
    {
        forkedPeer first(peer(), dir.file("first.out"));
        first.ask("set 7 9300");
        EXPECT_EQ(first.ask("flush"), "0");
        first.finish();
    }
    forkedPeer second(peer(), dir.file("second.out"));
    EXPECT_EQ(second.ask("get 7"), "9300");
}

}  // namespace
