// The one reader of configuration texts: lines of an item's name, a colon and its value,
// optionally blanks and a "#" comment, as the text files, the flash record bodies and the
// configuration text messages carry them.
#pragma once

#include <functional>
#include <string_view>

#include "services/trace.h"

// Calls apply(name, value) for every pair of the length bytes of the text, in order. A
// name starts at an ASCII letter or digit at the start of a line (after blanks) and runs,
// blanks included, to the first colon of the line; the value starts at the first byte
// after the colon that is not a blank and ends before a line end ("\n") or "#", without
// its trailing blanks. A line without a colon or without a value applies nothing; a
// value at the end of the bytes is applied as at a line end. Only 0x20 is a blank: tabs
// and carriage returns belong to names and values. Traces "Got name: (%s)" (threshold 8).
void forEachConfigPair(const char* text, int length, const traceLevel* level,
                       const std::function<void(std::string_view name, std::string_view value)>& apply);
