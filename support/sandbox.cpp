// Access to the sandbox's stub commands.
#include "sandbox.h"

#include <cstdlib>
#include <fstream>

// Reaches the sandbox through environment variables and files; without the log or directory
// variable, the stub calls do nothing.
bool inSandbox() { return getenv("QM_SANDBOX_INNER") != nullptr; }

std::vector<std::string> stubCalls() {
    std::vector<std::string> lines;
    const char* log = getenv("QM_STUB_LOG");
    if (!log) return lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void setStubExit(const std::string& command, int status) {
    const char* dir = getenv("QM_STUB_DIR");
    if (!dir) return;
    // Opening the file truncates it, so the last status set wins.
    std::ofstream(std::string(dir) + "/exit/" + command) << status << '\n';
}
