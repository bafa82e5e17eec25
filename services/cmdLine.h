// The switch parser: reads a program's command line against the program's table of
// switch definitions, answers which switches were given with which parameters, and
// prints the usage text built from the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "services/errTrcLog.h"
#include "services/trace.h"

// One row of a switch table; a table ends with a row of id -1. The parser writes into
// the table: the used flags, and a maxParams of 0 with a minParams above 0 becomes
// minParams.
struct switchDef {
    int32_t id;             // 0 to 1000
    uint8_t caseSensitive;  // 0: letter case is ignored
    const char* name;       // with its leading hyphen
    const char* paramSyntax;
    const char* description;
    int32_t minParams;
    int32_t maxParams;
    uint8_t used;
};

class cmdLine {
public:
    cmdLine();
    ~cmdLine();
    cmdLine(const cmdLine&) = delete;
    cmdLine& operator=(const cmdLine&) = delete;

    // Parses the arguments. 0 success; 1 a malformed table (nothing parsed); 2 a switch
    // with a parameter count outside its range; 3 a switch given twice; 4 an argument that
    // looks like a switch and matches no row. The last error detected wins.
    int absorb(int argc, const char* const* argv, switchDef* table, ErrTrcLog* log);
    const char* errorText() const;
    bool switchUsed(int32_t id) const;
    int switchParamCount(int32_t id) const;
    // Null when the switch was not given or index is outside its parameters.
    const char* switchParamStr(int32_t id, int index) const;
    // The parameter's leading decimal number; 0 when absent.
    long switchParamInt(int32_t id, int index) const;
    // Joins up to count parameters, separated by separator (none when 0), into buffer,
    // which holds size + 1 bytes. Returns the characters written.
    size_t switchParams(int32_t id, int count, char* buffer, size_t size, char separator) const;
    // Id of the n-th switch argument from 1 (-1 when it matched no row or n is out of range).
    int32_t switchIdAt(int n) const;
    // The n-th plain argument from 1, or null.
    const char* paramAt(int n) const;
    // usage may hold one "%s", the program name.
    void printUsage(const char* usage) const;

    traceLevel* pTraceLevel;  // the parser's own level until the owner points it elsewhere

private:
    struct switchArgument {
        const char* text;
        int32_t id = -1;
        const switchDef* row = nullptr;
        std::vector<const char*> params;
    };

    const switchArgument* given(int32_t id) const;

    ErrTrcLog* log_ = nullptr;
    traceLevel ownLevel_{0};
    int switchCount_ = 0;
    int plainCount_ = 0;
    const char* programName_ = "";
    int status_ = 0;
    switchDef* table_ = nullptr;
    int tableRows_ = 0;
    std::vector<switchArgument> switches_;
    std::vector<const char*> plains_;
    std::map<int32_t, size_t> byId_;  // id -> its first switch argument
};
