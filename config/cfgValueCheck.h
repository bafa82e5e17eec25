// Whether an item holds a value text as it stands. An item given a text clamps a number
// into its limits, cuts a text to its length and takes the leading number of a text with
// more after it, and a change by id replaces characters outside its set: whoever sets a
// value on a person's word asks here first and refuses what would be changed so. What the
// configuration applies from a text (a file, a flash record, a change that arrives) it
// refuses where the item cannot hold its characters or its address.
#pragma once

#include <string>

class data_itm_Base;

// Empty when the item would hold the text exactly; else what the item takes, as a phrase
// ("a whole number from 0 to 65535"). Every value type is read whole, and an item with a
// rule of its own (cfgValueRule) takes only what its rule takes.
std::string cfgValueRefusal(const data_itm_Base& item, const char* text);
// Empty when the item holds the text's own characters, every one of them within its set,
// and, for an address item, the whole address; else what the item takes, in the words of
// cfgValueRefusal. Numbers and lengths are left to the item, which clamps and cuts them.
std::string cfgFormRefusal(const data_itm_Base& item, const char* text);
