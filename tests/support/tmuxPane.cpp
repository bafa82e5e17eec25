// tmux run as a program, through argument vectors.
#include "tmuxPane.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "menuWalk.h"

extern char** environ;

namespace {

// The pane's title once its command has ended, before the exit status. The shell sets it
// through the terminal after the command's last output, so tmux has drawn all of that
// output when it shows the title.
const std::string endTitle = "command ended with status ";
// How the terminal menu marks its selected entry.
const std::string selectionMarker = "->";
// Where the terminal form puts the cursor at the end of every refresh of a menu, which has
// no character being edited. While a refresh is being drawn the cursor follows the cells
// written, none of them in the first column.
const std::pair<int, int> menuCursorAtRest{0, 0};
// How tmux is asked for the pane's cursor, and its answer read: {-1, -1} where it gave none.
const std::string cursorFormat = "#{cursor_x} #{cursor_y}";
std::pair<int, int> cursorOf(const std::string& answer) {
    std::istringstream read(answer);
    int column = -1, row = -1;
    if (!(read >> column >> row)) return {-1, -1};
    return {column, row};
}

// The environment of every tmux run, and so of the server and its panes: this process's,
// with a UTF-8 character type whatever the host's, so that a pane's program that takes its
// character type from the environment (as the control unit does) counts UTF-8 cells as tmux
// draws them. A pane that is to run under another names it in its command.
std::vector<std::string> tmuxEnvironment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "LC_ALL=", 7) != 0) variables.emplace_back(*variable);
    variables.emplace_back("LC_ALL=C.UTF-8");
    return variables;
}

}  // namespace

tmuxPane::tmuxPane(const std::string& command, int columns, int rows) {
    char folder[] = "/tmp/tmuxPane.XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    socket_ = folder_ + "/socket";
    const std::string config = folder_ + "/conf";
    std::ofstream(config) << "set -s escape-time 0\nset -g status off\n";
    const std::string held = "(" + command + ")\nprintf '\\033]2;" + endTitle +
                             "%d\\033\\\\' $?; exec sleep infinity";
    started_ = tmux({"-f", config, "new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
                     held}) == 0;
}

tmuxPane::~tmuxPane() {
    if (folder_.empty()) return;
    tmux({"kill-server"});
    std::filesystem::remove_all(folder_);
}

void tmuxPane::sendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"send-keys", "-t", "0"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    tmux(arguments);
}

bool tmuxPane::ended(int* status) const {
    std::string title;
    tmux({"display-message", "-p", "-t", "0", "#{pane_title}"}, &title);
    if (title.rfind(endTitle, 0) != 0) return false;
    if (status) *status = std::atoi(title.c_str() + endTitle.size());
    return true;
}

std::vector<std::string> tmuxPane::screen(bool escapes, bool history) const {
    std::vector<std::string> arguments{"capture-pane", "-p", "-t", "0"};
    if (escapes) arguments.push_back("-e");
    if (history) arguments.insert(arguments.end(), {"-S", "-"});
    std::string text;
    tmux(arguments, &text);
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
}

tmuxPane::frame tmuxPane::currentFrame() const {
    // One tmux command line: the server answers both before it takes any more of the
    // pane's output. The cursor comes last, on a line of its own.
    frame shown;
    std::string text;
    if (tmux({"capture-pane", "-p", "-t", "0", ";", "display-message", "-p", "-t", "0", cursorFormat}, &text) != 0)
        return shown;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) shown.rows.push_back(line);
    if (shown.rows.empty()) return shown;
    shown.cursor = cursorOf(shown.rows.back());
    shown.rows.pop_back();
    return shown;
}

bool tmuxPane::poll(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool tmuxPane::waitFor(const std::function<bool(const std::vector<std::string>&)>& condition, bool escapes,
                       bool history, int timeoutMs) const {
    return poll([&] { return condition(screen(escapes, history)); }, timeoutMs);
}

bool tmuxPane::waitForText(int row, int column, const std::string& text, int timeoutMs) const {
    return waitFor(
        [&](const std::vector<std::string>& rows) {
            if (row >= static_cast<int>(rows.size())) return false;
            const std::string& line = rows[static_cast<size_t>(row)];
            return line.size() >= static_cast<size_t>(column) &&
                   line.compare(static_cast<size_t>(column), text.size(), text) == 0;
        },
        false, false, timeoutMs);
}

bool tmuxPane::downUntilShown(const std::string& text) {
    // tmux draws a refresh as the pty hands its bytes on, and may be asked for the screen
    // in between: a new title above the last menu's rows, a row half rewritten. Such a
    // screen can show a selection that has moved while a Down is still on its way, and the
    // walk, taking it for the Down's answer, would run a Down ahead of the menu and past
    // the entry.
    const menuScreen menu{[this](const std::function<bool(const menuScreen::rows&)>& condition) {
                              return poll(
                                  [&] {
                                      const frame shown = currentFrame();
                                      return shown.cursor == menuCursorAtRest && condition(shown.rows);
                                  },
                                  deadlineMs);
                          },
                          [this] { sendKeys({"Down"}); }};
    return downUntilSelected(menu, selectionMarker, text);
}

bool tmuxPane::selectInSettings(const std::string& menu, const std::string& title, const std::string& entry) {
    sendKeys({"Right"});
    if (!waitForText(0, 6, "SETTINGS") || !downUntilShown(selectionMarker + menu)) return false;
    sendKeys({"Right"});
    return waitForText(0, 6, title) && downUntilShown(selectionMarker + entry);
}

std::pair<int, int> tmuxPane::cursor() const {
    std::string text;
    if (tmux({"display-message", "-p", "-t", "0", cursorFormat}, &text) != 0) return {-1, -1};
    return cursorOf(text);
}

bool tmuxPane::waitForEnd(int* status, int timeoutMs) const {
    return waitFor([&](const std::vector<std::string>&) { return ended(status); }, false, false, timeoutMs);
}

int tmuxPane::tmux(const std::vector<std::string>& arguments, std::string* output) const {
    std::vector<std::string> all{"tmux", "-S", socket_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Close-on-exec, so that the tmux server started by new-session does not keep the
    // pipe open after the client is done.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> variables = tmuxEnvironment();
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
