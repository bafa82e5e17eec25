// The name tables: index = value; any value outside a table gives its last text.
#include "messageProcessor/msgHandlerNames.h"

#include <cstddef>

namespace {

// Turns small numeric codes into fixed texts for printed messages. Five tables share one lookup,
// which returns a pointer to a string literal, so callers have nothing to free and get no null. A
// table's last entry is its fallback text, so new names go before it and the named range grows
// with the array size.
constexpr const char* carrierConfigNames[] = {
    nullptr,
    "FM_HYBRID_MP1_TO_MP11",
    "FM_ALL_DIGITAL_MP5",
    "FM_ALL_DIGITAL_MP6",
    "AM_HYBRID",
    "AM_ALL_DIGITAL",
    "Invalid carrier config value",
};
constexpr const char* enableStateNames[] = {" (DISABLED)", " (SELECT)", " (ENABLED)", " (INVALID)"};
constexpr const char* sisErrorNames[] = {" (Unspecified)", " (Unv Std Slogan Sched)", " (Unv Std Callsign Sched)",
                                         " (Invalid error code)"};
constexpr const char* coreErrorNames[] = {
    "NO_INIT_MSG",     "INPUT_TO_STATE",   "BAD_CORE_INIT_MSG", "NON_NULL_HANDLE",  "INPUT_HANDLE",
    "SMX_RSP_PROCESS", "BAD_SIS_INIT_MSG", "SIS_PROCESS",       "BAD_SMX_INIT_MSG", "MPS_PROCESS",
    "BAD_MPS_INIT_MSG", "SMX_IND_PROCESS", "CORE_CMDRSP",       "CRIT_STATE",       "CORE_TIMING",
    "Undefined error code",
};
constexpr const char* linkPartnerNames[] = {"Importer_LP", "Importer_Admin", "Exciter/Ostrel",
                                            "Exporter/Exporter_Host", "Audio_Monitor", "Unknown"};

// The table's text of the value: rows from first up to the last but one are named.
template <size_t N>
const char* lookup(const char* const (&names)[N], int64_t value, int64_t first = 0) {
    // With the seven carrier rows N - 1 is 6, so 1 to 5 are named, while 0, 6 and -1 give the
    // invalid text.
    if (value < first || value >= static_cast<int64_t>(N - 1)) return names[N - 1];
    return names[value];
}

}  // namespace

// Starting at 1 keeps the null pointer in row 0 from being returned; code 0 gets the fallback
// text.
const char* carrierConfigName(int64_t value) { return lookup(carrierConfigNames, value, 1); }
const char* enableStateName(int64_t value) { return lookup(enableStateNames, value); }
const char* sisErrorName(int64_t value) { return lookup(sisErrorNames, value); }
const char* coreErrorName(int64_t value) { return lookup(coreErrorNames, value); }
const char* linkPartnerName(int64_t value) { return lookup(linkPartnerNames, value); }
