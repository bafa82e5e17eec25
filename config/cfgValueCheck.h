// Whether an item holds a value text as it stands: the one verdict every value meets on
// its way to an item from outside, a file, a flash record, a change request or a person's
// word at a console or the menu. An item given a text would clamp a number into its limits,
// cut a text to its length and take the leading number of a text with more after it: what
// it would change so is refused, and so is what the exporter cannot use.
#pragma once

#include <string>

class data_itm_Base;

// The value of a text as the item reads it: a text item's text whole, any other's without
// the blanks and tabs at its edges, as the configuration text's reader leaves a value, so
// that " 9001" is the number 9001 from a file line, a change request and a console alike;
// a yes/no item's (a bool item, or one whose choices are 0 No and 1 Yes) "yes" or "no" in
// any case, or a whole number of any length, becomes its number, 1 for yes and 0 for no,
// any number but 0 counting as yes.
std::string cfgValueAsRead(const data_itm_Base& item, const char* text);
// Empty when the item would hold the value (cfgValueAsRead) exactly; else what the item
// takes, as a phrase ("a whole number from 0 to 65535"). Every value type is read whole,
// a text of any characters is one line of UTF-8 without control characters (C0, DEL and
// C1), and an item with a rule of its own (cfgValueRule) takes only what its rule takes.
std::string cfgValueRefusal(const data_itm_Base& item, const char* text);
