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
#include "timeKeeperPeers.h"

extern char** environ;

namespace {

constexpr int64_t startWall = 1781000000;  // 2026-06-09 10:13:20 UTC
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
    EXPECT_EQ(year, 126) << "years since 1900, host order";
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
    const std::vector<uint8_t> lock = rig.lastRecord(0x01020006);
    ASSERT_EQ(lock.size(), 48u);
    EXPECT_EQ(host32(lock, 0), 3u) << "route: from the exporter";
    EXPECT_EQ(host32(lock, 4), 40u);
    EXPECT_EQ((std::vector<uint8_t>(lock.begin() + 8, lock.begin() + 12)[0]), 0x10);
    EXPECT_EQ((std::vector<uint8_t>(lock.begin() + 16, lock.begin() + 20)), (std::vector<uint8_t>{0, 0, 0, 28}));
    EXPECT_EQ(lock[20 + 24], 1) << "locked, GPS time in use";

    // The frame number the core derives from the body is the one of GPS time now: the
    // frames since 6 January 1980 counted on GPS time, which is UTC plus the leap seconds.
    const size_t body = 20;
    uint32_t fromMessage = 0;
    ASSERT_EQ(alfnFromGpsTime(host32(lock, body), host32(lock, body + 4), host32(lock, body + 8),
                              host32(lock, body + 12), host32(lock, body + 16), 0, &fromMessage),
              1);
    const int64_t wallNow = rig.clock.wall().tv_sec;
    uint32_t expected = 0;
    ASSERT_EQ(alfnFromUnixTime(static_cast<double>(wallNow + 18), &expected), 1);
    EXPECT_EQ(fromMessage, expected);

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
