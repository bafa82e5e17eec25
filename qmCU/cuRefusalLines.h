// The lines by which the control unit refuses a setting or says it was not confirmed,
// worded alike for "-s" and for the line console's "sv": what was given is quoted on one
// line, whatever bytes it holds.
#pragma once

#include <string>

// "ERROR: Item <name> not found.\n"
std::string itemNotFoundLine(const char* name);
// "ERROR: <name> takes <takes>; \"<value>\" not stored.\n"
std::string valueRefusedLine(const char* name, const std::string& takes, const char* value);
// "ERROR: <why>; <name> \"<value>\" not stored.\n", why being "the exporter's configuration
// does not answer", or, when it refused the control unit, "the exporter's configuration
// refused this control unit: <refusal>".
std::string notStoredLine(const char* name, const char* value, const std::string& refusal = {});
// "ERROR: <why>; <name> not read.\n"
std::string notReadLine(const char* name, const std::string& refusal);
// "ERROR: the exporter's configuration did not answer after the change; <name> \"<value>\"
// was sent but is not confirmed.\n"
std::string notConfirmedLine(const char* name, const char* value);
