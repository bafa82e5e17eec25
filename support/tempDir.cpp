// Temporary directories of the tests.
#include "tempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// Creates a uniquely named directory under TMPDIR, or /tmp when that is unset or empty.
tempDir::tempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qmtest.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

tempDir::~tempDir() {
    std::error_code ignored;
    // With an error code a failed removal does not throw from the destructor.
    std::filesystem::remove_all(path_, ignored);
}
