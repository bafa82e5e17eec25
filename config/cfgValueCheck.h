// Whether an item holds a value text as it stands. An item given a text clamps a number
// into its limits, cuts a text to its length, replaces characters outside its set and
// takes the leading number of a text with more after it: whoever sets a value on a
// person's word asks here first and refuses what would be changed so.
#pragma once

#include <string>

class data_itm_Base;

// Empty when the item would hold the text exactly; else what the item takes, as a phrase
// ("a whole number from 0 to 65535"). Every value type is read whole, and an item with a
// rule of its own (cfgValueRule) takes only what its rule takes.
std::string cfgValueRefusal(const data_itm_Base& item, const char* text);
