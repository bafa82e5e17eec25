// The menu's software update with the editor's test form and scripted commands: the
// states, cancel, the transfer's progress and errors, the script's output, the draining
// of a running command while another screen shows, and the operator's stop. It reads the
// update folder under /mnt/run, so it runs in the sandbox.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "sandbox.h"
#include "services/errTrcLog.h"
#include "services/updateLock.h"
#include "services/updateScript.h"
#include "treeTestForm.h"
#include "ui/softwareUpdate.h"

namespace {

using namespace treeEditKey;
using updateState = softwareUpdate::state;

const std::string folder = softwareUpdate::folder;

// Commands started with their output on a pipe the test writes, ending when it says so;
// the signals sent to them recorded.
class scriptedCommands final : public systemActions {
public:
    scriptedCommands() { setSystemActions(this); }
    ~scriptedCommands() override {
        setSystemActions(nullptr);
        for (auto& [pid, c] : commands_) {
            if (c.input >= 0) close(c.input);
        }
    }
    int startPipedProcess(const std::vector<std::string>& argv, int handed, session where, int* pid,
                          int* output) override {
        started.push_back(argv);
        sessions.push_back(where);
        struct stat handedFile {};
        handedInodes.push_back(handed >= 0 && fstat(handed, &handedFile) == 0 ? handedFile.st_ino : 0);
        if (startError != 0) return startError;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
        *pid = nextPid_++;
        *output = ends[0];
        commands_[*pid] = {ends[1], -1, false};
        return 0;
    }
    int collectProcess(int pid, int* status) override {
        const auto it = commands_.find(pid);
        if (it == commands_.end() || it->second.collected) return ECHILD;
        if (it->second.status < 0) return EAGAIN;
        it->second.collected = true;
        *status = it->second.status;
        return 0;
    }
    // A command not yet collected takes the signal; nothing else happens to it.
    int signalProcess(int pid, int signal) override {
        signals.emplace_back(pid, signal);
        const auto it = commands_.find(pid);
        return it == commands_.end() || it->second.collected ? ESRCH : 0;
    }
    int latest() const { return nextPid_ - 1; }
    // Writes without waiting to the output of the command (the latest by default); false
    // when the pipe is full or has no reader.
    bool print(const std::string& text, int pid = 0) {
        return write(commands_[pid ? pid : latest()].input, text.data(), text.size()) ==
               static_cast<ssize_t>(text.size());
    }
    void end(int status) {
        endLeavingOutputOpen(status);
        closeOutput(latest());
    }
    // The process ends while something it left behind keeps its output open.
    void endLeavingOutputOpen(int status) { commands_[latest()].status = status; }
    void closeOutput(int pid) {
        close(commands_[pid].input);
        commands_[pid].input = -1;
    }
    int startError = 0;  // every start fails with it
    std::vector<std::vector<std::string>> started;
    std::vector<session> sessions;    // where each command was started
    std::vector<ino_t> handedInodes;  // of the descriptor each command was handed, 0 for none
    std::vector<std::pair<int, int>> signals;  // each command signalled, and the signal

private:
    struct command {
        int input;
        int status;
        bool collected;
    };
    std::map<int, command> commands_;
    int nextPid_ = 500;
};

constexpr treeItemDef updateMenu[] = {
    {-1, 360, 0, 0, "MAINTENANCE", "Maintenance", 0, nullptr},
    {360, 337, 4, 0, "SW UPDATE", "Run SW Update", 0, nullptr},
    {-1, -1, 0, 0, nullptr, nullptr, 0, nullptr},
};

class softwareUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        std::filesystem::remove_all(folder);
        mkdir(folder.c_str(), 0755);
        cfg.addAllConfigItems();
        cfg.attachLink(std::make_unique<recordingLink>());
        setItem(softwareUpdate::hostItem, "192.168.100.2");
        setItem(softwareUpdate::fileItem, "update.tgz");
        ASSERT_EQ(form.TreeEditInit(&cfg, updateMenu, &log, 3, 1, 0, 20, nullptr, 0, 2, nullptr), 0);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void setItem(int32_t id, const char* value) { cfg.getItem(id)->fromString(value); }
    // Into the update screen from the root.
    void enter() {
        while (form.currentNode() != form.rootNode()) form.key(escape);
        form.key(right);
        form.key(right);
    }
    // The form's poll: the command drained, the screen redrawn as every 16th poll does.
    void poll() {
        form.serviceSoftwareUpdate();
        captureOutput([&] { form.updateDisplay(); });
        form.writeDisplay();
    }
    // Confirmed: the transfer starts at the redraw that follows the answer.
    void confirm() {
        enter();
        captureOutput([&] { form.key(selectKey); });
    }
    updateState state() const { return form.softwareUpdateState().current(); }
    std::string text() const { return form.softwareUpdateState().text(); }
    std::vector<std::string> body() const { return {form.line(1), form.line(2), form.line(3)}; }
    void placeFile(const std::string& name, const std::string& contents, mode_t mode = 0644) {
        std::ofstream(folder + "/" + name) << contents;
        chmod((folder + "/" + name).c_str(), mode);
    }
    // The transfer ends with the status after printing the text.
    void endTransfer(int status, const std::string& printed = "") {
        commands.print(printed);
        commands.end(status);
        poll();
    }

    scriptedCommands commands;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    videvi_config cfg;
    treeTestForm form;
};

TEST_F(softwareUpdateTest, aConfirmedUpdateFetchesThenRunsTheScriptAndShowsItsOutput) {
    enter();
    EXPECT_EQ(form.line(0), "!! **Run Update?** !");
    EXPECT_EQ(body(), (std::vector<std::string>{"!  \x02 to continue   !", "!  \x01 to cancel     !",
                                                "!!!!!!!!!!!!!!!!!!!!"}));
    // The answer's redraw, and the form's redraw starts the transfer; nothing goes to
    // standard output, which is the terminal menu's frame.
    const capturedOutput printed = captureOutput([&] { form.key(selectKey); });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(text(), "Downloading");
    ASSERT_EQ(commands.started.size(), 1u);
    EXPECT_EQ(commands.started[0],
              (std::vector<std::string>{"/mnt/run/qmUpgrade.x", "-t", "192.168.100.2", "update.tgz"}));
    EXPECT_EQ(state(), updateState::transfer);

    placeFile("update.tgz", std::string(1500, 'x'));
    poll();
    EXPECT_EQ(text(), "Downloaded   1.500kB\nIP: 192.168.100.2\nupdate.tgz");
    placeFile("update.tgz", std::string(15000, 'x'));
    placeFile("update.sh", "#!/bin/sh\necho hi\n", 0755);
    endTransfer(0);
    ASSERT_EQ(commands.started.size(), 2u);
    EXPECT_EQ(commands.started[1], (std::vector<std::string>{"/mnt/run/qmUpgrade.x", "--run_update"}));
    EXPECT_EQ(commands.sessions[1], systemActions::session::own) << "away from the menu's terminal";
    EXPECT_EQ(state(), updateState::script);

    commands.print("step one done\nstep two done\n");
    poll();
    EXPECT_EQ(text(), "Downloaded  15.000kB\nIP: 192.168.100.2\nupdate.tgz\nstep one done\nstep two done\n");
    commands.end(0);
    poll();
    EXPECT_EQ(state(), updateState::finished);
    EXPECT_EQ(text(),
              "Downloaded  15.000kB\nIP: 192.168.100.2\nupdate.tgz\nstep one done\nstep two done\nupdate.sh completed");

    form.key(escape);  // leaving a finished update: the next visit asks again
    EXPECT_EQ(state(), updateState::idle);
    enter();
    EXPECT_EQ(form.line(0), "!! **Run Update?** !");
}

// How the script ended shows on a line of its own, after its output or without any.
TEST_F(softwareUpdateTest, theScriptsOutcomeShowsOnALineOfItsOwn) {
    const struct {
        const char* printed;
        int status;
        const char* shown;  // after the file name
    } cases[] = {
        {"", 3, "\nupdate.sh ended with status 3"},
        {"", 0, "\nupdate.sh completed"},
        {"half a line", 137, "\nhalf a line\nupdate.sh ended with status 137"},
        {"step one\n", 1, "\nstep one\nupdate.sh ended with status 1"},
    };
    for (const auto& c : cases) {
        confirm();
        placeFile("update.tgz", "package");
        placeFile("update.sh", "#!/bin/sh\n", 0755);
        endTransfer(0);
        ASSERT_EQ(state(), updateState::script) << c.shown;
        commands.print(c.printed);
        commands.end(c.status);
        poll();
        EXPECT_EQ(state(), updateState::finished) << c.shown;
        const std::string fileName = "\nupdate.tgz";
        const size_t after = text().find(fileName);
        ASSERT_NE(after, std::string::npos) << text();
        EXPECT_EQ(text().substr(after + fileName.size()), c.shown) << text();
        form.key(escape);
    }
}

TEST_F(softwareUpdateTest, cancelShowsItAndTheNextVisitAsksAgain) {
    enter();
    form.key(cancelPressed);
    EXPECT_EQ(text(), "Upgrade cancelled");
    EXPECT_EQ(form.line(1), "Upgrade cancelled   ");
    EXPECT_TRUE(commands.started.empty());
    form.key(escape);
    enter();
    EXPECT_TRUE(form.popupPending());
}

TEST_F(softwareUpdateTest, aTransferThatLeavesNoPackageRunsNothing) {
    const struct {
        const char* what;
        const char* file;  // placed before the end, or null
        const char* contents;
        int status;
        const char* printed;
        const char* ending;
    } cases[] = {
        {"missing", nullptr, "", 0, "", "update.tgz\nError! No Such File"},
        {"not fetched", nullptr, "", 1, "ERROR: update.tgz not fetched from 192.168.100.2\n",
         "update.tgz\nError! No Such File\nERROR: update.tgz not fetched from 192.168.100.2"},
        {"empty", "update.tgz", "", 0, "", "\nError Downloading File(s)"},
        {"refused", "update.tgz", "package bytes", 1,
         "ERROR: update package refused: member name leaves the folder: ../x\n",
         "\nError Downloading File(s)\nERROR: update package refused: member name leaves the folder: ../x"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        mkdir(folder.c_str(), 0755);
        placeFile("update.sh", "#!/bin/sh\necho ran\n", 0755);  // left from an earlier update
        confirm();
        if (c.file) placeFile(c.file, c.contents);
        endTransfer(c.status, c.printed);
        EXPECT_EQ(state(), updateState::finished) << c.what;
        const std::string shown = text();
        ASSERT_GE(shown.size(), std::string(c.ending).size()) << c.what;
        EXPECT_EQ(shown.substr(shown.size() - std::string(c.ending).size()), c.ending) << c.what << ": " << shown;
        EXPECT_EQ(commands.started.size(), 1u) << c.what;
        form.key(escape);
        commands.started.clear();
    }
}

TEST_F(softwareUpdateTest, aScriptThatIsMissingEmptyOrNotAFileIsNotRun) {
    const struct {
        const char* what;
        bool directory;
        const char* contents;
    } cases[] = {{"missing", false, nullptr}, {"empty", false, ""}, {"a folder", true, nullptr}};
    for (const auto& c : cases) {
        confirm();
        placeFile("update.tgz", "package");
        if (c.contents) placeFile("update.sh", c.contents, 0755);
        if (c.directory) mkdir((folder + "/update.sh").c_str(), 0755);
        endTransfer(0);
        EXPECT_EQ(state(), updateState::finished) << c.what;
        EXPECT_EQ(commands.started.size(), 1u) << c.what;
        form.key(escape);
        commands.started.clear();
        std::filesystem::remove_all(folder + "/update.sh");
    }
}

// Output that fills the text stops there; how the script ended still shows, on a line
// of its own below the last output, the oldest output giving way in whole lines.
TEST_F(softwareUpdateTest, theOutcomeFollowsOutputThatFilledTheTextOnALineOfItsOwn) {
    const struct {
        const char* what;
        bool toALinesEnd;  // the output fills the text exactly to a line end
    } cases[] = {{"cut inside a line", false}, {"filled to a line's end", true}};
    for (const auto& c : cases) {
        confirm();
        placeFile("update.tgz", "package");
        placeFile("update.sh", "#!/bin/sh\n", 0755);
        endTransfer(0);
        const std::string head = text();
        const std::string line = std::string(29, 'a') + "\n";
        size_t left = softwareUpdate::textSize - 1 - head.size();
        for (; left >= 2 * line.size(); left -= line.size()) ASSERT_TRUE(commands.print(line));
        // The last line, of 'z', either crosses the text's end or ends with it.
        ASSERT_TRUE(commands.print(c.toALinesEnd ? std::string(left - 1, 'z') + "\n" : std::string(left + 10, 'z') + "\n"));
        poll();
        ASSERT_EQ(text().size(), softwareUpdate::textSize - 1) << c.what;
        commands.end(2);
        poll();
        EXPECT_EQ(state(), updateState::finished) << c.what;
        const std::string shown = text();
        EXPECT_LE(shown.size(), softwareUpdate::textSize - 1) << c.what;
        EXPECT_EQ(shown.substr(0, head.size() + line.size()), head + line) << c.what << ": whole lines give way";
        const std::string ending = std::string(c.toALinesEnd ? left - 1 : left, 'z') + "\nupdate.sh ended with status 2";
        ASSERT_GT(shown.size(), ending.size()) << c.what;
        EXPECT_EQ(shown.substr(shown.size() - ending.size() - 1), "\n" + ending) << c.what;
        EXPECT_EQ(body()[1], "update.sh ended     ") << c.what;
        EXPECT_EQ(body()[2], "with status 2       ") << c.what;
        form.key(escape);
    }
}

// Short lines make more rows than the screen keeps: the oldest give way, so that the
// newest output and the script's outcome show, and Down reaches no further than them.
TEST_F(softwareUpdateTest, outputOfMoreRowsThanTheScreenKeepsShowsItsEndAndTheOutcome) {
    confirm();
    placeFile("update.tgz", "package");
    placeFile("update.sh", "#!/bin/sh\n", 0755);
    endTransfer(0);
    for (int i = 1; i <= 200; ++i) ASSERT_TRUE(commands.print("line " + std::to_string(i) + "\n"));
    commands.end(5);
    poll();
    EXPECT_EQ(body(), (std::vector<std::string>{"line 200            ", "update.sh ended     ", "with status 5       "}));
    form.key(down);
    EXPECT_EQ(form.line(3), "with status 5       ");
    for (int row = 0; row < 3; ++row) form.key(up);
    EXPECT_EQ(body(), (std::vector<std::string>{"line 197            ", "line 198            ", "line 199            "}));
}

// The update holds the update's lock from its transfer's start, handed to the upgrade
// tool, to its script's end, and hands it to the tool that runs the script, so that no
// other transfer replaces the folder under the script; one that holds the lock already
// keeps this one from starting.
TEST_F(softwareUpdateTest, theUpdateHoldsTheLockFromItsTransferToItsScriptsEnd) {
    const std::string lockFile = "/mnt/run/.update.lock";
    const auto lockTaken = [] {
        std::string refusal;
        const uniqueFd lock = takeUpdateLock(folder, refusal);
        return lock.valid() ? std::string() : refusal;
    };
    confirm();
    ASSERT_EQ(commands.started.size(), 1u);
    struct stat lockStat {};
    ASSERT_EQ(stat(lockFile.c_str(), &lockStat), 0);
    EXPECT_EQ(commands.handedInodes[0], lockStat.st_ino);
    EXPECT_EQ(lockTaken(), "ERROR: another update transfer is running");
    placeFile("update.tgz", "package");
    placeFile("update.sh", "#!/bin/sh\n", 0755);
    endTransfer(0);
    ASSERT_EQ(state(), updateState::script);
    EXPECT_EQ(commands.handedInodes[1], lockStat.st_ino) << "the tool that runs the script holds it too";
    EXPECT_EQ(lockTaken(), "ERROR: another update transfer is running");
    commands.end(0);
    poll();
    ASSERT_EQ(state(), updateState::finished);
    EXPECT_EQ(lockTaken(), "");
    form.key(escape);

    std::string refusal;
    const uniqueFd held = takeUpdateLock(folder, refusal);
    ASSERT_TRUE(held.valid()) << refusal;
    commands.started.clear();
    confirm();
    EXPECT_TRUE(commands.started.empty());
    EXPECT_EQ(state(), updateState::finished);
    EXPECT_EQ(text(), "ERROR: another update transfer is running");
    EXPECT_EQ(form.line(1), "ERROR: another      ");
}

// Ctrl-C while the script runs has the tool that runs it stop it (SIGTERM to the tool,
// once, whatever more Ctrl-Cs come); the update ends with the tool, saying how the stop
// ended by its status, and only then frees the lock and gives Ctrl-C back to the menu. A
// script that ended by itself before the stop reached it says so.
TEST_F(softwareUpdateTest, ctrlCHasTheToolStopTheScriptAndTheUpdateEndsWithIt) {
    const struct {
        const char* what;
        int toolStatus;
        const char* outcome;
    } cases[] = {
        {"its session ended within the grace", updateStoppedStatus, "update.sh stopped"},
        {"what was left of it killed", updateKilledStatus, "update.sh killed after 3 s"},
        {"it completed before the stop reached it", 0, "update.sh completed"},
        {"it failed before the stop reached it", 4, "update.sh ended with status 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        commands.signals.clear();
        struct sigaction before {};
        sigaction(SIGINT, nullptr, &before);
        confirm();
        placeFile("update.tgz", "package");
        placeFile("update.sh", "#!/bin/sh\n", 0755);
        endTransfer(0);
        ASSERT_EQ(state(), updateState::script);
        const int tool = commands.latest();
        ASSERT_TRUE(commands.print("step one\n"));
        raise(SIGINT);
        poll();
        EXPECT_EQ(state(), updateState::stopping);
        raise(SIGINT);  // a second Ctrl-C while it stops
        poll();
        EXPECT_EQ(commands.signals, (std::vector<std::pair<int, int>>{{tool, SIGTERM}}));
        EXPECT_EQ(state(), updateState::stopping) << "until the tool has ended";
        std::string refusal;
        EXPECT_FALSE(takeUpdateLock(folder, refusal).valid());
        commands.end(c.toolStatus);
        poll();
        EXPECT_EQ(state(), updateState::finished);
        const std::string ending = std::string("\nstep one\n") + c.outcome;
        EXPECT_EQ(text().substr(text().size() - ending.size()), ending);
        EXPECT_TRUE(takeUpdateLock(folder, refusal).valid()) << refusal;
        struct sigaction after {};
        sigaction(SIGINT, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "Ctrl-C is the menu's again";
        form.key(escape);
    }
}

// A command that cannot be started says why, and the update ends there.
TEST_F(softwareUpdateTest, aCommandThatCannotStartSaysWhy) {
    commands.startError = EAGAIN;
    confirm();
    EXPECT_EQ(state(), updateState::finished);
    EXPECT_EQ(text(), "Downloading\nError! Cannot run /mnt/run/qmUpgrade.x: Resource temporarily unavailable");
}

TEST_F(softwareUpdateTest, aRunningCommandIsDrainedWhileAnotherScreenShows) {
    confirm();
    placeFile("update.tgz", "package");
    placeFile("update.sh", "#!/bin/sh\n", 0755);
    endTransfer(0);
    ASSERT_EQ(state(), updateState::script);
    form.key(escape);  // back to the menu while the script runs
    const std::string chunk(1000, 'z');
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(commands.print(chunk)) << "the pipe filled after " << i << " KB";
        form.serviceSoftwareUpdate();
    }
    EXPECT_EQ(text().size(), softwareUpdate::textSize - 1);
}

// The script is done when its process has ended, whatever still holds its output, and
// whatever screen shows: its outcome and the lock's release do not wait for the screen,
// and the next visit shows the outcome rather than a new confirmation.
TEST_F(softwareUpdateTest, aScriptEndsWithItsProcessOnAnyScreenAndItsEndShowsOnTheNextVisit) {
    confirm();
    placeFile("update.tgz", "package");
    placeFile("update.sh", "#!/bin/sh\n", 0755);
    endTransfer(0);
    ASSERT_EQ(state(), updateState::script);
    form.key(escape);
    ASSERT_TRUE(commands.print("service restarted\n"));
    commands.endLeavingOutputOpen(0);
    form.serviceSoftwareUpdate();
    EXPECT_EQ(state(), updateState::finished);
    std::string refusal;
    EXPECT_TRUE(takeUpdateLock(folder, refusal).valid()) << refusal;
    form.key(down);  // a redraw on another screen keeps the update's end for its screen
    enter();
    EXPECT_FALSE(form.popupPending());
    EXPECT_EQ(body(), (std::vector<std::string>{"update.tgz          ", "service restarted   ",
                                                "update.sh completed "}));
    form.key(escape);
    enter();
    EXPECT_TRUE(form.popupPending()) << "once shown, the next visit asks again";
}

// What an ended script left behind (a service it restarted) keeps its output: the menu
// reads and drops what it writes, whatever screen shows and while the next update runs,
// and closes the output only at its end.
TEST_F(softwareUpdateTest, whatAScriptLeftBehindKeepsItsOutputToItsEnd) {
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    // A closed output then fails the write instead of ending the test.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const auto descriptors = openDescriptors();
    confirm();
    placeFile("update.tgz", "package");
    placeFile("update.sh", "#!/bin/sh\n", 0755);
    endTransfer(0);
    ASSERT_EQ(state(), updateState::script);
    ASSERT_TRUE(commands.print("service restarted\n"));
    commands.endLeavingOutputOpen(0);
    poll();
    ASSERT_EQ(state(), updateState::finished);
    const std::string outcome = text();
    const int service = commands.latest();
    form.key(escape);

    const std::string line(1000, 'z');
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(commands.print(line, service)) << "line " << i;
        form.serviceSoftwareUpdate();
    }
    confirm();
    ASSERT_EQ(state(), updateState::transfer);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(commands.print(line, service)) << "line " << i << " during the next update";
        form.serviceSoftwareUpdate();
    }
    endTransfer(1);
    EXPECT_EQ(text().find("zzz"), std::string::npos) << "nothing of it on the screen";
    EXPECT_NE(outcome.find("update.sh completed"), std::string::npos);
    commands.closeOutput(service);
    form.serviceSoftwareUpdate();
    EXPECT_EQ(openDescriptors(), descriptors) << "the output closed at its end";
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(softwareUpdateTest, theWholeNameIsKeptAndAnUnsafeNameRunsNothing) {
    const std::string longName(50, 'u');
    setItem(softwareUpdate::fileItem, longName.c_str());
    confirm();
    EXPECT_EQ(commands.started.back().back(), longName);
    placeFile(longName, std::string(2000000, 'x'));
    poll();
    EXPECT_EQ(text(), "Downloaded   2.000MB\nIP: 192.168.100.2\n" + longName);
    endTransfer(0);
    form.key(escape);

    commands.started.clear();
    setItem(softwareUpdate::fileItem, "up date.tgz");
    confirm();
    EXPECT_TRUE(commands.started.empty());
    EXPECT_EQ(text(), "Error! Invalid update file name");
}

TEST(softwareUpdateSize, sizeTextsFollowTheNumberOfDigits) {
    const struct {
        uint64_t size;
        const char* text;
    } cases[] = {
        {1, "      1B"},          {999, "    999B"},         {1000, "  1.000kB"},
        {999999, "999.999kB"},    {1000000, "  1.000MB"},    {123456789, "123.457MB"},
        {1000000000, "  1.000GB"}, {1000000000000, "  1.000TB"}, {999999999999999, "1000.000TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(softwareUpdate::sizeText(c.size), c.text) << c.size;
}

}  // namespace
