// View and set by name against the exporter's configuration as master in this process,
// with status records in the real shared status memory (a fixed name: sandbox only).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/data_itm_Base.h"
#include "config/videvi_config.h"
#include "qmCU/cuItemNames.h"
#include "qmCU/cuStatusFeed.h"
#include "qmCU/itemByName.h"
#include "outputText.h"
#include "recorders.h"
#include "sandbox.h"
#include "statusRecordBytes.h"
#include "tempDir.h"
#include "ui/treeEditorCnsl.h"
#include "workingDir.h"

namespace {

class itemByName : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        ASSERT_EQ(writer.initSharedMem(&log, true), 0);
        ASSERT_EQ(reader.initSharedMem(&log, false), 0);
        ASSERT_EQ(cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, -1), 0);
        editor.setEditorConfig(&cfg);
    }
    void write(int channel, const recordBytes::bytes& record) {
        uint8_t* slot = nullptr;
        ASSERT_EQ(writer.shmNextWriteSlot(channel, &slot), 0);
        std::memcpy(slot, record.data(), record.size());
        ASSERT_EQ(writer.shmCommitWrite(channel), 0);
    }
    // Runs "-v name" (value null) or "-s name value" and gives what it printed on standard
    // error and then on standard output; the latter also in printedOut.
    std::string run(const char* name, const char* value = nullptr) {
        itemRequest request;
        if (value) {
            request.setName = name;
            request.setValue = value;
        } else {
            request.viewName = name;
        }
        memoryStream out;
        memoryStream err;
        succeeded = viewOrSetItem(request, answering, refusal, feed, editor, out.file, err.file);
        printedOut = out.text();
        return err.text() + printedOut;
    }
    std::string itemText(int32_t id) {
        char text[1000] = {};
        cfg.getItemText(id, text, sizeof text);
        return text;
    }
    int32_t intItem(int32_t id) {
        int32_t value = -100;
        cfg.getIntValue(id, &value);
        return value;
    }

    // A stream into memory, its text once closed.
    struct memoryStream {
        char* bytes = nullptr;
        size_t size = 0;
        std::FILE* file = open_memstream(&bytes, &size);
        ~memoryStream() { std::free(bytes); }
        std::string text() {
            std::fclose(file);
            return std::string(bytes, size);
        }
    };

    bool succeeded = false;  // what the last run returned
    std::string printedOut;  // and what it printed on standard output
    tempDir dir;
    workingDir cwd{dir.path()};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    sharedStatusMem writer;
    sharedStatusMem reader;
    cuStatusFeed feed{reader};
    videvi_config cfg;
    generic_cfg* answering = &cfg;  // null: the configuration did not answer
    std::string refusal;  // the reason the configuration gave when it refused the unit
    treeEditorCnsl editor;
};

std::string scheduleLine(int block, const char* first, const char* second) {
    char line[100];
    std::snprintf(line, sizeof line, "%2d: %-35s %-35s\n", block, first, second);
    return line;
}

TEST_F(itemByName, setsAndViewsByKindAsTheTableOfCasesSays) {
    struct setCase {
        const char* name;
        const char* value;  // null: "-v"
        const char* firstLine;
        int32_t item;
        int32_t expected;  // the master's value afterwards
    };
    const setCase cases[] = {
        {"StationNameShortX", nullptr, "ERROR: Item StationNameShortX not found.", 135, -100},
        {"StationNameShortX", "KABC", "ERROR: Item StationNameShortX not found.", 135, -100},
        {"SisScheduleB3PL2", "5", "Block 3 Payload 2", 161, 5},
        {"SisScheduleB3PL2x", "6", "ERROR: Item SisScheduleB3PL2x not found.", 161, 5},
        {"MPSRUQMode", "3",
         "ERROR: MPSRUQMode takes one of 1 (mono), 2 (stereo), 4 (parametric stereo); \"3\" not stored.", 308, 2},
        {"MPSRUQMode", "4", "MPSRUQMode=4", 308, 4},
        {"UseGpsTime", "7", "UseGpsTime=yes", 17, 1},
        {"UseGpsTime", "0", "UseGpsTime=no", 17, 0},
        {"E2xPort", "9000", "E2xPort=9000", 7, 9000},
        {"OstrelIp", "10.0.0", "ERROR: OstrelIp takes four numbers 0 to 255 as 10.10.10.100; \"10.0.0\" not stored.", 6,
         -100},
        {"OstrelIp", "10.0.0.300",
         "ERROR: OstrelIp takes four numbers 0 to 255 as 10.10.10.100; \"10.0.0.300\" not stored.", 6, -100},
        // A value's edge blanks are none of it, as a file line's are none of its value.
        {"OstrelIp", " 10.0.0.1 ", "OstrelIp=10.0.0.1", 6, -100},
        {"E2xPort", " 9001", "E2xPort=9001", 7, 9001},
        {"UseGpsTime", " yes ", "UseGpsTime=yes", 17, 1},
        {"OstrelIp", "192.168.7.255", "OstrelIp=192.168.7.255", 6, -100},
        {"OstrelMac", "0:1b:2C:3d:4e:ff", "OstrelMac=00:1b:2c:3d:4e:ff", 8, -100},
        {"OstrelMac", "0:1b:2c:3d:4e:100",
         "ERROR: OstrelMac takes six hex bytes as 00:1B:2C:3D:4E:5F; \"0:1b:2c:3d:4e:100\" not stored.", 8, -100},
        {"OstrelMac", "0:1b:2c:3d:4e",
         "ERROR: OstrelMac takes six hex bytes as 00:1B:2C:3D:4E:5F; \"0:1b:2c:3d:4e\" not stored.", 8, -100},
    };
    for (const setCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.value ? c.value : "(view)"));
        const std::string printed = run(c.name, c.value);
        EXPECT_EQ(printed.substr(0, printed.find('\n')), c.firstLine);
        EXPECT_EQ(succeeded, std::strncmp(c.firstLine, "ERROR", 5) != 0);
        if (!succeeded) {
            EXPECT_EQ(printedOut, "") << "no value after a refusal";
        }
        if (c.expected != -100) {
            EXPECT_EQ(intItem(c.item), c.expected);
        }
    }
    EXPECT_EQ(itemText(6), "192.168.7.255");
    EXPECT_EQ(run("OstrelIp", "10.0.0.300"),
              "ERROR: OstrelIp takes four numbers 0 to 255 as 10.10.10.100; \"10.0.0.300\" not stored.\n");
}

// A value unlike what a reading that failed would print (0, no, an empty text or address),
// in the item's own text form.
std::string valueUnlikeAFailedReading(const data_itm_Base& item) {
    switch (item.itmDataType()) {
        case cfgType::intItem:
        case cfgType::boolItem:
        case cfgType::floatItem: {
            const float far = item.itmMaxLimit() != 0.0f ? item.itmMaxLimit() : item.itmMinLimit();
            return std::to_string(static_cast<int32_t>(far));
        }
        case cfgType::ipItem:
            return "10.20.30.40";
        case cfgType::macItem:
            return "0A:1B:2C:3D:4E:5F";
        default:
            return "NAME";
    }
}

// Every name reads its item by the item's own type: given a value unlike what a failed
// reading prints, each view's last line shows what the item holds (the schedule: the
// first block's payloads as its first line).
TEST_F(itemByName, everyNamePrintsWhatItsItemHolds) {
    for (const cuItemName& row : cuItemNames) {
        if (row.kind == cuValueKind::status) continue;
        SCOPED_TRACE(row.name);
        const bool schedule = std::strcmp(row.name, "SisSchedule") == 0;
        const int32_t id = schedule ? 151 : row.item;
        const data_itm_Base* item = cfg.getItem(id);
        ASSERT_NE(item, nullptr);
        cfg.changeValue(id, valueUnlikeAFailedReading(*item).c_str());
        const std::string held = itemText(id);
        for (const char* failed : {"", "0", "0.000000", "0.0.0.0", "00:00:00:00:00:00"})
            ASSERT_NE(held, failed) << "the item did not take a value unlike a failed reading";
        std::string expected = std::string(row.name) + "=" + held;
        switch (row.kind) {
            case cuValueKind::floating: {
                char text[32];
                std::snprintf(text, sizeof text, "%9.6f", std::strtod(held.c_str(), nullptr));
                expected = std::string(row.name) + "=" + text;
                break;
            }
            case cuValueKind::yesNo:
                expected = std::string(row.name) + (held == "0" ? "=no" : "=yes");
                break;
            case cuValueKind::mac:
                expected = "OstrelMac=" + lowerCase(held);
                break;
            default:
                break;
        }
        const std::string printed = run(row.name);
        EXPECT_TRUE(succeeded);
        if (schedule) {
            EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
                      scheduleLine(0, sisPayloadText(intItem(151)).c_str(), sisPayloadText(intItem(152)).c_str()));
            EXPECT_NE(intItem(151), 0) << "unlike the reading that failed";
            continue;
        }
        const size_t lastLine = printed.rfind('\n', printed.size() - 2);
        EXPECT_EQ(printed.substr(lastLine == std::string::npos ? 0 : lastLine + 1), expected + "\n");
    }
}

TEST_F(itemByName, theScheduleIsPrintedWholeAfterASetAndOnItsOwn) {
    const std::string set = run("SisScheduleB3PL2", "5");
    EXPECT_EQ(intItem(161), 5);
    const std::string schedule = run("SisSchedule");
    EXPECT_EQ(set, "Block 3 Payload 2\n" + schedule);
    EXPECT_EQ(schedule.substr(0, 76), scheduleLine(0, "STATION NAME SHORT", "STATION ID"));
    EXPECT_NE(schedule.find(scheduleLine(3, "SLOGAN (RECOMMENDED FORMAT)", "UNIVERSAL STATION NAME SHORT")),
              std::string::npos)
        << schedule;
    EXPECT_NE(schedule.find(scheduleLine(6, "STATION MESSAGE", " ")), std::string::npos) << schedule;
    EXPECT_EQ(std::count(schedule.begin(), schedule.end(), '\n'), 16);
    // A set that names no entry it could store is refused alike, with nothing printed after.
    for (const char* name : {"SisScheduleB16PL1", "SisScheduleB3PL3", "SisSchedule"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(name, "5"), std::string("ERROR: ") + name +
                                      " takes blocks 0 to 15 and payloads 1 or 2 (SisScheduleB3PL2); not stored.\n");
        EXPECT_EQ(printedOut, "");
        EXPECT_FALSE(succeeded);
    }
    EXPECT_EQ(intItem(161), 5);
    EXPECT_EQ(run("SisScheduleB16PL1"), "Block 16 Payload 1\n" + schedule) << "a view names no entry to set";
    EXPECT_TRUE(succeeded);
}

TEST_F(itemByName, payloadCodesOutsideTheNameTablePrintAsNumbers) {
    EXPECT_EQ(sisPayloadText(-1), " ");
    EXPECT_EQ(sisPayloadText(0), "STATION ID");
    EXPECT_EQ(sisPayloadText(9), "STATION PARAMETER");
    EXPECT_EQ(sisPayloadText(10), "10");
    EXPECT_EQ(sisPayloadText(2147483647), "2147483647");
}

TEST_F(itemByName, textsKeepTheirCommasAndOverlongInputIsRefused) {
    EXPECT_EQ(run("Slogan", "a, b"), "Slogan=a, b\n");
    EXPECT_EQ(itemText(141), "a, b");
    const std::string huge(2000, 'x');
    EXPECT_EQ(run("Slogan", huge.c_str()), "ERROR: Name and value longer than 1023 characters.\n");
    EXPECT_EQ(run(huge.c_str()), "ERROR: Item name longer than 127 characters.\n");
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(itemText(141), "a, b");
}

TEST_F(itemByName, aTextPastItsItemsLimitIsRefusedNotCut) {
    EXPECT_EQ(run("StationNameShort", "KABC"), "StationNameShort=KABC\n");
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(run("StationNameShort", "KABCDEF"),
              "ERROR: StationNameShort takes 1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank; "
              "\"KABCDEF\" not stored.\n");
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(itemText(135), "KABC");
}

TEST_F(itemByName, operatingModeIsPrintedAsTextThenAsItem) {
    cfg.setIntValue(77, 4);
    EXPECT_EQ(run("OperatingMode"), "OperatingMode=AM MA1\nOperatingMode=4\n");
    EXPECT_EQ(run("OperatingMode", "2"), "OperatingMode=FM MP5 Dynamic\nOperatingMode=2\n");
    EXPECT_EQ(intItem(77), 2);
    const std::string refused = run("OperatingMode", "99");
    EXPECT_EQ(refused.rfind("ERROR: OperatingMode takes ", 0), 0u) << refused;
    EXPECT_EQ(printedOut, "") << "neither the mode's text nor its number after a refusal";
    EXPECT_EQ(intItem(77), 2);
}

TEST_F(itemByName, statusNamesPrintTheNewestRecords) {
    std::vector<std::string> lines;
    for (int i = 0; i < 9; ++i) lines.push_back("line " + std::to_string(i));
    write(5, recordBytes::version(lines));
    write(1, recordBytes::audioStatus("Digital locked\nAnalog locked\n", false, 1.5f, 0.25f, 0.0f));
    write(7, recordBytes::faultText("GPS: ok"));
    EXPECT_EQ(run("SoftwareVersion"), "line 3\nline 0\nline 1\nline 2\nline 6\nline 4\nline 5\nline 7\nline 8\n");
    EXPECT_EQ(run("MonitorDivDelay"), "DiversityDelay= 0.250000 s\n");
    EXPECT_EQ(run("AudioStatus"), "Digital locked\nAnalog locked\n\n");
    EXPECT_EQ(run("SystemStatus"), "GPS: ok\n");
    // A later read with nothing new shows the same record again.
    EXPECT_EQ(run("SystemStatus"), "GPS: ok\n");
    write(2, recordBytes::gps(0x0F, 0x1AD27480, -1234567890, 7, 1, 5));
    const std::string gps = run("GPSStatus");
    EXPECT_NE(gps.find("Sats  4    HDOP  1.4\n"), std::string::npos) << gps;
    EXPECT_EQ(std::count(gps.begin(), gps.end(), '\n'), 3);
    const std::string eth = run("Eth1Status");
    EXPECT_EQ(std::count(eth.begin(), eth.end(), '\n'), 3) << eth;
    EXPECT_EQ(run("Eth1StatusXYZ"), "ERROR: Item Eth1StatusXYZ not found.\n");
    EXPECT_EQ(run("SystemStatus", "1"), "ERROR: SystemStatus is a status, shown by -v; -s cannot set it.\n");
    EXPECT_FALSE(succeeded);
}

// Between the exporter's start and its first record of a status, the status's channel
// holds the zeros it was made with: that is no status to print as current, not even a
// blank one. A status written empty is printed as it is.
TEST_F(itemByName, aStatusTheExporterHasNotYetWrittenIsNotPrinted) {
    for (const cuItemName& row : cuItemNames) {
        if (row.kind != cuValueKind::status || std::strncmp(row.name, "Eth", 3) == 0) continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(row.name), std::string("ERROR: the exporter has not yet published ") + row.name + "; not read.\n");
        EXPECT_FALSE(succeeded);
    }
    write(7, recordBytes::faultText(""));
    EXPECT_EQ(run("SystemStatus"), "\n");
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(run("SoftwareVersion"), "ERROR: the exporter has not yet published SoftwareVersion; not read.\n");
    const std::string eth = run("Eth0Status");
    EXPECT_TRUE(succeeded) << "the system gives the ports' state" << eth;
}

// The records stay in the shared memory when the exporter is killed: without its
// configuration's answer no status is printed, as none would be current. A configuration
// that refused the control unit is named with its reason.
TEST_F(itemByName, noStatusIsPrintedWithoutTheConfigurationsAnswer) {
    write(5, recordBytes::version(std::vector<std::string>(9, "left behind")));
    write(7, recordBytes::faultText("GPS: ok"));
    answering = nullptr;
    struct unreachedCase {
        std::string refusal;
        std::string why;
    };
    const unreachedCase cases[] = {
        {"", "the exporter's configuration does not answer"},
        {"the configuration serves 64 clients, the most it takes",
         "the exporter's configuration refused this control unit: the configuration serves 64 clients, the most it "
         "takes"},
    };
    for (const unreachedCase& c : cases) {
        refusal = c.refusal;
        for (const cuItemName& row : cuItemNames) {
            if (row.kind != cuValueKind::status) continue;
            SCOPED_TRACE(row.name);
            EXPECT_EQ(run(row.name), "ERROR: " + c.why + "; " + row.name + " not read.\n");
            EXPECT_FALSE(succeeded);
        }
        EXPECT_EQ(run("FccId", "4242"), "ERROR: " + c.why + "; FccId \"4242\" not stored.\n");
        EXPECT_FALSE(succeeded);
    }
}

}  // namespace
