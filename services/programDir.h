// The directory of the running program, from the path by which it was started.
#pragma once

#include <cstddef>

// Writes at most size - 1 characters. An absolute path gives its directory without the
// final slash; a relative one is joined to the current directory ("./x" in /mnt/run
// gives /mnt/run, "bin/x" gives /mnt/run/bin, a bare "x" gives "/mnt/run/").
// Returns 0, or 1 with an empty buffer when the current directory cannot be read.
int programDir(const char* path, char* buffer, size_t size);
