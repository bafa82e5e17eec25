// The change request text of the configuration protocol.
#include "config/cfgChangeRequest.h"

#include <algorithm>
#include <cstdio>

int formatChangeRequest(const char* name, const char* value, bool quote, char* text) {
    const int written = snprintf(text, cfgChangeRequestMax + 1, quote ? "%s,\"%s\"" : "%s,%s",
                                 name ? name : "", value ? value : "");
    return written < 0 ? 0 : std::min(written, cfgChangeRequestMax);
}
