// The change request of the configuration protocol: "name,value", or "name,\"value\""
// when the value may hold commas, cut to the most characters a request carries.
#pragma once

constexpr int cfgChangeRequestSize = 1000;  // bytes of the buffer a request is built in
constexpr int cfgChangeRequestMax = 983;    // characters

// Writes the change request into text (cfgChangeRequestSize bytes); returns its length.
int formatChangeRequest(const char* name, const char* value, bool quote, char* text);
