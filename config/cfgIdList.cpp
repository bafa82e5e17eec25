// Numbers in the texts of the configuration protocol.
#include "config/cfgIdList.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "services/fieldSplit.h"

int32_t cfgDecimal(const char* text) {
    if (!text) return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

std::set<int32_t> cfgIdList(char* text, int length) {
    std::set<int32_t> ids;
    if (!text || length <= 0) return ids;
    // Every field but the last takes a byte and a separator.
    std::vector<char*> fields(static_cast<size_t>(length) / 2 + 1);
    int count = 0;
    splitFields(text, &count, length, static_cast<int>(fields.size()), fields.data(), ",",
                "\r\n");
    const int stored = std::min(count, static_cast<int>(fields.size()));
    for (int i = 0; i < stored; ++i) ids.insert(cfgDecimal(fields[static_cast<size_t>(i)]));
    return ids;
}
