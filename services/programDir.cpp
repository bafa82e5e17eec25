// The directory of the running program.
#include "services/programDir.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {
void copyOut(const std::string& text, char* buffer, size_t size) {
    if (size == 0) return;
    // One byte is kept for the terminator; longer text is cut without any sign to the caller.
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
}  // namespace

int programDir(const char* path, char* buffer, size_t size) {
    const char* lastSlash = strrchr(path, '/');
    size_t k = lastSlash ? static_cast<size_t>(lastSlash - path) : 0;
    if (path[0] == '/') {
        copyOut(std::string(path, k), buffer, size);
        return 0;
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        copyOut("", buffer, size);
        return 1;
    }
    // The root directory becomes empty so that the slash added below is not doubled: "bin/x"
    // started in "/" gives "/bin".
    std::string dir = strcmp(cwd, "/") == 0 ? "" : cwd;
    const char* rest = path;
    // Drops the dot of "./bin/x", leaving "/bin" to append; k shrinks with it to stay the length
    // up to the last slash.
    if (rest[0] == '.' && rest[1] != '.' && k > 0) {
        ++rest;
        --k;
    }
    if (rest[0] != '/') dir += '/';
    dir.append(rest, k);
    copyOut(dir, buffer, size);
    return 0;
}
