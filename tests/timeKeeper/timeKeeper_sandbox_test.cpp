// The time keeper on the simulated card with the simulated GPS receiver on UART 0, in
// simulated time: acquisition and lock, time validity, silence, the system clock, the
// status record read back through shared memory, the core messages to the byte, and the
// announcement of each PPS second on the network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "radioCore/alfnTime.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "timeKeeper/gpsTimeKeeper.h"
#include "hardware/sim/simGpsPeer.h"
#include "hardware/sim/simPciKit.h"
#include "osAbstraction/byteOrder.h"
#include "recorders.h"
#include "sandbox.h"
#include "services/qmSharedMem.h"
#include "timeKeeper/navigationTime.h"
#include "timeKeeperPeers.h"

extern char** environ;

namespace {

// Tuesday 9 June 2099, 10:13:20 UTC: a day well after the earliest year the keeper takes
// from a receiver.
constexpr int64_t startWall = 4084683200;
constexpr int64_t day = 86400;
constexpr uint32_t msgGpsLocked = 0x01020006;
constexpr int32_t itemUseGpsTime = 17;
constexpr int32_t itemPresentLeapSeconds = 23;
constexpr int32_t itemTimeAnnounce = 131;
constexpr int32_t itemLongitude = 147;
constexpr int32_t itemLatitude = 148;
constexpr int32_t faultCommunication = 30;

uint32_t host32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

float hostFloat(const std::vector<uint8_t>& bytes, size_t at) {
    float value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

struct utcFields {
    int year, month, day, hour, minute, milliseconds;
};

// A whole geodetic navigation payload with the time fields as given, from a receiver with
// a 3-D fix of eight satellites, or with no fix at all.
std::vector<uint8_t> geodeticPayload(bool fix, const utcFields& f) {
    std::vector<uint8_t> payload(91, 0);
    payload[0] = 41;
    if (fix) {
        payload[4] = 4;
        payload[22] = 0xFF;
    } else {
        payload[2] = 1;  // navigation not valid
    }
    storeBe16(&payload[11], static_cast<uint16_t>(f.year));
    payload[13] = static_cast<uint8_t>(f.month);
    payload[14] = static_cast<uint8_t>(f.day);
    payload[15] = static_cast<uint8_t>(f.hour);
    payload[16] = static_cast<uint8_t>(f.minute);
    storeBe16(&payload[17], static_cast<uint16_t>(f.milliseconds));
    return payload;
}

// The frame number the core takes from a GPS-lock record's body.
uint32_t alfnOfLock(const std::vector<uint8_t>& lock) {
    const size_t body = 20;
    uint32_t alfn = 0;
    EXPECT_EQ(alfnFromGpsTime(host32(lock, body), host32(lock, body + 4), host32(lock, body + 8),
                              host32(lock, body + 12), host32(lock, body + 16), 0, &alfn),
              1);
    return alfn;
}

// The card takes its 1PPS from the receiver.
simCardConfig receiverPps() {
    simCardConfig config;
    config.externalPps = true;
    return config;
}

struct keeperRig {
    keeperRig() {
        testing::internal::CaptureStdout();
        card = std::make_unique<exporterPciInterface>(kit);
        card->initializeFpga();
        testing::internal::GetCapturedStdout();
        config->setIntValue(itemPresentLeapSeconds, 18);
        EXPECT_EQ(shared.initSharedMem(nullptr, true), 0);
        EXPECT_EQ(reader.initSharedMem(nullptr, false), 0);
        keeper.timeKeeperInit({config.get(), card.get(), &core, &shared, &log}, &faults, &trace);
    }
    ~keeperRig() {
        testing::internal::CaptureStdout();
        card.reset();
        testing::internal::GetCapturedStdout();
        reader.closeSharedMem();
        shared.closeSharedMem();
    }

    // Half a second of the exporter: the clocks and the card move on (the receiver speaks
    // at the PPS), then the keeper's main-loop pass.
    void halfSecond() {
        clock.advanceUs(500001);
        model.advanceSamples(22050);
        // The kit's thread answers the card's interrupt (the 10 MHz measurement among
        // them) before the keeper's pass, as it would long before the next main-loop pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (model.waitForInterruptLine(0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_FALSE(model.waitForInterruptLine(0)) << "the interrupt thread answers the card";
        testing::internal::CaptureStdout();
        keeper.timeKeeperService();
        printed += testing::internal::GetCapturedStdout();
    }
    void seconds(int count) {
        for (int i = 0; i < 2 * count; ++i) halfSecond();
    }
    std::vector<uint8_t> lastRecord(uint32_t messageId) const {
        for (auto record = core.records.rbegin(); record != core.records.rend(); ++record) {
            if (loadBe32(record->data() + 12) == messageId) return *record;
        }
        return {};
    }
    // The GPS-lock records from the index-th record the core was handed on that tell it locked.
    std::vector<std::vector<uint8_t>> lockedRecords(size_t from) const {
        std::vector<std::vector<uint8_t>> locked;
        for (size_t k = from; k < core.records.size(); ++k) {
            const std::vector<uint8_t>& record = core.records[k];
            if (loadBe32(record.data() + 12) == msgGpsLocked && record[20 + 24] == 1) locked.push_back(record);
        }
        return locked;
    }
    int32_t item(int32_t id) const {
        int32_t value = 0;
        config->getIntValue(id, &value);
        return value;
    }

    fakeClock clock{1000000, startWall - 1};
    recordingMachine machine;
    simCard model{receiverPps()};
    simPciKit kit{{&model}};
    simGpsPeer gps{model};
    std::unique_ptr<exporterPciInterface> card;
    std::unique_ptr<videvi_config> config = exporterConfig();
    sharedStatusMem shared;
    sharedStatusMem reader;
    recordingCoreInput core;
    recordingFaults faults;
    traceLevel trace{1};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    processLogScope logScope{log};
    gpsTimeKeeper keeper;
    std::string printed;
};

}  // namespace

TEST(timeKeeper, acquiresLocksAndValidatesTimeAfterTenLockedPasses) {
    QM_REQUIRE_SANDBOX();
    keeperRig rig;
    rig.config->setIntValue(itemUseGpsTime, 0);
    rig.seconds(3);
    EXPECT_EQ(rig.item(itemUseGpsTime), 1) << "a lock turns GPS time on";
    EXPECT_FALSE(rig.keeper.timeValid());
    rig.seconds(10);
    EXPECT_TRUE(rig.keeper.timeValid());
    EXPECT_EQ(rig.keeper.initPhase(), 2);
    ASSERT_EQ(rig.gps.receiver().rateRequests().size(), 13u);
    EXPECT_EQ(rig.faults.value(faultCommunication), 0);
    EXPECT_NE(rig.printed.find("GPS lock acquired"), std::string::npos);
    EXPECT_TRUE(rig.machine.commandLines().empty()) << "the clock already agrees";

    // Channel 2 as the control unit reads it.
    uint8_t record[gpsTimeKeeper::statusRecordSize] = {};
    ASSERT_EQ(rig.reader.shmReadNew(2, record, sizeof record), 1);
    uint16_t year = 0;
    std::memcpy(&year, record + 22, sizeof year);
    EXPECT_EQ(year, 199) << "years since 1900, host order";
    EXPECT_EQ(record[24], 6);
    EXPECT_EQ(record[gpsTimeKeeper::statusTimeValid], 1);
    EXPECT_EQ(record[7], 0xFF) << "eight satellites";
    int32_t pllState = -1;
    std::memcpy(&pllState, record + gpsTimeKeeper::statusPllState, sizeof pllState);
    // The 10 MHz measurement raises its own interrupt, so with capture stopped the loop
    // still gets one a second and is tracking by now.
    EXPECT_EQ(pllState, gpsTimeKeeper::pllTracking) << rig.printed;
}

TEST(timeKeeper, coreMessagesCarryGpsTimeAndTheStation) {
    QM_REQUIRE_SANDBOX();
    keeperRig rig;
    rig.config->changeValue(itemLatitude, "S038.50000");
    rig.config->changeValue(itemLongitude, "E177.25000");
    rig.seconds(4);
    const std::vector<uint8_t> lock = rig.lastRecord(msgGpsLocked);
    ASSERT_EQ(lock.size(), 48u);
    EXPECT_EQ(host32(lock, 0), 3u) << "route: from the exporter";
    EXPECT_EQ(host32(lock, 4), 40u);
    EXPECT_EQ((std::vector<uint8_t>(lock.begin() + 8, lock.begin() + 12)[0]), 0x10);
    EXPECT_EQ((std::vector<uint8_t>(lock.begin() + 16, lock.begin() + 20)), (std::vector<uint8_t>{0, 0, 0, 28}));
    EXPECT_EQ(lock[20 + 24], 1) << "locked, GPS time in use";

    // The frame number the core derives from the body is the one of GPS time now: the
    // frames since 6 January 1980 counted on GPS time, which is UTC plus the leap seconds.
    const int64_t wallNow = rig.clock.wall().tv_sec;
    uint32_t expected = 0;
    ASSERT_EQ(alfnFromUnixTime(static_cast<double>(wallNow + 18), &expected), 1);
    EXPECT_EQ(alfnOfLock(lock), expected);

    const size_t body = 20;
    const std::vector<uint8_t> station = rig.lastRecord(0x03020007);
    ASSERT_EQ(station.size(), 80u);
    EXPECT_EQ(host32(station, 4), 72u);
    EXPECT_EQ(host32(station, body + 4), 18u) << "present leap seconds";
    EXPECT_EQ(static_cast<int32_t>(host32(station, body + 8)), -300) << "time zone";
    EXPECT_EQ(host32(station, body + 16), 1u) << "June in US/Canada: daylight saving";
    EXPECT_EQ(host32(station, body + 20), 1u) << "the US/Canada schedule, to be transmitted";
    EXPECT_EQ(host32(station, body + 28), 38u);
    EXPECT_FLOAT_EQ(hostFloat(station, body + 32), 30.0f);
    EXPECT_EQ(host32(station, body + 36), static_cast<uint32_t>('S'));
    EXPECT_EQ(host32(station, body + 40), 177u);
    EXPECT_FLOAT_EQ(hostFloat(station, body + 44), 15.0f);
    EXPECT_EQ(host32(station, body + 48), static_cast<uint32_t>('E'));
    EXPECT_FLOAT_EQ(hostFloat(station, body + 52), 100.0f);
    EXPECT_GT(host32(station, body + 56), 0u) << "locked passes";

    // A latitude past 90 or a longitude past 180 is refused and replaced, and said in the
    // error log once, however many passes follow.
    rig.config->changeValue(itemLatitude, "N091.00000");
    rig.config->changeValue(itemLongitude, "W181.00000");
    rig.seconds(3);
    const std::vector<uint8_t> refused = rig.lastRecord(0x03020007);
    EXPECT_EQ(host32(refused, body + 28), 0u);
    EXPECT_EQ(host32(refused, body + 36), static_cast<uint32_t>('N'));
    EXPECT_EQ(host32(refused, body + 48), static_cast<uint32_t>('W'));
    char text[16] = {};
    rig.config->getStringValue(itemLatitude, text, sizeof text, true);
    EXPECT_STREQ(text, "N000.00000");
    rig.config->getStringValue(itemLongitude, text, sizeof text, true);
    EXPECT_STREQ(text, "W000.00000");
    EXPECT_NE(rig.printed.find("Latitude misconfigured 2 (N091.00000)"), std::string::npos);
    std::vector<std::string> said;
    for (const recordingSyslog::entry& e : rig.sink.entries()) said.push_back(e.text);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Antenna latitude \"N091.00000\" is no position (N or S, degrees 0 to 90, as N038.89000): "
                        "replaced by N000.00000",
                        "Antenna longitude \"W181.00000\" is no position (E or W, degrees 0 to 180, as W077.03000): "
                        "replaced by W000.00000"}));
}

// Unset means what the core goes by: a station record with 0 whole degrees of latitude and
// of longitude, which it replaces by its built-in location.
TEST(timeKeeper, theAntennaPositionIsUnsetWhileTheStationRecordCarriesZeroDegrees) {
    QM_REQUIRE_SANDBOX();
    keeperRig rig;
    const struct {
        const char* latitude;
        const char* longitude;
        bool unset;
    } cases[] = {
        {"N000.00000", "W000.00000", true},   // the defaults
        {"N045.50000", "W000.00000", false},
        {"N000.00000", "E001.00000", false},
        {"S000.75000", "E000.25000", true},   // within a degree of the crossing
        {"N091.00000", "W000.00000", true},   // refused and replaced by zero
    };
    constexpr size_t body = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.latitude) + " " + c.longitude);
        rig.config->changeValue(itemLatitude, c.latitude);
        rig.config->changeValue(itemLongitude, c.longitude);
        EXPECT_EQ(rig.keeper.antennaPositionUnset(), c.unset);
        rig.seconds(1);
        const std::vector<uint8_t> station = rig.lastRecord(0x03020007);
        ASSERT_EQ(station.size(), 80u);
        EXPECT_EQ(host32(station, body + 28) == 0 && host32(station, body + 40) == 0, c.unset);
    }
}

TEST(timeKeeper, silenceAndNoiseRaiseTheCommunicationFaultUntilDataReturn) {
    QM_REQUIRE_SANDBOX();
    keeperRig rig;
    rig.seconds(3);
    EXPECT_EQ(rig.faults.value(faultCommunication), 0);
    rig.gps.setTalking(false);
    rig.gps.receiver().setAnswer(simGpsReceiver::answer::silent);
    rig.seconds(4);
    EXPECT_EQ(rig.faults.value(faultCommunication), 0) << "four seconds are not yet silence";
    rig.seconds(2);
    EXPECT_EQ(rig.faults.value(faultCommunication), 1);
    EXPECT_NE(rig.printed.find("GPS COmmunication Failure"), std::string::npos);

    // Ten thousand bytes of noise, a little at a time as the UART carries it, then the
    // receiver again: the input never stops.
    std::vector<uint8_t> noise(200);
    for (int step = 0; step < 50; ++step) {
        for (size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<uint8_t>((step * 131 + k * 7919) % 251);
        rig.gps.receiver().sendRaw(noise);
        rig.halfSecond();
    }
    rig.gps.setTalking(true);
    rig.gps.receiver().setAnswer(simGpsReceiver::answer::acknowledge);
    rig.seconds(3);
    EXPECT_EQ(rig.faults.value(faultCommunication), 0);
    EXPECT_TRUE(rig.keeper.navDataHeader() == 41);
}

TEST(timeKeeper, systemClockIsSetBeyondTenSecondsAndSlewedWithin) {
    QM_REQUIRE_SANDBOX();
    struct steerCase {
        int64_t gpsAhead;
        const char* command;
    };
    const steerCase cases[] = {{11, "settimeofday"}, {5, "adjtime 5 0"}, {-7, "adjtime -7 0"}, {0, nullptr}};
    for (const steerCase& c : cases) {
        SCOPED_TRACE(c.gpsAhead);
        keeperRig rig;
        rig.gps.setUtcOffset(c.gpsAhead);
        rig.seconds(12);
        ASSERT_TRUE(rig.keeper.timeValid());
        const std::vector<std::vector<std::string>> commands = rig.machine.commands();
        if (!c.command) {
            EXPECT_TRUE(commands.empty());
            continue;
        }
        ASSERT_FALSE(commands.empty());
        const std::vector<std::string> lines = rig.machine.commandLines();
        EXPECT_EQ(lines.front().rfind(c.command, 0), 0u) << lines.front();
        if (commands.front()[0] == "settimeofday") {
            // The GPS time of a second already seen, to the second.
            const int64_t set = std::stoll(commands.front()[1]);
            EXPECT_GE(set, startWall + c.gpsAhead);
            EXPECT_LE(set, rig.clock.wall().tv_sec + c.gpsAhead);
            EXPECT_EQ(commands.front()[2], "0");
        }
    }
}

// After time is valid, a receiver whose messages carry no whole navigation message of their
// own: the keeper must not take the last whole one again as news.
TEST(timeKeeper, onlyAWholeNavigationMessageOfThisPassMovesTheClock) {
    QM_REQUIRE_SANDBOX();
    const struct {
        const char* what;
        std::vector<uint8_t> payload;
    } cases[] = {
        // On the line: A0 A2 00 03 29 00 00 00 29 B0 B3.
        {"a position message of three bytes", {0x29, 0x00, 0x00}},
        {"a clock status alone", std::vector<uint8_t>(20, 0x07)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keeperRig rig;
        rig.seconds(12);
        ASSERT_TRUE(rig.keeper.timeValid());
        ASSERT_TRUE(rig.machine.commandLines().empty());
        rig.gps.setTalking(false);
        for (int second = 0; second < 30; ++second) {
            rig.gps.receiver().sendFrame(c.payload);
            rig.seconds(1);
        }
        EXPECT_TRUE(rig.machine.commandLines().empty()) << rig.machine.commandLines().front();
        EXPECT_TRUE(rig.keeper.timeValid()) << "valid time stays";
    }
}

// After time is valid, the receiver loses its fix or reports time fields that name no
// time: neither the clock nor the core's frame numbering follows it.
TEST(timeKeeper, onlyALockedReceiverWithFieldsInRangeSteersTheClock) {
    QM_REQUIRE_SANDBOX();
    const struct {
        const char* what;
        bool fix;
        utcFields fields;
        bool followed;
    } cases[] = {
        {"no fix, a year back", false, {2098, 6, 9, 10, 13, 20000}, false},
        {"no fix, two days ahead", false, {2099, 6, 11, 10, 13, 20000}, false},
        {"every time field 0", true, {0, 0, 0, 0, 0, 0}, false},
        {"31 June", true, {2099, 6, 31, 10, 13, 20000}, false},
        {"second 60 within a day", true, {2099, 6, 9, 10, 13, 60000}, false},
        {"a day ahead", true, {2099, 6, 10, 10, 13, 20000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keeperRig rig;
        rig.seconds(12);
        ASSERT_TRUE(rig.keeper.timeValid());
        ASSERT_TRUE(rig.machine.commandLines().empty());
        rig.gps.setTalking(false);
        const size_t recordsBefore = rig.core.records.size();
        for (int second = 0; second < 3; ++second) {
            rig.gps.receiver().sendFrame(geodeticPayload(c.fix, c.fields));
            rig.seconds(1);
        }
        const std::vector<std::string> lines = rig.machine.commandLines();
        const size_t locked = rig.lockedRecords(recordsBefore).size();
        if (c.followed) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "settimeofday " + std::to_string(startWall + day) + " 0");
            EXPECT_EQ(locked, 3u);
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(locked, 0u) << "the core is not told locked";
        }
    }
}

// A receiver that reports a lock with a time that is refused (one whose week number rolled
// over names a year before the earliest taken, or fields that name no time): the error log
// says why once while it lasts, and how many locked messages were refused once none has
// been refused for its quiet period. Locked messages that name a time between the refused
// ones (a receiver flapping between the two) count in the same episode; unlocked messages
// report any time and are no news.
TEST(timeKeeper, refusedLockedTimeIsOneEpisodeInTheErrorLog) {
    QM_REQUIRE_SANDBOX();
    const int rolledOverYear = navigationTime::earliestYear - 1;
    const utcFields rolledOver{rolledOverYear, 6, 9, 10, 13, 20000};
    const utcFields noTime{2099, 6, 31, 10, 13, 20000};
    const utcFields real{2099, 6, 9, 10, 13, 20000};
    const utcFields week1024Back{2007, 6, 9, 10, 13, 20000};
    const auto yearRefused = [](int year) {
        return "locked GPS time refused: " + std::to_string(year) + "-06-09 10:13:20.000: a year before " +
               std::to_string(navigationTime::earliestYear) + ", the earliest a receiver is taken to name";
    };
    struct phase {
        bool fix;
        utcFields fields;
        int seconds;  // one message a second
    };
    // A minute of a locked time in 2007 and a good one in turn.
    std::vector<phase> flapping;
    for (int pair = 0; pair < 30; ++pair) {
        flapping.push_back({true, week1024Back, 1});
        flapping.push_back({true, real, 1});
    }
    flapping.push_back({false, noTime, 11});
    const struct {
        const char* what;
        std::vector<phase> phases;
        std::vector<std::string> said;
    } receivers[] = {
        {"refused, named again, refused otherwise, unlocked",
         {{false, rolledOver, 10}, {true, rolledOver, 30}, {true, real, 1}, {true, noTime, 5}, {false, noTime, 11}},
         {yearRefused(rolledOverYear), "locked GPS time refused: quiet again after 35 occurrences"}},
        {"flapping every second for a minute, then unlocked",
         flapping,
         {yearRefused(2007), "locked GPS time refused: quiet again after 30 occurrences"}},
    };
    for (const auto& receiver : receivers) {
        SCOPED_TRACE(receiver.what);
        keeperRig rig;
        rig.gps.setTalking(false);
        for (const phase& p : receiver.phases) {
            for (int second = 0; second < p.seconds; ++second) {
                rig.gps.receiver().sendFrame(geodeticPayload(p.fix, p.fields));
                rig.seconds(1);
            }
        }
        std::vector<std::string> said;
        for (const recordingSyslog::entry& e : rig.sink.entries()) said.push_back(e.text);
        EXPECT_EQ(said, receiver.said);
    }
}

// A unit whose clock lost a day (a flat clock battery): the core takes its frame numbering
// from the first locked record alone, so every locked record carries GPS time, to the
// second, from the first on, well before the clock is set.
TEST(timeKeeper, theCoreIsToldLockedOnlyWithGpsTime) {
    QM_REQUIRE_SANDBOX();
    keeperRig rig;
    rig.gps.setUtcOffset(day);
    size_t checked = 0;
    for (int half = 0; half < 2 * 12; ++half) {
        rig.halfSecond();
        const std::vector<std::vector<uint8_t>> locked = rig.lockedRecords(0);
        if (locked.size() == checked) continue;
        ASSERT_EQ(locked.size(), checked + 1) << "one lock record a pass";
        uint32_t gpsAlfn = 0;
        ASSERT_EQ(alfnFromUnixTime(static_cast<double>(rig.clock.wall().tv_sec + day + 18), &gpsAlfn), 1);
        EXPECT_EQ(alfnOfLock(locked.back()), gpsAlfn) << "locked record " << checked + 1;
        ++checked;
    }
    EXPECT_GE(checked, 10u);
    ASSERT_FALSE(rig.machine.commandLines().empty());
    EXPECT_EQ(rig.machine.commandLines().front().rfind("settimeofday", 0), 0u) << "set once time is valid";
}

TEST(timeKeeper, announcesEachPpsSecondOnceWhileEnabled) {
    QM_REQUIRE_SANDBOX();
    pid_t pid = 0;
    const char* argv[] = {"ip", "addr", "add", "10.10.10.1/24", "dev", "eth0", nullptr};
    ASSERT_EQ(posix_spawn(&pid, "/usr/sbin/ip", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);

    const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(50001);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    keeperRig rig;
    rig.seconds(2);
    rig.config->setIntValue(itemTimeAnnounce, 1);
    const uint32_t firstSecond = rig.card->readTimingCounter();
    rig.seconds(10);
    const uint32_t lastSecond = rig.card->readTimingCounter();
    rig.config->setIntValue(itemTimeAnnounce, 0);
    rig.seconds(3);

    std::vector<std::vector<uint8_t>> datagrams;
    uint8_t buffer[128];
    for (ssize_t got; (got = recv(listener, buffer, sizeof buffer, 0)) >= 0;) datagrams.emplace_back(buffer, buffer + got);
    close(listener);
    ASSERT_EQ(lastSecond - firstSecond, 10u);
    ASSERT_EQ(datagrams.size(), 10u);
    uint32_t second = firstSecond;
    for (const std::vector<uint8_t>& datagram : datagrams) {
        ASSERT_EQ(datagram.size(), 64u);
        ++second;
        EXPECT_EQ(ntohl(host32(datagram, 4)), second);
        EXPECT_EQ(host32(datagram, 0), 0u);
        EXPECT_EQ(std::vector<uint8_t>(datagram.begin() + 16, datagram.end()), std::vector<uint8_t>(48, 0));
    }
}
