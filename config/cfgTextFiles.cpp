// The configuration's texts and text files: applying a configuration text, reading the
// files at start and writing them on request.
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/cfgTextParser.h"
#include "config/generic_cfg.h"
#include "services/errTrcLog.h"

namespace {

struct fileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using filePtr = std::unique_ptr<FILE, fileCloser>;

// The size of an open file, or -1 when it cannot be measured or does not fit the parser.
long measure(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    if (size < 0 || size >= INT_MAX) return -1;
    std::rewind(file);
    return size;
}

}  // namespace

void generic_cfg::parseConfigText(const char* text, int length) {
    forEachConfigPair(text, length, pTraceLevel, [this](std::string_view name, std::string_view value) {
        parseItem(std::string(name).c_str(), std::string(value).c_str());
    });
}

int generic_cfg::readFromFile(const char* path) {
    QM_TRACE(pTraceLevel, 1, "Reading %s :", path ? path : "");
    const filePtr file(path ? std::fopen(path, "r") : nullptr);
    if (!file) {
        QM_TRACE(pTraceLevel, 1, " open failure");
        return 1;
    }
    const long size = measure(file.get());
    if (size < 0) {
        QM_TRACE(pTraceLevel, 1, " read failure");
        return 1;
    }
    std::vector<char> own;
    char* text = bigBuff.data();
    if (size >= bigBuffSize) {
        QM_REPORT(errLog, 4, 13025, "genericConfig", "'bigBuff' is not large enough for file read");
        own.resize(static_cast<size_t>(size) + 1);
        text = own.data();
    }
    // The whole file: a last line without its line end keeps its last character.
    const size_t got = std::fread(text, 1, static_cast<size_t>(size), file.get());
    text[got] = '\0';
    QM_TRACE(pTraceLevel, 1, " %i bytes read", static_cast<int>(got));
    parseConfigText(text, static_cast<int>(got));
    return 0;
}

int generic_cfg::readFileByIndex(int index) {
    const cfgFile* file = getFile(index);
    return file ? readFromFile(file->path.c_str()) : 1;
}

int generic_cfg::readFilesAll() {
    if (mode != masterMode) return noAccess();
    QM_TRACE(pTraceLevel, 0, "reading files .... doing nothing.  TraceLevel = %i", pTraceLevel->load());
    QM_TRACE(pTraceLevel, 2, "In readFilesAll");
    int result = 0;
    for (int index = 0; index < fileCount(); ++index) {
        if (readFileByIndex(index) != 0) result = 1;
    }
    return result;
}

int generic_cfg::writeFileByIndex(int index) {
    const cfgFile* file = getFile(index);
    return file ? file->writeToFile(bigBuff.data(), bigBuffSize) : 1;
}

int generic_cfg::writeFilesAll() {
    if (mode != masterMode) return noAccess();
    int result = 0;
    for (int index = 0; index < fileCount(); ++index) {
        if (writeFileByIndex(index) != 0) result = 1;
    }
    return result;
}

int generic_cfg::writeAllFiles() {
    if (mode == masterMode) return writeFilesAll();
    return link ? link->sendWriteFiles() : 1;
}
