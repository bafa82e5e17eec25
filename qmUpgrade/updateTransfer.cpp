// The "-t" action of the maintenance tool.
#include "qmUpgrade/updateTransfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "osAbstraction/systemActions.h"
#include "osAbstraction/uniqueFd.h"
#include "qmUpgrade/failureLine.h"
#include "services/updateLock.h"
#include "services/updateNames.h"

namespace {

// The folder emptied: removed with what it holds (links are removed, never followed) and
// made again.
bool freshFolder(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && removeTree(folder) != 0) return false;
    return mkdir(folder.c_str(), 0755) == 0;
}

}  // namespace

int transferUpdate(const std::string& host, const std::string& file, const std::string& folder,
                   const updatePackageLimits& limits) {
    if (!validUpdateHost(host)) {
        printFailure("ERROR: invalid update host (%s)", host.c_str());
        return 1;
    }
    if (!validUpdateFile(file)) {
        printFailure("ERROR: invalid update file name (%s)", file.c_str());
        return 1;
    }
    // The update's lock, held for the whole transfer: a second transfer would empty the
    // folder under the first and mix the two packages. The descriptor stays out of the
    // tftp client, so that a client left behind by a killed transfer holds nothing.
    std::string refusal;
    const uniqueFd lock = handedOrTakenLock(folder, refusal);
    if (!lock.valid()) {
        printFailure("%s", refusal.c_str());
        return 1;
    }
    // Held by no running transfer now: what an interrupted one left is removed.
    removeStagingLeftovers(folder);
    if (!freshFolder(folder)) {
        printFailure("ERROR: cannot prepare %s: %s", folder.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string scriptName = "getUpdate.tftp";
    const std::string script = folder + "/" + scriptName;
    {
        std::ofstream out(script);
        // The host is the client's argument: Debian's tftp client drops the arguments of
        // a "connect" read from its input and would take the next line for the host.
        out << "mode binary\ng " << file << "\nquit\n";
        if (!out.flush()) {
            printFailure("ERROR: cannot write %s", script.c_str());
            return 1;
        }
    }
    systemActions::commandSetup setup;
    setup.workingDirectory = folder;
    setup.inputFile = script;
    setup.discardOutput = true;
    machine().runCommandWith({"tftp", host}, setup);

    const std::string packageName = updateLocalName(file);
    const std::string package = folder + "/" + packageName;
    struct stat st {};
    if (lstat(package.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        printFailure("ERROR: %s not fetched from %s", file.c_str(), host.c_str());
        return 1;
    }
    const std::string error = unpackUpdatePackage(package, folder, limits, {packageName, scriptName});
    if (!error.empty()) {
        printFailure("ERROR: update package refused: %s", error.c_str());
        return 1;
    }
    return 0;
}
