// Makes a directory the process's working directory for the life of the object, for code
// that reads and writes files relative to it.
#pragma once

#include <string>

class workingDir {
public:
    explicit workingDir(const std::string& path);
    ~workingDir();
    workingDir(const workingDir&) = delete;
    workingDir& operator=(const workingDir&) = delete;

private:
    std::string previous_;
};

// The whole content of a file ("" when it cannot be read).
std::string fileText(const std::string& path);
