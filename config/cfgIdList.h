// Numbers in the texts of the configuration protocol: item ids of subscription lines and
// id lists, and file indexes.
#pragma once

#include <cstdint>
#include <set>

// The decimal value at the start of the text (after blanks), as atoi reads it but
// saturated at the int32 range; 0 when it starts with no number.
int32_t cfgDecimal(const char* text);

// The ids of an id list: decimal values separated by ",", blanks and tabs around them,
// a field in double quotes allowed; the list ends at its length, at a carriage return,
// a line feed or a zero byte. The text is split in place and text[length] must be a
// zero byte.
std::set<int32_t> cfgIdList(char* text, int length);
