// Arbitrary bytes as an update package: the check never fails open, and whatever passes
// unpacks into its folder only, as files and folders.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qmUpgrade/updatePackage.h"

namespace {

const std::string& workDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/updatePackageFuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

// Everything under the path is a regular file or a folder.
bool onlyFilesAndFolders(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    bool ok = true;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string child = path + "/" + name;
        if (lstat(child.c_str(), &st) != 0) ok = false;
        else if (S_ISDIR(st.st_mode)) ok = ok && onlyFilesAndFolders(child);
        else if (!S_ISREG(st.st_mode)) ok = false;
    }
    closedir(d);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = workDir() + "/update";
    removeTree(folder);
    mkdir(folder.c_str(), 0755);
    const std::string package = folder + "/update.tgz";
    std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    updatePackageLimits limits;
    limits.contentBytes = 1 << 20;
    limits.memberBytes = 1 << 19;
    limits.members = 64;
    const std::string error = unpackUpdatePackage(package, folder, limits, {"update.tgz"});
    // Nothing lands beside the folder, whatever the package held.
    DIR* d = opendir(workDir().c_str());
    int entries = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") ++entries;
    }
    closedir(d);
    if (entries != 1 || !onlyFilesAndFolders(folder)) std::abort();
    if (!error.empty() && access((folder + "/update.tgz").c_str(), F_OK) != 0) std::abort();
    return 0;
}
