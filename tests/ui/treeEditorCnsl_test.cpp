// The terminal form in this process on a pseudo-terminal, in simulated time: ncurses runs
// for real on the terminal's slave side (standard input and output are moved there for the
// scenario) and the test reads back what ncurses holds for the screen. The scenarios
// collect what they see and the checks run after the terminal is given back, so that
// nothing of the test's own output lands on the pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "config/videvi_config.h"
#include "fakeClock.h"
#include "qmCU/cuMenuTables.h"
#include "services/errTrcLog.h"
#include "ui/treeEditorCnsl.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace {

// Standard input and output on the slave side of a fresh pseudo-terminal for the life of
// the object; what the form writes is drained from the master side.
class ptyConsole {
public:
    ptyConsole() {
        fflush(stdout);
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ioctl(master_, TIOCSWINSZ, &size);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        savedIn_ = dup(STDIN_FILENO);
        savedOut_ = dup(STDOUT_FILENO);
        dup2(slave_, STDIN_FILENO);
        dup2(slave_, STDOUT_FILENO);
        setenv("TERM", "xterm", 1);
    }
    ~ptyConsole() {
        fflush(stdout);
        dup2(savedIn_, STDIN_FILENO);
        dup2(savedOut_, STDOUT_FILENO);
        for (const int fd : {savedIn_, savedOut_, slave_, master_})
            if (fd >= 0) close(fd);
    }
    bool ready() const { return slave_ >= 0; }
    void drain() const {
        char buffer[4096];
        while (read(master_, buffer, sizeof buffer) > 0) {
        }
    }
    void type(const std::string& keys) const {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) abort();
    }

private:
    int master_ = -1;
    int slave_ = -1;
    int savedIn_ = -1;
    int savedOut_ = -1;
};

std::string screenText(int row, int column, int length) {
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    mvwinnstr(stdscr, row, column, text.data(), length);
    return text.data();
}

const char* const down = "\x1bOB";
const char* const right = "\x1bOC";

class terminalForm : public testing::Test {
protected:
    terminalForm() { cfg.addAllConfigItems(); }
    // Runs the scenario with the form set up on the pseudo-terminal (3 body lines, 20
    // columns); the form is gone and the terminal given back before this returns.
    void run(const std::function<void(treeEditorCnsl&, const ptyConsole&)>& scenario,
             const treeItemDef* second = nullptr) {
        ptyConsole console;
        ASSERT_TRUE(console.ready());
        {
            treeEditorCnsl form;
            form.setStatusLineLabel(0, "System");
            form.setStatusLineLabel(1, "Audio");
            if (form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, second) != 0) return;
            initialised = true;
            console.drain();
            scenario(form, console);
        }
        console.drain();
    }
    // Polls once, then lets the simulated time pass.
    int pollAndWait(treeEditorCnsl& form, const ptyConsole& console, int64_t us) {
        const int result = form.pollEditor();
        console.drain();
        clock.advanceUs(us);
        return result;
    }

    fakeClock clock;
    ErrTrcLog log;
    videvi_config cfg;
    bool initialised = false;
};

TEST_F(terminalForm, aWarningRowBlinksEveryHalfSecondForTenSeconds) {
    std::vector<std::string> words;  // the word of row 1 every 0.25 s for 12 s
    run([&](treeEditorCnsl& form, const ptyConsole& console) {
        form.setStatusLevel(1, 1, false);
        clock.advanceUs(1);  // the looks fall just after each turn
        for (int quarter = 0; quarter < 48; ++quarter) {
            pollAndWait(form, console, 0);
            words.push_back(screenText(1, 1, 4));
            clock.advanceUs(250000);
        }
    });
    ASSERT_TRUE(initialised);
    ASSERT_EQ(words.size(), 48u);
    for (int quarter = 0; quarter < 40; ++quarter)
        EXPECT_EQ(words[static_cast<size_t>(quarter)], quarter / 2 % 2 == 0 ? "Warn" : "    ") << quarter;
    for (int quarter = 40; quarter < 48; ++quarter)
        EXPECT_EQ(words[static_cast<size_t>(quarter)], "Warn") << quarter << ": the flashing has ended";
}

TEST_F(terminalForm, aTextScreenIsRedrawnOnEverySixteenthPoll) {
    std::vector<uint8_t> first(4097, 0), second(4097, 0);
    std::memcpy(first.data(), "first text", 10);
    std::memcpy(second.data(), "second text", 11);
    std::vector<std::string> shown;
    run([&](treeEditorCnsl& form, const ptyConsole& console) {
        form.setStatusTextData(first.data());
        console.type(std::string(down) + right + right);  // View Status, Status and Alarms
        pollAndWait(form, console, 1000);
        shown.push_back(screenText(1, 6, 11));
        form.setStatusTextData(second.data());
        for (int poll = 0; poll < 17; ++poll) {
            pollAndWait(form, console, 1000);
            shown.push_back(screenText(1, 6, 11));
        }
    });
    ASSERT_TRUE(initialised);
    ASSERT_EQ(shown.size(), 18u);
    EXPECT_EQ(shown[0], "first text ");
    int firstNew = -1;
    for (size_t i = 0; i < shown.size() && firstNew < 0; ++i)
        if (shown[i] == "second text") firstNew = static_cast<int>(i);
    EXPECT_GE(firstNew, 14) << "not before the count of polls is reached";
    EXPECT_LE(firstNew, 16) << "at the latest on the sixteenth poll after the change";
}

TEST_F(terminalForm, theStopActionEndsThePollWithMinusTwo) {
    static constexpr treeItemDef stopRow[] = {
        {-1, treeEditorCnsl::stopAction, 3, 0, "EXIT", "Exit", 0, nullptr},
        {-1, -1, 0, 0, nullptr, nullptr, 0, nullptr},
    };
    std::vector<int> results;
    run(
        [&](treeEditorCnsl& form, const ptyConsole& console) {
            console.type(std::string(down) + down);
            results.push_back(pollAndWait(form, console, 1000));
            console.type(right);
            results.push_back(pollAndWait(form, console, 1000));
        },
        stopRow);
    ASSERT_TRUE(initialised);
    EXPECT_EQ(results, (std::vector<int>{0, -2}));
}

}  // namespace
