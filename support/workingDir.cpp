// Working directories and file contents of the tests.
#include "workingDir.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

// Remembers the current directory before leaving it, so that the destructor can return there; if
// either step throws, the process stays where it was.
workingDir::workingDir(const std::string& path) {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) throw std::runtime_error("getcwd failed");
    previous_ = here;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed for " + path);
}

workingDir::~workingDir() {
    // Ends the process rather than let later code resolve relative paths in the wrong directory.
    if (chdir(previous_.c_str()) != 0) std::abort();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
