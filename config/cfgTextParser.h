// The one reader of configuration texts: lines of an item's name, a colon and its value,
// optionally blanks and a "#" comment, as the text files, the flash record bodies and the
// configuration text messages carry them; and the form of a text value that it reads back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "services/trace.h"

// Calls apply(name, value) for every pair of the length bytes of the text, in order. A
// name starts at an ASCII letter or digit at the start of a line (after blanks) and runs
// to the first colon of the line, without the blanks before the colon; the value starts
// at the first byte after the colon that is not a blank and ends before a line end ("\n"
// or "\r\n") or "#", without its trailing blanks. A value in quoted form
// (services/quotedText.h) closed on its line and followed by nothing but blanks before the
// line end or "#" is the text between its quotes, "#" and edge blanks included. A line
// without a colon or without a value applies nothing; a value at the end of the bytes is
// applied as at a line end. A blank is a space or a tab; carriage returns other than a
// line end's belong to names and values. Traces "Got name: (%s)" (threshold 8).
void forEachConfigPair(const char* text, int length, const traceLevel* level,
                       const std::function<void(std::string_view name, std::string_view value)>& apply);

// A text value as a configuration line carries it, so that the reader above takes it back
// whole: as it stands, or in quoted form when it is empty, holds "#" or a double quote or
// has blanks (spaces or tabs) at an edge (all blank too).
std::string configTextValue(std::string_view value);
