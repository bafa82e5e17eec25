// Taking and handing over the software update's lock.
#include "services/updateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "services/updateNames.h"

// Guards an update folder with a flock on a file beside it. handedOrTakenLock first tries the
// descriptor inherited from the calling process and otherwise takes the lock itself. The returned
// uniqueFd carries the lock, so it must be kept for as long as the folder is in use.
uniqueFd takeUpdateLock(const std::string& folder, std::string& refusal) {
    const std::string path = besideFolder(folder, "lock");
    uniqueFd lock(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!lock.valid()) {
        refusal = "ERROR: cannot open " + path + ": " + std::strerror(errno);
        return lock;
    }
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    refusal = errno == EWOULDBLOCK ? "ERROR: another update transfer is running"
                                   : "ERROR: cannot lock " + path + ": " + std::strerror(errno);
    // Closed only after the refusal is composed, since closing may change errno.
    lock.reset();
    return lock;
}

uniqueFd handedLock(const std::string& folder) {
    struct stat handed {};
    struct stat file {};
    // Equal device and inode numbers show that the inherited descriptor is this lock file and not
    // another file open at that number; lstat keeps a symbolic link from matching through its
    // target.
    if (fstat(handedUpdateLock, &handed) != 0 || lstat(besideFolder(folder, "lock").c_str(), &file) != 0 ||
        handed.st_dev != file.st_dev || handed.st_ino != file.st_ino) {
        return uniqueFd();
    }
    // The caller's open lock file: its lock, already held, is granted again at once.
    if (flock(handedUpdateLock, LOCK_EX | LOCK_NB) != 0 || fcntl(handedUpdateLock, F_SETFD, FD_CLOEXEC) != 0)
        return uniqueFd();
    return uniqueFd(handedUpdateLock);
}

uniqueFd handedOrTakenLock(const std::string& folder, std::string& refusal) {
    uniqueFd lock = handedLock(folder);
    return lock.valid() ? std::move(lock) : takeUpdateLock(folder, refusal);
}
