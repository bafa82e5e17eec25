// The configuration's texts and text files: applying a configuration text, reading the
// files at start and writing them on request.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config/cfgTextParser.h"
#include "config/generic_cfg.h"
#include "osAbstraction/uniqueFd.h"
#include "services/errTrcLog.h"

namespace {

// Far above any real configuration (the exporter's primary file is about 35 KB): a larger
// file is refused rather than read into memory.
constexpr off_t largestConfigFile = 1 << 20;

// Reads up to `size` bytes; fewer when the file shrank meanwhile. -1 on a read error.
ssize_t readWhole(int fd, char* text, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, text + got, size - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

void generic_cfg::parseConfigText(const char* text, int length) {
    forEachConfigPair(text, length, pTraceLevel(), [this](std::string_view name, std::string_view value) {
        parseItem(std::string(name).c_str(), std::string(value).c_str());
    });
}

int generic_cfg::readFromFile(const char* path) {
    QM_TRACE(pTraceLevel(), 1, "Reading %s :", path ? path : "");
    // Without blocking: a FIFO put in a file's place must not hold up the start.
    const uniqueFd file(path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1);
    if (!file.valid()) {
        QM_TRACE(pTraceLevel(), 1, " open failure");
        return 1;
    }
    const auto refuse = [this, path](const char* why) {
        QM_TRACE(pTraceLevel(), 1, " read failure");
        reportError(errLog(), 4, 13025, "genericConfig", "readFromFile", __LINE__,
                    "unable to read CONFIG_FILE <%s>: %s", path, why);
        return 1;
    };
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return refuse("not a regular file");
    if (status.st_size > largestConfigFile) return refuse(std::strerror(EFBIG));
    const size_t size = static_cast<size_t>(status.st_size);
    std::vector<char> own;
    char* text = context_.bigBuffer();
    if (size >= static_cast<size_t>(cfgContext::bigBuffSize)) {
        QM_REPORT(errLog(), 4, 13025, "genericConfig", "'bigBuff' is not large enough for file read");
        own.resize(size + 1);
        text = own.data();
    }
    // The whole file: a last line without its line end keeps its last character.
    const ssize_t got = readWhole(file.get(), text, size);
    if (got < 0) return refuse(std::strerror(errno));
    text[got] = '\0';
    QM_TRACE(pTraceLevel(), 1, " %i bytes read", static_cast<int>(got));
    parseConfigText(text, static_cast<int>(got));
    return 0;
}

int generic_cfg::readFileByIndex(int index) {
    const cfgFile* file = registry_.getFile(index);
    return file ? readFromFile(file->path.c_str()) : 1;
}

int generic_cfg::readFilesAll() {
    if (!isMaster()) return noAccess();
    QM_TRACE(pTraceLevel(), 0, "reading files .... doing nothing.  TraceLevel = %i", pTraceLevel()->load());
    QM_TRACE(pTraceLevel(), 2, "In readFilesAll");
    int result = 0;
    for (int index = 0; index < registry_.fileCount(); ++index) {
        if (readFileByIndex(index) != 0) result = 1;
    }
    return result;
}

int generic_cfg::writeFileByIndex(int index) {
    const cfgFile* file = registry_.getFile(index);
    return file ? file->writeToFile(context_.bigBuffer(), cfgContext::bigBuffSize) : 1;
}

int generic_cfg::writeFilesAll() {
    if (!isMaster()) return noAccess();
    int result = 0;
    for (int index = 0; index < registry_.fileCount(); ++index) {
        if (writeFileByIndex(index) != 0) result = 1;
    }
    return result;
}

int generic_cfg::writeAllFiles() {
    if (isMaster()) return writeFilesAll();
    return link_ ? link_->sendWriteFiles() : 1;
}
