// The switch parser.
#include "services/cmdLine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Sorts a program's arguments into switches and plain arguments and answers queries about them.
// absorb must run before the queries: it checks the table, matches the arguments against its rows,
// then checks the parameter counts. Results are kept as pointers into argv and the table, so both
// must stay alive while the object is used. byId_ leads from an id to its entry in switches_, and
// the queries by id go through it by way of given.
constexpr int32_t lastSwitchId = 1000;

// A hyphen followed by a digit starts a value: -5 is a parameter, while -v and a lone hyphen are
// switches. The cast keeps isdigit within its defined range for characters above 127.
bool isSwitchArgument(const char* argument) {
    return argument[0] == '-' && !isdigit(static_cast<unsigned char>(argument[1]));
}

bool rowMatches(const switchDef& row, const char* argument) {
    if (!row.name) return false;
    return row.caseSensitive ? strcmp(row.name, argument) == 0 : strcasecmp(row.name, argument) == 0;
}

// "1 parameter", "2 parameters", "no parameters" or "1 to 3 parameters".
void countText(char* out, size_t size, int32_t minimum, int32_t maximum) {
    if (minimum == maximum && minimum != 0)
        snprintf(out, size, "%i parameter%s", minimum, minimum > 1 ? "s" : "");
    else if (minimum == 0 && maximum == 0)
        snprintf(out, size, "no parameters");
    else
        snprintf(out, size, "%i to %i parameters", minimum, maximum);
}

}  // namespace

cmdLine::cmdLine() : pTraceLevel(&ownLevel_) {}

cmdLine::~cmdLine() = default;

int cmdLine::absorb(int argc, const char* const* argv, switchDef* table, ErrTrcLog* log) {
    log_ = log;
    QM_TRACE(pTraceLevel, 3, "Arguments are:\n");

    int rows = 0;
    // The whole table is checked before anything is written to it, so a bad id returns 1 with the
    // rows untouched.
    for (switchDef* row = table; row->id != -1; ++row) {
        if (row->id < 0 || row->id > lastSwitchId) {
            QM_REPORT(log_, 4, 12001, "cmdLine", "Parameter list must end with a '-1' parameter ID entry.");
            return 1;
        }
        ++rows;
    }
    table_ = table;
    tableRows_ = rows;
    for (int r = 0; r < rows; ++r) {
        table[r].used = 0;
        // A row that gives only a minimum takes exactly that many: 2 and 0 become 2 and 2.
        if (table[r].maxParams == 0 && table[r].minParams != 0) table[r].maxParams = table[r].minParams;
    }

    programName_ = argc > 0 && argv[0] ? argv[0] : "";
    switchArgument* recent = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        QM_TRACE(pTraceLevel, 3, "%i %5s (is ", i, argument);
        if (!isSwitchArgument(argument)) {
            plains_.push_back(argument);
            // A plain argument also belongs to the latest switch before it: with "x -f a b", all
            // three are plain, and a and b are parameters of -f.
            if (recent) recent->params.push_back(argument);
            ++plainCount_;
            QM_TRACE(pTraceLevel, 3, "parameter %i)\n", i);
            continue;
        }
        switches_.push_back(switchArgument{argument, -1, nullptr, {}});
        // Taken anew after each push_back, which may move the vector's elements and leave the
        // earlier pointer dangling.
        recent = &switches_.back();
        // The first matching row wins, so a case-sensitive row must come before one that matches
        // the same letters in either case.
        for (int r = 0; r < rows; ++r) {
            if (!rowMatches(table[r], argument)) continue;
            if (table[r].caseSensitive)
                QM_TRACE(pTraceLevel, 8, "Found case sensitive: %s\n", argument);
            else
                QM_TRACE(pTraceLevel, 8, "Found case IN-sensitive: %s\n", argument);
            table[r].used = 1;
            recent->row = &table[r];
            recent->id = table[r].id;
            break;
        }
        if (!recent->row) {
            QM_TRACE(pTraceLevel, -1, "Invalid switch: %s\n", argument);
            status_ = 4;
        } else if (byId_.count(recent->id)) {
            // The first occurrence stays in byId_, so queries by id answer from it and not from
            // the repeat.
            QM_TRACE(pTraceLevel, -1, "Duplicated switch: %s\n", argument);
            status_ = 3;
        } else {
            // An index stays valid when switches_ grows; a pointer might not.
            byId_[recent->id] = switches_.size() - 1;
        }
        ++switchCount_;
        QM_TRACE(pTraceLevel, 3, "switch %i)\n", i);
    }

    QM_TRACE(pTraceLevel, 3, "Switch check. Quant = %i\n", rows);
    // Counts can be checked only now, when every switch has collected its parameters. An earlier
    // error, or the first bad count, stops further count checks; the loop then goes on only to
    // trace.
    for (size_t s = 0; s < switches_.size(); ++s) {
        const switchArgument& given = switches_[s];
        QM_TRACE(pTraceLevel, 3, "Switch %i\n", static_cast<int>(s));
        QM_TRACE(pTraceLevel, 3, "Switch pt 0\n");
        if (status_ == 0 && given.row) {
            QM_TRACE(pTraceLevel, 3, "Switch pt 3\n");
            const int n = static_cast<int>(given.params.size());
            const switchDef& row = *given.row;
            QM_TRACE(pTraceLevel, 3, "Switch pt 4\n");
            if (n < row.minParams || n > row.maxParams) {
                status_ = 2;
                char ending[48];
                if (row.minParams == row.maxParams)
                    snprintf(ending, sizeof ending, "%i parameter%s.\n", row.minParams,
                             row.minParams == 1 ? "" : "s");
                else
                    snprintf(ending, sizeof ending, "between %i and %i parameters.\n", row.minParams,
                             row.maxParams);
                QM_TRACE(pTraceLevel, -1, "Error:\nSwitch %s requires %s", row.name, ending);
            }
        }
        // A switch argument that matched no row shows its own text.
        QM_TRACE(pTraceLevel, 3, "%i (%s) is used: %s\n", static_cast<int>(s),
                 given.row ? given.row->name : given.text, given.row && given.row->used ? "yes" : " no");
    }
    QM_TRACE(pTraceLevel, 3, "Absorb done\n");
    return status_;
}

const char* cmdLine::errorText() const {
    switch (status_) {
    case 1: return "Too many switches";
    case 2: return "Parameter quantity error";
    case 3: return "Duplicated switch";
    default: return " ";
    }
}

const cmdLine::switchArgument* cmdLine::given(int32_t id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &switches_[found->second];
}

bool cmdLine::switchUsed(int32_t id) const {
    return given(id) != nullptr;
}

int cmdLine::switchParamCount(int32_t id) const {
    const switchArgument* s = given(id);
    return s ? static_cast<int>(s->params.size()) : 0;
}

const char* cmdLine::switchParamStr(int32_t id, int index) const {
    const switchArgument* s = given(id);
    if (!s || index < 0 || static_cast<size_t>(index) >= s->params.size()) return nullptr;
    return s->params[static_cast<size_t>(index)];
}

long cmdLine::switchParamInt(int32_t id, int index) const {
    const char* text = switchParamStr(id, index);
    // strtol stops where the number ends: "12ms" gives 12 and "abc" gives 0.
    return text ? strtol(text, nullptr, 10) : 0;
}

size_t cmdLine::switchParams(int32_t id, int count, char* buffer, size_t size, char separator) const {
    const switchArgument* s = given(id);
    if (!s) return 0;
    const size_t n = count < 0 ? 0 : std::min(static_cast<size_t>(count), s->params.size());
    size_t position = 0;
    // The size limit is checked before each write, which leaves buffer[size] for the terminator.
    // Parameters ab and cd, joined by a comma with size 4, give "ab,c" and the result 4.
    for (size_t p = 0; p < n && position < size; ++p) {
        if (p > 0 && separator != '\0') buffer[position++] = separator;
        for (const char* c = s->params[p]; *c != '\0' && position < size; ++c) buffer[position++] = *c;
    }
    buffer[position] = '\0';
    return position;
}

int32_t cmdLine::switchIdAt(int n) const {
    if (n < 1 || n > switchCount_) return -1;
    return switches_[static_cast<size_t>(n - 1)].id;
}

const char* cmdLine::paramAt(int n) const {
    if (n < 1 || n > plainCount_) return nullptr;
    return plains_[static_cast<size_t>(n - 1)];
}

// A usage text is read as a whole: plain lines, without the trace lines' time stamps.
void cmdLine::printUsage(const char* usage) const {
    // The usage text appears only when the trace level lets level -1 through.
    if (!traceOn(pTraceLevel, -1)) return;
    char head[1024];
    snprintf(head, sizeof head, usage, programName_);
    printf("%s\nSwitches:\n", head);
    for (int r = 0; r < tableRows_; ++r) {
        const switchDef& row = table_[r];
        // A row without a name or a description ends the listing, so named switches placed after
        // it are still parsed but not shown.
        if (!row.name || !row.description) break;
        char counts[48];
        countText(counts, sizeof counts, row.minParams, row.maxParams);
        printf("%7s %s :  %s (%s%s)\n", row.name, row.paramSyntax ? row.paramSyntax : "", row.description,
               row.caseSensitive ? "Case sensitive, " : "", counts);
    }
    printf("\n");
    fflush(stdout);
}
