// The texts of the message kinds.
#include "services/ipcMsgNames.h"

namespace {

// Indexed by kind; null where a kind has no text (13, and 27 above the table's end).
constexpr const char* kindTexts[] = {
    "No Message",
    "Message Error",
    "Registration Request",
    "Registration Grant",
    "Registration Goodbye",
    "Registration Shutdown",
    "Registration Deny",
    "Registration Terminated",
    "Data Message",
    "Command Message",
    "Ping Request",
    "Ping Response",
    "Invalid Message",
    nullptr,
    "Group list req",
    "Group list resp",
    "Group data req",
    "Group data resp",
    "All data req",
    "All data resp",
    "Config list",
    "New data value",
    "Binary data req",
    "Binary data resp",
    "Data change ok",
    "Error setting data",
    "Write to data files",
};
static_assert(sizeof kindTexts / sizeof kindTexts[0] == IPC_CONFIG_TEXT,
              "every kind below the configuration text has a row");

}  // namespace

const char* ipcMsgName(int32_t kind) {
    constexpr int32_t rows = sizeof kindTexts / sizeof kindTexts[0];
    if (kind < 0 || kind >= rows || !kindTexts[kind]) return "No text for message ID";
    return kindTexts[kind];
}
