// An operator's texts on the running unit: the built qmMn.x started as the run command
// starts it, with qmCU.x beside it in the run directory. A text goes in whole through -s
// and the line console's sv, or is refused with one line and nothing stored; what the
// flash records and the console's "wcfg" keep comes back whole at the next start, and from
// the file alone on a blank flash, empty and all-blank texts too. A station text goes in
// only with characters the station information carries on air: a file line or a -s value
// with one it cannot carry is refused in one line naming it, and the item keeps its text.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterConsoleLine.h"
#include "exporterErrorLog.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"
#include "services/utf8Text.h"
#include "workingDir.h"

namespace {

struct namedText {
    const char* name;  // as -s and -v know it
    std::string value;
};

// What the unit holds at the end: texts that a plain line of the configuration file does
// not carry whole (a "#", blanks at an edge, quotes and backslashes), set by -s, and one
// set at the line console.
const namedText kept[] = {
    {"Slogan", "Rock #1 in town"},
    {"SystemName", "#1 station"},
    {"StationNameLong", "  two  spaces  "},
    {"StationNameUniversal", "\"Q\" C:\\x"},
};
const namedText fromConsole{"StationMessage", "He said \"hi\", #2"};

std::string viewLine(const namedText& text) { return std::string(text.name) + "=" + text.value + "\n"; }

void expectKept(const std::string& when) {
    for (const namedText& text : kept) EXPECT_EQ(viewSetting(text.name), viewLine(text)) << when;
    EXPECT_EQ(viewSetting(fromConsole.name), viewLine(fromConsole)) << when;
}

// The console's "wcfg" writes the configuration file.
void writeConfigurationFile() {
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    console.ask("wcfg");
}

// The running unit stops, starts from the file and the newest flash record, stops, and
// starts from the file alone on a blank flash as the factory defaults leave it (the card
// model starts a new image); expect(when) checks what it holds after each start. It ends
// stopped.
void expectBackAtTheNextStarts(exporterRun& run, const std::function<void(const std::string& when)>& expect) {
    run.signal(SIGTERM);
    ASSERT_EQ(run.exitStatus(), 0) << run.err();
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    expect("from the file and the flash");
    run.signal(SIGTERM);
    ASSERT_EQ(run.exitStatus(), 0) << run.err();
    ASSERT_TRUE(std::filesystem::remove(runDir + "/flash.bin"));
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    expect("from the file on a blank flash");
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
}

// Stored as typed, and printed as the exporter holds it.
void expectStored(const namedText& text) {
    SCOPED_TRACE(std::string(text.name) + " " + text.value);
    const controlUnitResult set = runControlUnit({"-s", text.name, text.value});
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(set.out, viewLine(text));
}

TEST(operatorTexts, goInWholeOrAreRefusedAndComeBackWholeAtTheNextStarts) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    exporterRun run("", QM_EXPORTER_PROGRAM);
    std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();

    // Quotes, backslashes, commas and edge blanks travel to the exporter whole.
    const namedText quoted[] = {{"Slogan", "The \"Best\" Rock"}, {"Slogan", "\"quoted whole\""}, {"SystemName", "  pad  "}};
    for (const namedText& text : quoted) expectStored(text);
    for (const namedText& text : kept) expectStored(text);

    // A line end has no place in a one-line text: refused, and the item keeps its value.
    const namedText refused[] = {{"SystemName", "line1\nline2"}, {"Slogan", "ends\r"}};
    for (const namedText& text : refused) {
        SCOPED_TRACE(text.name);
        const std::string before = viewSetting(text.name);
        const controlUnitResult set = runControlUnit({"-s", text.name, text.value});
        EXPECT_EQ(set.status, 1);
        EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
        EXPECT_TRUE(contains(set.err, std::string(text.name) + " takes at most ")) << set.err;
        EXPECT_TRUE(contains(set.err, " bytes of UTF-8 on one line without tabs or other controls, not U+000")) << set.err;
        EXPECT_EQ(viewSetting(text.name), before);
    }

    // The line console reads its own quoting; a line it cannot take whole stores nothing.
    {
        controlUnitRun console(runDir, {"-kill", "-i"});
        ASSERT_TRUE(console.waitForOutput("cfg->")) << console.output();
        console.type("sv SIS_StnMsgMsg \"He said \\\"hi\\\", #2\"\n");
        console.type("sv SIS_StnMsgMsg \"He said \"hi\"\"\n");
        console.type("sv SIS_StnMsgMsg " + std::string(150, 'a') + "\n");
        console.type("x\n");
        EXPECT_EQ(console.exitStatus(), 0);
        const std::string out = console.output();
        const std::string refusal = "ERROR: SIS_StnMsgMsg not stored: sv takes a line of at most 120 characters";
        size_t refusals = 0;
        for (size_t at = out.find(refusal); at != std::string::npos; at = out.find(refusal, at + 1)) ++refusals;
        EXPECT_EQ(refusals, 2u) << out;
    }
    expectKept("as set");

    // The flash record follows each change; the console's "wcfg" writes the file.
    EXPECT_TRUE(
        waitFor([] { return contains(fileText(runDir + "/flash.bin"), "He said \\\"hi\\\", #2"); }, startDeadlineMs));
    ASSERT_NO_FATAL_FAILURE(writeConfigurationFile());
    const std::string file = fileText(runDir + "/qmPrimeConfig.cfg");
    EXPECT_TRUE(contains(file, "SIS_SlgnUnvNme: \"Rock #1 in town\" ")) << file;
    EXPECT_TRUE(contains(file, "SIS_StnMsgMsg: \"He said \\\"hi\\\", #2\" ")) << file;
    EXPECT_TRUE(contains(file, "SIS_CNTRY_CD_ASCII: US              # ")) << "a plain text stands as it is\n" << file;
    ASSERT_NO_FATAL_FAILURE(expectBackAtTheNextStarts(run, expectKept));

    // Empty and all-blank texts: a line without a value would leave the items at their
    // defaults.
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    const namedText emptied[] = {{"Slogan", ""}, {"SystemName", "   "}, {"StationNameUniversal", ""}};
    for (const namedText& text : emptied) expectStored(text);
    ASSERT_NO_FATAL_FAILURE(writeConfigurationFile());
    const std::string emptiedFile = fileText(runDir + "/qmPrimeConfig.cfg");
    EXPECT_TRUE(contains(emptiedFile, "SYSTEM_NAME: \"   \" ")) << emptiedFile;
    expectBackAtTheNextStarts(run, [&](const std::string& when) {
        for (const namedText& text : emptied) EXPECT_EQ(viewSetting(text.name), viewLine(text)) << when;
    });
}

// What the air carries of a station text: ISO-8859-1 in the station message, the universal
// name and the slogan, 7 bits in the long name. A line of the file with a character the
// air cannot carry is refused with one line of the error log, which shows a byte of no
// UTF-8 escaped; a -s value likewise with one line; the items keep their texts.
TEST(operatorTexts, aCharacterTheAirCannotCarryIsRefusedOnEveryRoad) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    exporterRun run("", QM_EXPORTER_PROGRAM);
    std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app)
        << "SIS_CsUnvNme: Caf\u00e9 C\n"
        << "SIS_StnMsgMsg: \u03a9mega\n"
        << "SIS_SlgnUnvNme: Caf\xe9 Latin-1\n"
        << "SIS_SlgnStd: \u00dcn\u00ef D\n";
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    EXPECT_EQ(viewSetting("StationNameUniversal"), "StationNameUniversal=Caf\u00e9 C\n");

    const std::vector<std::string> entries = errorLogEntries(run.err());
    std::vector<std::string> refusals;  // what each refusal says after its source line
    for (const std::string& entry : entriesStartingWith(entries, "Err #13030 in genericConfig::applyText()"))
        refusals.push_back(entry.substr(entry.find(": ") + 2));
    const std::vector<std::string> expected = {
        "SIS_StnMsgMsg takes at most 190 bytes of UTF-8 in characters of ISO-8859-1 without controls, as the station "
        "information carries them, not U+03A9; \"\u03a9mega\" refused, the item keeps \" \"",
        "SIS_SlgnUnvNme takes at most 95 bytes of UTF-8 on one line without tabs or other controls; \"Caf\\xE9 "
        "Latin-1\" refused, the item keeps \"  \"",
        "SIS_SlgnStd takes at most 56 characters of ASCII without controls, as the long name goes on air in 7 bits, "
        "not U+00DC; \"\u00dcn\u00ef D\" refused, the item keeps \"  \"",
    };
    EXPECT_EQ(refusals, expected) << run.err();
    for (const std::string& entry : entries) EXPECT_TRUE(validUtf8(entry)) << entry;

    const std::string before = viewSetting("StationMessage");
    const controlUnitResult set = runControlUnit({"-s", "StationMessage", "\u03a9mega"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
    EXPECT_TRUE(contains(set.err, "StationMessage takes at most 190 bytes of UTF-8 in characters of ISO-8859-1 "
                                  "without controls, as the station information carries them, not U+03A9; "))
        << set.err;
    EXPECT_EQ(viewSetting("StationMessage"), before);
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
}

}  // namespace
