// The tree removal's walk: one open folder per level, each name checked against what it
// named when read, each step taken only in a folder still inside the tree.
#include "qmUpgrade/treeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "osAbstraction/uniqueFd.h"

namespace {

struct identity {
    dev_t device = 0;
    ino_t inode = 0;
};

identity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool operator==(const identity& a, const identity& b) { return a.device == b.device && a.inode == b.inode; }
bool operator!=(const identity& a, const identity& b) { return !(a == b); }

struct heldName {
    std::string name;
    identity named;  // when the name was read
};

// One folder of the walk's way down.
struct level {
    uniqueFd folder;
    identity self;
    std::string name;             // in the level above; empty for the top
    std::vector<heldName> names;  // read on entering, still to remove
};

// The folder's names but "." and "..", read once through a copy of its descriptor, each
// with what it names now; a name gone before it is looked at is left out.
bool readNames(level& at) {
    const int scan = dup(at.folder.get());
    DIR* d = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!d) {
        if (scan >= 0) close(scan);
        return false;
    }
    rewinddir(d);  // the copy shares its position with the folder's descriptor
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    for (std::string& name : names) {
        struct stat st {};
        if (fstatat(at.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            at.names.push_back({std::move(name), identityOf(st)});
    }
    return true;
}

// Every folder of the way down still lies in the one above it: its ".." is that folder.
bool stillInside(const std::vector<level>& walk) {
    for (size_t k = 1; k < walk.size(); ++k) {
        struct stat up {};
        if (fstatat(walk[k].folder.get(), "..", &up, AT_SYMLINK_NOFOLLOW) != 0 || identityOf(up) != walk[k - 1].self)
            return false;
    }
    return true;
}

// The name still names what it named when read; now holds what that is.
bool stillNamed(int folder, const std::string& name, const identity& named, struct stat& now) {
    return fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(now) == named;
}

// A name that no longer leads to a folder (gone, or bound to a file or a link meanwhile).
bool notAFolderAnyMore(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

}  // namespace

int removeTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str());
    const uniqueFd top(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat topNow {};
    if (!top.valid() || fstat(top.get(), &topNow) != 0) return -1;
    std::vector<level> walk;
    const auto startAtTop = [&] {
        walk.clear();
        walk.push_back({uniqueFd(fcntl(top.get(), F_DUPFD_CLOEXEC, 0)), identityOf(topNow), "", {}});
        return walk.back().folder.valid() && readNames(walk.back());
    };
    if (!startAtTop()) return -1;
    while (walk.size() > 1 || !walk.back().names.empty()) {
        if (!stillInside(walk)) {
            if (!startAtTop()) return -1;
            continue;
        }
        level& here = walk.back();
        struct stat now {};
        if (here.names.empty()) {
            const level done = std::move(here);
            walk.pop_back();
            const int parent = walk.back().folder.get();
            if (stillNamed(parent, done.name, done.self, now) && unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0)
                return -1;
            continue;
        }
        const heldName entry = std::move(here.names.back());
        here.names.pop_back();
        if (!stillNamed(here.folder.get(), entry.name, entry.named, now)) continue;
        if (!S_ISDIR(now.st_mode)) {
            if (unlinkat(here.folder.get(), entry.name.c_str(), 0) != 0) return -1;
            continue;
        }
        if (walk.size() > deepestRemovedLevel) {
            errno = EMFILE;
            return -1;
        }
        uniqueFd child(openat(here.folder.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) {
            if (notAFolderAnyMore(errno)) continue;
            return -1;
        }
        struct stat opened {};
        if (fstat(child.get(), &opened) != 0) return -1;
        if (identityOf(opened) != entry.named) continue;  // another folder took the name meanwhile
        walk.push_back({std::move(child), entry.named, entry.name, {}});
        if (!readNames(walk.back())) return -1;
    }
    walk.clear();
    return rmdir(path.c_str());
}
