// The change request of the configuration protocol: "name,value", or the value in its
// quoted form (services/quotedText.h) when it may hold commas, double quotes or blanks at
// its edges; cut to the most characters a request carries.
#pragma once

constexpr int cfgChangeRequestSize = 1000;  // bytes of the buffer a request is built in
constexpr int cfgChangeRequestMax = 983;    // characters

// Writes the change request into text (cfgChangeRequestSize bytes); returns its length.
int formatChangeRequest(const char* name, const char* value, bool quote, char* text);
