// A small file replaced whole or not at all: its new text goes into a file beside it,
// which takes the name only once it has been written and synced, so that a full disk, a
// kill or a power cut leaves the old file or the new one, never a part.
#pragma once

#include <string>

// 0, or the error number of the step that failed (the old file then stays as it was).
int replaceFileWhole(const std::string& path, const std::string& text);
