// The file that keeps a simulated flash chip's contents across restarts of the program,
// locked against a second user while it is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "osAbstraction/uniqueFd.h"

class flashBackingFile {
public:
    flashBackingFile() = default;
    flashBackingFile(const flashBackingFile&) = delete;
    flashBackingFile& operator=(const flashBackingFile&) = delete;

    // Opens (creating it if need be) and locks the file. The image takes the file's bytes;
    // a file shorter than the image is completed with the image's own tail. Returns 0, or
    // -errno (-EWOULDBLOCK when another user still holds the file after a wait of up to
    // releaseWaitUs for its release).
    int open(const std::string& path, std::vector<uint8_t>& image, int64_t releaseWaitUs);
    // Writes count bytes of the image at offset through to the file.
    void store(const std::vector<uint8_t>& image, uint32_t offset, uint32_t count);

private:
    uniqueFd fd_;  // closing it releases the lock
    std::string path_;
};
