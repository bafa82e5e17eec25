// A file system of a few pages of its own, mounted inside the sandbox, that a test fills
// to its last byte and frees again: what a program does when its disk is full.
#pragma once

#include <string>

class fullDisk {
public:
    // A tmpfs of the size (whole pages) on a fresh folder under /mnt; empty when the
    // mount failed (outside the sandbox).
    explicit fullDisk(size_t bytes = 16 * 4096);
    // Unmounted, with everything on it.
    ~fullDisk();
    fullDisk(const fullDisk&) = delete;
    fullDisk& operator=(const fullDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& folder() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A filler file takes every free byte.
    void fill();
    // The filler goes: its space is free again.
    void free();

private:
    std::string path_;
    bool mounted_ = false;
};
