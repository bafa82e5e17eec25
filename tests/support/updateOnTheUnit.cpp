// The software update as a shell on the unit sees it.
#include "updateOnTheUnit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "services/updateLock.h"

// Watches and clears up after an update from outside the menu: it probes the lock by trying to
// take it, runs the upgrade tool through a shell, and finds leftover processes by their command
// lines in /proc.
bool updateLockFree() {
    std::string refusal;
    return takeUpdateLock("/mnt/run/update", refusal).valid();
}

std::pair<int, std::string> transferFromShell(const std::string& host, const std::string& file) {
    FILE* tool = popen(("/mnt/run/qmUpgrade.x -t " + host + " " + file + " 2>&1").c_str(), "r");
    std::string printed;
    char chunk[256];
    for (size_t n; tool && (n = fread(chunk, 1, sizeof chunk, tool)) > 0;) printed.append(chunk, n);
    // A failed popen gives -1, which WIFEXITED does not take for an exit, so the caller gets -1
    // too.
    const int status = tool ? pclose(tool) : -1;
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, printed);
}

pid_t pidIn(const std::string& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

void killLeftoverScripts() {
    // /proc separates arguments with a NUL byte, hence the one appended as a char.
    const std::string runner = std::string("/mnt/run/qmUpgrade.x") + '\0' + "--run_update";
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        std::ifstream in(entry.path() / "cmdline");
        std::string arguments;
        std::getline(in, arguments);
        if (pid <= 0) continue;
        if (arguments.rfind(runner, 0) == 0) kill(pid, SIGKILL);
        if (arguments.find("/mnt/run/update/update.sh") == std::string::npos) continue;
        const pid_t session = getsid(pid);
        // Session 1 is spared because kill(-1) would signal every process it can reach.
        if (session > 1 && session != getsid(0)) kill(-session, SIGKILL);
    }
}
