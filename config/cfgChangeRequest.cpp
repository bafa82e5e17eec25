// The change request text of the configuration protocol.
#include "config/cfgChangeRequest.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "services/quotedText.h"

// Joins name and value into one request, with null taken as empty and the value quoted before any
// cut to length.
int formatChangeRequest(const char* name, const char* value, bool quote, char* text) {
    const char* given = value ? value : "";
    const std::string shown = quote ? quotedText(given) : given;
    const int written = snprintf(text, cfgChangeRequestMax + 1, "%s,%s", name ? name : "", shown.c_str());
    // snprintf returns the uncut length, so 1200 characters are reported as the 983 that text
    // holds, and a failure as 0.
    return written < 0 ? 0 : std::min(written, cfgChangeRequestMax);
}
