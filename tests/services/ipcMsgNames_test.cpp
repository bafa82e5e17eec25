// The texts of the message kinds, against a transcription of the kind table.
#include <gtest/gtest.h>

#include "services/ipcMsgNames.h"

namespace {

// Checks the text of kinds 0 to 27 against a table written out here, then three kinds outside it.
TEST(ipcMsgName, everyKind) {
    const char* const none = "No text for message ID";
    // A text's position is its kind; 13 and 27 are gaps inside the range and give the fallback
    // text.
    const char* const expected[] = {
        "No Message", "Message Error", "Registration Request", "Registration Grant",
        "Registration Goodbye", "Registration Shutdown", "Registration Deny",
        "Registration Terminated", "Data Message", "Command Message", "Ping Request",
        "Ping Response", "Invalid Message", none, "Group list req", "Group list resp",
        "Group data req", "Group data resp", "All data req", "All data resp", "Config list",
        "New data value", "Binary data req", "Binary data resp", "Data change ok",
        "Error setting data", "Write to data files", none,
    };
    for (int kind = 0; kind <= 27; ++kind) EXPECT_STREQ(ipcMsgName(kind), expected[kind]) << kind;
    // One below, one just above and one far above the range.
    for (int kind : {-1, 28, 99}) EXPECT_STREQ(ipcMsgName(kind), none) << kind;
}

}  // namespace
