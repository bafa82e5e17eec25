// The console: table checks, byte-wise non-blocking line reading, recall, and help.
#include "services/cmdConsole.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "services/fieldSplit.h"
#include "services/numberText.h"
#include "services/shownText.h"

namespace {

// Turns bytes from a descriptor into the id of a checked command. The constructor merges one or
// two tables into a list for the help and a name index for the lookup. Each readCommand call adds
// the bytes that have arrived to the line; once the line ends, it is split, looked up and its
// arguments counted. The owner then runs the command, reading its tokens through argStr and the
// number readers, before it calls readCommand again, which clears them.
const cmdTableEntry recallRow{-1, "r", "", 0, 0, "Recall and execute previous command", ""};

bool isEmptyName(const cmdTableEntry& row) {
    return row.name[0] == '\0';
}

// The row that ends a table.
bool endsTable(const cmdTableEntry& row) {
    return row.id < 0 && isEmptyName(row);
}

// What a number reader takes, with the note in brackets behind it where there is one.
std::string withNote(const std::string& takes, const char* note) {
    return note ? takes + " (" + note + ")" : takes;
}

// A range's end as an operator would type it: "0.1", "20000".
std::string shortestText(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// An end row as far as moving on to the common table goes.
bool endsMainTable(const cmdTableEntry& row) {
    return row.id <= 0 && isEmptyName(row);
}

// A control byte but the tab, which separates tokens, and the line ends: no operator's
// value holds one, and a NUL would end the text of the token it stands in.
bool strayControl(unsigned char byte) {
    return (byte < ' ' && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f;
}

}  // namespace

// Walks the main table and then the common one as a single sequence, so an id or a name may occur
// only once across both. The index keeps pointers to the rows and views of their names, so the
// tables must outlive the console.
cmdConsole::cmdConsole(const cmdTableEntry* table, const cmdTableEntry* common, int32_t level,
                       const char* prompt, int fd)
    : fd_(fd), prompt_(prompt ? prompt : ">>"), level_(level) {
    bool inMain = true;
    for (const cmdTableEntry* row = table; !endsTable(*row);) {
        const bool negativeId = row->id < 0;
        // A proper end row has already stopped the loop, so a row with only one of the two end
        // marks is malformed.
        if (negativeId != isEmptyName(*row)) {
            printf("\n\n Command list must be terminated with command id -1 and a null command\n");
            if (negativeId)
                printf(" Found -1 cmd but command = '%s'\n\n", row->name);
            else
                printf(" Found empty command but command id = %d\n\n", row->id);
            throw 1;
        }
        for (const cmdTableEntry* earlier : rows_) {
            if (earlier->id == row->id) {
                printf("\n\n Duplicated command id: %d\n", row->id);
                printf(" Used with commands '%s' and '%s'\n\n", earlier->name, row->name);
                throw 1;
            }
        }
        if (!names_.emplace(row->name, row).second) {
            printf("\n\n Duplicated command: '%s'\n\n", row->name);
            throw 1;
        }
        rows_.push_back(row);
        // Looks one row ahead and jumps over the main table's end row, which may therefore have id
        // 0 as well as -1 when a common table follows.
        if (inMain && common && endsMainTable(row[1])) {
            row = common;
            inMain = false;
        } else {
            ++row;
        }
    }
    resetLine();
    // resetLine has just cleared this; set again, it makes the first readCommand print the prompt.
    promptPending_ = true;
}

cmdConsole::~cmdConsole() {
    const int flags = fcntl(fd_, F_GETFL);
    if (flags != -1) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

void cmdConsole::resetLine() {
    line_[0] = '\0';
    lineLength_ = 0;
    flawed_ = false;
    for (char*& token : tokens_) token = nullptr;
    tokenCount_ = 0;
    promptPending_ = false;
}

// Returns -1 with the partial line kept when no more bytes are waiting, so the caller can poll;
// the next call goes on where this one stopped.
int cmdConsole::readCommand() {
    // The last line's tokens are cleared only here, which leaves them readable between calls.
    if (promptPending_) {
        fputs(prompt_, stdout);
        fflush(stdout);
        resetLine();
    }
    const int flags = fcntl(fd_, F_GETFL);
    // Checked at each call because another console on the same descriptor makes it blocking again
    // when destroyed, as in popCommandLevel.
    if (flags != -1 && !(flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);

    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(fd_, &byte, 1);
        const bool atEnd = got == 0;
        inputEnded_ = inputEnded_ || atEnd;
        // No line end comes after the input's end: a line begun is ended as one would end it.
        if (atEnd && lineLength_ > 0)
            byte = '\n';
        else if (got != 1)
            return -1;
        if (byte >= 0x80) {
            flawed_ = true;
            return -1;
        }
        if (strayControl(byte)) flawed_ = true;
        const bool lineEnd = byte == '\n' || byte == '\r';
        // The buffer takes lineSize bytes and a terminator. With 120 characters stored, the line
        // end itself is left out without a mark, while a 121st character marks the line flawed.
        if (lineLength_ < lineSize) {
            line_[lineLength_++] = static_cast<char>(byte);
            line_[lineLength_] = '\0';
        } else if (!lineEnd) {
            flawed_ = true;
        }
        if (lineEnd) break;
    }

    // A length of 2 is the letter and its line end. With nothing to recall, the line goes on to
    // the lookup as an ordinary command word.
    if (lineLength_ == 2 && line_[0] == 'r' && previousLength_ > 0) {
        memcpy(line_, previous_, sizeof line_);
        lineLength_ = previousLength_;
        flawed_ = previousFlawed_;
        fputs(line_, stdout);
        fflush(stdout);
    } else if (lineLength_ > 2) {
        // A bare "r" is too short to get here, so it never replaces the line it recalls. The copy
        // is taken before the split, which is handed line_ itself. The flaw mark is kept with it,
        // so a recalled line is judged as it was the first time.
        memcpy(previous_, line_, sizeof previous_);
        previousLength_ = lineLength_;
        previousFlawed_ = flawed_;
    }

    int count = 0;
    splitFields(line_, &count, lineLength_, maxTokens, tokens_, " ,\t", "\r\n", &quotesClosed_);
    // Only the first maxTokens tokens are kept; a longer line cannot be run whole.
    tokenCount_ = count < maxTokens ? count : maxTokens;
    promptPending_ = true;
    if (count == 0) return -1;

    const auto found = names_.find(tokens_[0]);
    if (found == names_.end()) {
        printf("Invalid command\n");
        return -2;
    }
    const cmdTableEntry& row = *found->second;
    const int args = count - 1;
    if (args < row.minArgs) {
        printf(" Too few arguments (minimum=%d)\n", row.minArgs);
        return -2;
    }
    // A row may allow more than the 39 arguments that fit after the command word; a line of 41
    // tokens is refused even then, and the message gives the smaller limit.
    if (args > row.maxArgs || count > maxTokens) {
        printf(" Too many arguments (maximum=%d)\n", row.maxArgs < maxTokens - 1 ? row.maxArgs : maxTokens - 1);
        return -2;
    }
    return row.id;
}

std::string cmdConsole::notWholeRefusal(const char* what) const {
    return "ERROR: " + shownText(what) + " not stored: " + shownText(argStr(0)) + " takes a line of at most " +
           std::to_string(lineSize) +
           " characters of printable 7-bit ASCII or tabs whose quotes close (\\\" for a quote inside them).\n";
}

const char* cmdConsole::argStr(unsigned index) const {
    return index < static_cast<unsigned>(tokenCount_) ? tokens_[index] : "";
}

bool cmdConsole::refuseArg(unsigned index, const std::string& takes) const {
    const std::string line =
        "ERROR: " + shownText(argStr(0)) + " takes " + takes + "; \"" + shownText(argStr(index)) + "\" refused.\n";
    // Written as plain text, so a percent sign typed by the operator is not taken as a format.
    fputs(line.c_str(), stdout);
    return false;
}

bool cmdConsole::argNumber(unsigned index, int64_t lowest, int64_t highest, int64_t* value, const char* note) const {
    int64_t read = 0;
    if (wholeNumberText(argStr(index), &read) && read >= lowest && read <= highest) {
        *value = read;
        return true;
    }
    return refuseArg(index, withNote("a whole number from " + std::to_string(lowest) + " to " +
                                         std::to_string(highest), note));
}

bool cmdConsole::argFraction(unsigned index, double lowest, double highest, float* value, const char* note) const {
    double read = 0;
    // The FLT_MAX test protects the cast below when highest lies beyond a float's range.
    if (decimalNumberText(argStr(index), &read) && read >= lowest && read <= highest && std::fabs(read) <= FLT_MAX) {
        *value = static_cast<float>(read);
        return true;
    }
    std::string takes = "a decimal number from " + shortestText(lowest) + " to " + shortestText(highest) + " (";
    if (note) takes += std::string(note) + "; ";
    return refuseArg(index, takes + "digits with at most one point)");
}

bool cmdConsole::argHex(unsigned index, uint32_t* value, const char* note) const {
    uint64_t read = 0;
    // Read into 64 bits and then compared, so 100000000 is refused and not cut down to 0.
    if (hexNumberText(argStr(index), &read) && read <= UINT32_MAX) {
        *value = static_cast<uint32_t>(read);
        return true;
    }
    return refuseArg(index, withNote("a hexadecimal number from 0 to FFFFFFFF", note));
}

void cmdConsole::printHelp() const {
    if (tokenCount_ < 2) {
        printf("Available commands....\n");
        for (const cmdTableEntry* row : rows_) printHelpRow(*row, false);
        // The recall row is the console's own and not in rows_, so it is listed separately.
        printHelpRow(recallRow, false);
        return;
    }
    const char* wanted = tokens_[1];
    const auto found = names_.find(wanted);
    if (found == names_.end()) {
        printf("%s is not an available command.\n", wanted);
        return;
    }
    printf("Detailed help for '%s':\n", wanted);
    printHelpRow(*found->second, true);
}

void cmdConsole::printHelpRow(const cmdTableEntry& row, bool detailed) const {
    printf("%6s : %-32s (", row.name, row.description);
    if (row.minArgs != row.maxArgs)
        printf("%d to %d parameters", row.minArgs, row.maxArgs);
    else if (row.minArgs != 0)
        printf("%d parameter%s", row.minArgs, row.minArgs > 1 ? "s" : "");
    else
        printf("no parameters");
    // In the list, an asterisk marks a command that has detailed help.
    printf(detailed || !row.detail ? ")\n" : ")*\n");
    if (row.syntax && row.syntax[0] != '\0') printf("       : %s\n", row.syntax);
    if (detailed) printf("%s\n", row.detail ? row.detail : "Detailed help not available for this command.");
}
