// A real terminal for tests: one tmux pane on a private tmux server, with keys sent to it
// and its screen read back (optionally with the colour escapes). Waits poll the screen
// until a condition holds or a deadline passes; the server ends with the object. Its socket
// lies in a folder of its own under /tmp, short whatever the build tree's path (a socket's
// path has room for 107 bytes), and new for each pane, so that a server still on its way
// out never meets the next one. Its programs run with the character type C.UTF-8 (LC_ALL),
// whatever the host's.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

class tmuxPane {
public:
    static constexpr int deadlineMs = 20000;

    // Starts `command` (a shell command line) in a pane of the size. The pane's shell
    // outlives the command, so that its last screen can still be read whole: tmux drops
    // what a pane had printed but tmux had not yet read when the pane's process exits.
    tmuxPane(const std::string& command, int columns, int rows);
    ~tmuxPane();
    tmuxPane(const tmuxPane&) = delete;
    tmuxPane& operator=(const tmuxPane&) = delete;

    bool started() const { return started_; }
    // tmux key names ("Down", "BSpace", "Enter").
    void sendKeys(const std::vector<std::string>& keys);
    // The pane's rows; with escapes, each row carries its SGR colour sequences; with
    // history, the rows scrolled off the top come first.
    std::vector<std::string> screen(bool escapes = false, bool history = false) const;
    // Polls the screen until the condition holds; false after the deadline.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition, bool escapes = false,
                 bool history = false, int timeoutMs = deadlineMs) const;
    // Polls until the row starts with the text at the column.
    bool waitForText(int row, int column, const std::string& text, int timeoutMs = deadlineMs) const;
    // Sends Down until the terminal menu's selected row (marked "->") holds the text, from
    // a screen that has answered every key sent before; each Down is judged once the
    // selection has moved (menuWalk.h), on a screen drawn whole: one with the cursor home,
    // where the terminal form leaves it after every refresh of a menu.
    bool downUntilShown(const std::string& text);
    // From the terminal menu's main menu: Edit Settings, then the menu (its title on the
    // header, right of the status column), then its entry, selected; false at the first
    // step that does not come within the deadline.
    bool selectInSettings(const std::string& menu, const std::string& title, const std::string& entry);
    // The pane's cursor as {column, row}; {-1, -1} when tmux does not answer.
    std::pair<int, int> cursor() const;
    // Polls until the command has ended with all it printed on the screen; its exit status
    // in *status.
    bool waitForEnd(int* status = nullptr, int timeoutMs = deadlineMs) const;

private:
    // The rows and the cursor at one moment of the screen.
    struct frame {
        std::vector<std::string> rows;
        std::pair<int, int> cursor{-1, -1};
    };
    frame currentFrame() const;
    // Polls until done() holds; false after the deadline.
    static bool poll(const std::function<bool()>& done, int timeoutMs);
    bool ended(int* status) const;
    int tmux(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

    std::string folder_, socket_;
    bool started_ = false;
};
