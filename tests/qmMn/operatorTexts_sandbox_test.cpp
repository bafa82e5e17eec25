// An operator's texts on the running unit: the built qmMn.x started as the run command
// starts it, with qmCU.x beside it in the run directory. A text goes in whole through -s
// and the line console's sv, or is refused with one line and nothing stored; what the
// flash records and the console's "wcfg" keep comes back whole at the next start, and from
// the file alone on a blank flash, empty and all-blank texts too.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"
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
        EXPECT_TRUE(contains(set.err, " bytes of UTF-8 on one line without tabs; ")) << set.err;
        EXPECT_EQ(viewSetting(text.name), before);
    }

    // The line console reads its own quoting; a line it cannot take whole stores nothing.
    {
        controlUnitRun console(runDir, {"-kill", "-i"});
        ASSERT_TRUE(console.waitForOutput("cfg->", 15000)) << console.output();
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
    EXPECT_TRUE(waitFor([] { return contains(fileText(runDir + "/flash.bin"), "He said \\\"hi\\\", #2"); }, 10000));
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

}  // namespace
