// The first serial port of a sandboxed test made a pseudo-terminal of its own.
#include "serialPortBind.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {
// Rebuilds /dev on a tmpfs with the old entries except the ttyS ones, then binds the given
// terminal over an empty /dev/ttyS0. The directory that holds the old /dev also marks the rebuild
// as done, so later calls only swap the terminal. The process needs the right to mount.
constexpr const char* firstSerialPort = "/dev/ttyS0";

bool rebuildDevWithoutSerialPorts(const char* saved) {
    // The old /dev is bound elsewhere first, because the tmpfs then hides it.
    if (mount("/dev", saved, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount("qm-dev", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return false;
    for (const auto& entry : std::filesystem::directory_iterator(saved)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyS", 0) == 0) continue;
        const std::string target = "/dev/" + name;
        // Links are copied as links, since a bind mount would follow them to their targets.
        if (entry.is_symlink()) {
            std::error_code ignored;
            std::filesystem::copy_symlink(entry.path(), target, ignored);
            continue;
        }
        // A bind mount needs an existing target of the same kind, directory or file.
        if (entry.is_directory()) mkdir(target.c_str(), 0755);
        else close(open(target.c_str(), O_CREAT | O_WRONLY, 0600));
        mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    }
    close(open(firstSerialPort, O_CREAT | O_WRONLY, 0600));
    return true;
}

}  // namespace

bool bindOverFirstSerialPort(const std::string& slave) {
    const char* saved = "/mnt/.realdev";
    // /dev is rebuilt once; a later test of the program only takes the port over.
    if (mkdir(saved, 0755) == 0) {
        if (!rebuildDevWithoutSerialPorts(saved)) return false;
    } else if (errno != EEXIST || umount2(firstSerialPort, MNT_DETACH) != 0) {
        return false;
    }
    return mount(slave.c_str(), firstSerialPort, nullptr, MS_BIND, nullptr) == 0;
}

