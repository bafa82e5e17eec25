// An optional output file for dumps, raw or as hex.
#pragma once

#include <fstream>
#include <string>

class ErrTrcLog;

class fileOut {
public:
    ~fileOut();
    // Stores the mode and a non-empty path, closes an open file; a mode of 1 or 2 opens
    // (and truncates) the file. Returns 0 when open, else 1 (18001 on an open failure).
    int initFOut(int mode, const char* path, ErrTrcLog* log);
    // Nothing unless open; mode 0 takes the default mode.
    void fileOutWrite(const void* bytes, int length, int mode);
    void fileOutClose();
    std::ostream* fileOutStream();

private:
    int mode_ = 0;
    std::string path_;
    bool open_ = false;
    std::ofstream stream_;
};

// 'B'/'b' raw (1), 'H'/'h' hex (2), else 0.
int dumpModeOfLetter(char letter);
