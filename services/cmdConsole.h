// A console: reads command lines from a descriptor without blocking, splits them into
// tokens, finds the command in the owner's table, checks the argument count and hands
// the command's id to the owner, which runs it. Recall ("r") is the console's own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One row of a command table; a table ends with a row of id -1 and an empty name.
struct cmdTableEntry {
    int32_t id;
    const char* name;  // compared exactly
    const char* syntax;
    int32_t minArgs;
    int32_t maxArgs;
    const char* description;
    const char* detail;  // null when there is none
};

class cmdConsole {
public:
    static constexpr int lineSize = 120;
    static constexpr int maxTokens = 40;

    // Throws the integer 1, after printing why, when a table is malformed.
    cmdConsole(const cmdTableEntry* table, const cmdTableEntry* common, int32_t level,
               const char* prompt, int fd);
    // Puts the descriptor back into blocking mode.
    ~cmdConsole();
    cmdConsole(const cmdConsole&) = delete;
    cmdConsole& operator=(const cmdConsole&) = delete;

    // The id of a complete, valid command; -1 while no complete line is there or for an
    // empty line; -2 for an invalid line (a message was printed). A line begun when the
    // input ends is complete.
    int readCommand();
    // Whether a read has met the end of the input: every writer of the pipe gone, or
    // Ctrl-D on a terminal.
    bool inputEnded() const { return inputEnded_; }
    int argCount() const { return tokenCount_ - 1; }
    // Whether the last line was taken whole: no byte dropped (beyond the line buffer, or
    // of 0x80 and above), no control byte but tab (a NUL would end the token it stands
    // in), and its quoted tokens closed with nothing but blanks before the next separator.
    // A command that keeps an operator's value refuses a line that was not.
    bool lineWhole() const { return !flawed_ && quotesClosed_; }
    // The line by which such a command refuses it, naming what was not stored (shown with
    // its control bytes as '?') and the command word.
    std::string notWholeRefusal(const char* what) const;
    // Token index of the last line (0 is the command word); "" beyond the tokens.
    const char* argStr(unsigned index) const;
    // The number readers of the commands that take a number: token index read whole, with
    // nothing before or after its number, and within what the command takes. Anything
    // else, a token beyond the line too, prints the one line that refuses it ("ERROR: vol
    // takes a whole number from -8 to 7 (dB); \"abc\" refused.") and gives false, leaving
    // *value as it was. A note, where given, says in brackets what the number means.
    bool argNumber(unsigned index, int64_t lowest, int64_t highest, int64_t* value,
                   const char* note = nullptr) const;
    // A decimal fraction from lowest to highest: digits with at most one point among them,
    // no exponent.
    bool argFraction(unsigned index, double lowest, double highest, float* value, const char* note = nullptr) const;
    // A 32-bit number in hexadecimal digits, "0x" before them or not.
    bool argHex(unsigned index, uint32_t* value, const char* note = nullptr) const;
    char* const* argList() const { return tokens_; }
    // The command list, or with a second token the detailed help of that command.
    void printHelp() const;
    void printHelpRow(const cmdTableEntry& row, bool detailed) const;
    void resetLine();
    int32_t level() const { return level_; }

private:
    // Prints the line that refuses token index, the command taking what is said; false.
    bool refuseArg(unsigned index, const std::string& takes) const;

    int fd_;
    const char* prompt_;
    bool promptPending_ = true;
    char line_[lineSize + 1] = {};
    char previous_[lineSize + 1] = {};
    int lineLength_ = 0;
    bool flawed_ = false;  // a byte dropped or one a typed line has no place for
    bool quotesClosed_ = true;
    bool inputEnded_ = false;
    int previousLength_ = 0;
    bool previousFlawed_ = false;
    char* tokens_[maxTokens] = {};
    int tokenCount_ = 0;
    std::map<std::string_view, const cmdTableEntry*> names_;
    std::vector<const cmdTableEntry*> rows_;  // main table, then common table
    int32_t level_;
};
